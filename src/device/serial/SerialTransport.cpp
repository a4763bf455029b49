#include "SerialTransport.h"

#include <memory>

void RegisterSerialTransport()
{
    RegisterSerialTransport(SerialConfig{});
}

void RegisterSerialTransport(const SerialConfig& config)
{
    SetBridgeBackendFactory([config](const std::string& /*portName*/) -> std::shared_ptr<IBridgeBackend> {
        return std::make_shared<SerialBackend>(config);
    });
}

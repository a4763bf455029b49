#include "LinkTransports.h"

#include <memory>

void RegisterLinkTransports(const SerialConfig& serial, const QtCanConfig& can)
{
    SetBridgeBackendFactory([serial, can](const std::string& portName) -> std::shared_ptr<IBridgeBackend> {
        if (IsCanInterfaceName(portName))
            return std::make_shared<QtCanBackend>(can);
        return std::make_shared<SerialBackend>(serial);
    });
}

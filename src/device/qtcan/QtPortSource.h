#pragma once
// The serial ports of this machine by device path (Qt Serial Port), plus the built-in simulated
// bridge as a port of its own, and the CAN interfaces Qt Serial Bus reaches. Tests install a source
// of their own.

#include "device/PortList.h"

#include <functional>
#include <memory>

class QtPortSource : public IPortSource
{
public:
    std::optional<std::vector<std::wstring>> Enumerate() override;
    std::vector<std::wstring> EnumerateCanInterfaces() override;
};

using PortSourceFactory = std::function<std::unique_ptr<IPortSource>()>;
// The source the main window reads; an empty factory restores the machine's own ports.
void SetPortSourceFactory(PortSourceFactory factory);
std::unique_ptr<IPortSource> MakePortSource();

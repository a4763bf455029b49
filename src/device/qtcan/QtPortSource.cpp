#include "device/qtcan/QtPortSource.h"

#include "device/BridgeLibrary.h"
#include "device/qtcan/QtCanBackend.h"

#include <QSerialPortInfo>

std::optional<std::vector<std::wstring>> QtPortSource::Enumerate()
{
    std::vector<std::wstring> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names.push_back(info.systemLocation().toStdWString());
    names.push_back(QString::fromLatin1(kSimulatedPortName).toStdWString());
    return names;
}

std::vector<std::wstring> QtPortSource::EnumerateCanInterfaces()
{
    std::vector<std::wstring> names;
    for (const std::string& name : CanInterfaceNames())
        names.push_back(QString::fromStdString(name).toStdWString());
    return names;
}

namespace {
PortSourceFactory& Factory()
{
    static PortSourceFactory factory;
    return factory;
}
} // namespace

void SetPortSourceFactory(PortSourceFactory factory)
{
    Factory() = std::move(factory);
}

std::unique_ptr<IPortSource> MakePortSource()
{
    if (Factory())
        return Factory()();
    return std::make_unique<QtPortSource>();
}

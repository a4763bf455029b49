#pragma once
// Checks a CAN interface name ("plugin:interface") before anything is opened, for the CAN interface
// backend and kestrelbus-sim --virtualcan alike, so both refuse the same names in the same words.
// Runs on any thread and starts none.
//
// A name is used when Qt Serial Bus has its plugin and the plugin loads, lists the interface (when it
// lists any) and makes a device for it. Qt's virtualcan plugin reads any channel it does not serve as
// can0, and can11 as can1, and a bad port as its default bus, so its names are checked here in full:
//   can0, can1                      a channel virtualcan serves (the ones it lists)
//   tcp://127.0.0.1:40000/can1      a bus of its own: HOST an IP address (IPv6 in brackets; on this
//                                   machine 127.0.0.1, the only address its bus server listens on),
//                                   PORT 1 to 65535, then a channel it serves and nothing after it
//
// Header-only: kestrelbus-sim builds it in without linking the backend's library.

#include "device/BridgeLibrary.h"
#include "device/ConnectError.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CanNameCheck
{
    int error = kErrNone; // kErrNone, or a CanInterfaceError code
    std::string detail;   // what ConnectFailureText needs for that code
};

namespace can_name_detail {

inline std::string Join(const std::vector<std::string>& names, std::string_view last)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? last : std::string_view(", ");
        text += names[i];
    }
    return text;
}

inline bool IsPort(std::string_view text)
{
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(std::string(text));
    return value >= 1 && value <= 65535;
}

inline std::string Quoted(std::string_view text)
{
    // Appended piece by piece: "'" + std::string(...) trips GCC 12's bogus -Wrestrict at -O3 (GCC bug
    // 105329).
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

} // namespace can_name_detail

// What is wrong with a virtualcan interface name, or nothing. served: the channels virtualcan lists.
inline std::optional<std::string> VirtualCanNameProblem(std::string_view name, const std::vector<std::string>& served)
{
    using namespace can_name_detail;
    const std::string channels = Join(served, " and ");
    const auto isServed = [&](std::string_view channel) {
        return std::find(served.begin(), served.end(), channel) != served.end();
    };
    if (name.find("://") == std::string_view::npos) {
        if (isServed(name))
            return std::nullopt;
        const std::string also = "; it serves " + channels + ", and tcp://HOST:PORT/canN for a bus of your own";
        if (name.empty())
            return "no interface is given" + also;
        return "virtualcan has no interface " + Quoted(name) + also;
    }

    const std::string malformed = Quoted(name) + " is not a virtual bus's address; write it as tcp://HOST:PORT/canN";
    constexpr std::string_view kScheme = "tcp://";
    if (!name.starts_with(kScheme))
        return malformed;
    const std::string_view rest = name.substr(kScheme.size());
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const size_t colon = authority.rfind(':');
    if (slash == std::string_view::npos || colon == std::string_view::npos || colon == 0)
        return malformed;
    std::string_view host = authority.substr(0, colon);
    const bool bracketed = host.front() == '[';
    if (bracketed) {
        if (host.size() < 3 || host.back() != ']')
            return malformed;
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of(":[]") != std::string_view::npos) {
        return malformed;
    }

    // virtualcan takes the host as an address and never looks a name up.
    QHostAddress address;
    if (!address.setAddress(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()))) ||
        bracketed != (address.protocol() == QAbstractSocket::IPv6Protocol))
        return Quoted(host) +
               " is not an IP address: virtualcan does not look up host names (a bus on this machine is at "
               "127.0.0.1)";
    if (address.isLoopback() && address != QHostAddress(QHostAddress::LocalHost))
        return "a virtual bus on this machine is served at 127.0.0.1 only, not at " + std::string(host);
    const std::string_view port = authority.substr(colon + 1);
    if (!IsPort(port))
        return Quoted(port) + " is not a TCP port: a port is a number from 1 to 65535";
    const std::string_view channel = rest.substr(slash + 1);
    if (!isServed(channel))
        return "the bus has no interface " + Quoted(channel) + "; virtualcan serves " + channels;
    return std::nullopt;
}

// Whether portName can be opened as far as can be told without opening it, and if not, why.
inline CanNameCheck CheckCanInterfaceName(std::string_view portName)
{
    using namespace can_name_detail;
    const size_t colon = portName.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(portName.begin(), portName.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c >= 'a' && c <= 'z'; }))
        return {kErrBadInterfaceName, "a CAN interface is named plugin:interface, such as socketcan:can0"};
    const QString plugin = QString::fromUtf8(portName.data(), static_cast<qsizetype>(colon));
    const std::string_view interfaceName = portName.substr(colon + 1);
    const QString qtInterface = QString::fromUtf8(interfaceName.data(), static_cast<qsizetype>(interfaceName.size()));

    QCanBus* bus = QCanBus::instance();
    QStringList plugins = bus->plugins();
    if (!plugins.contains(plugin)) {
        plugins.sort();
        return {kErrUnknownPlugin, plugins.join(QStringLiteral(", ")).toStdString()};
    }
    // Listing loads the plugin and asks its driver: a driver library that is missing says so here.
    QString error;
    const QList<QCanBusDeviceInfo> devices = bus->availableDevices(plugin, &error);
    if (!error.isEmpty())
        return {kErrPluginUnusable, error.toStdString()};
    std::vector<std::string> listed;
    for (const QCanBusDeviceInfo& info : devices)
        listed.push_back(info.name().toStdString());

    if (plugin == QStringLiteral("virtualcan")) {
        if (const std::optional<std::string> problem = VirtualCanNameProblem(interfaceName, listed))
            return {kErrBadInterfaceName, *problem};
    } else if (interfaceName.empty()) {
        return {kErrBadInterfaceName, "no interface is given"};
    } else if (!listed.empty() && std::find(listed.begin(), listed.end(), interfaceName) == listed.end()) {
        // A plugin that lists nothing cannot tell (passthrucan on Linux): its interfaces are tried.
        return {kErrNoSuchInterface, Join(listed, ", ")};
    }

    // Some plugins find a library they need missing only when they make a device. Made and dropped
    // unconnected, which starts nothing.
    const std::unique_ptr<QCanBusDevice> device(bus->createDevice(plugin, qtInterface, &error));
    if (!device)
        return {kErrPluginUnusable, error.isEmpty() ? std::string("it made no device") : error.toStdString()};
    if (device->error() != QCanBusDevice::NoError)
        return {kErrBadInterfaceName, device->errorString().toStdString()};
    return {};
}

#include "InterfaceNameCases.h"

#include "device/ConnectError.h"

#include <QCanBus>

#include <algorithm>

namespace {

// Qt 6's virtualcan serves two channels, can0 and can1.
const std::string kServed = "; it serves can0 and can1, and tcp://HOST:PORT/canN for a bus of your own.";
const std::string kAddressForm = " is not a virtual bus's address; write it as tcp://HOST:PORT/canN.";
const std::string kNotAPort = " is not a TCP port: a port is a number from 1 to 65535.";

std::string PluginsHere()
{
    QStringList plugins = QCanBus::instance()->plugins();
    plugins.sort();
    return plugins.join(QStringLiteral(", ")).toStdString();
}

} // namespace

std::vector<InterfaceNameCase> InterfaceNameCases()
{
    std::vector<InterfaceNameCase> cases{
        {"unknown_plugin", "nosuch:can0", kErrUnknownPlugin,
         "there is no CAN plugin named nosuch; the plugins here are " + PluginsHere() + ".", true, "", true},
        // tinycan lists its channels but needs the vendor's library to make a device.
        {"plugin_without_its_library", "tinycan:can0.0", kErrPluginUnusable,
         "the tinycan plugin cannot be used: ", false, "tinycan", true},
        // passthrucan makes the device and fails in its own thread, which it leaves running.
        {"plugin_whose_interface_fails", "passthrucan:can0", kErrInterfaceFailed,
         "the interface would not open: ", false, "passthrucan", false},
    };
    const std::vector<InterfaceNameCase> virtualCan = VirtualCanNameCases();
    cases.insert(cases.end(), virtualCan.begin(), virtualCan.end());
    return cases;
}

std::vector<InterfaceNameCase> VirtualCanNameCases()
{
    // Each of these reached a bus before: virtualcan reads a channel it does not serve as can0, can11
    // as can1, and a port or address it cannot read as its default bus.
    const auto bad = [](std::string label, std::string interfaceName, std::string problem) {
        return InterfaceNameCase{std::move(label),
                                 "virtualcan:" + std::move(interfaceName),
                                 kErrBadInterfaceName,
                                 std::move(problem),
                                 true,
                                 "",
                                 true};
    };
    return {
        bad("no_interface", "", "no interface is given" + kServed),
        bad("channel_out_of_range", "can9", "virtualcan has no interface 'can9'" + kServed),
        bad("channel_read_as_another", "can11", "virtualcan has no interface 'can11'" + kServed),
        bad("address_without_anything", "tcp://", "'tcp://'" + kAddressForm),
        bad("address_without_port", "tcp://127.0.0.1/can0", "'tcp://127.0.0.1/can0'" + kAddressForm),
        bad("other_scheme", "udp://127.0.0.1:40000/can0", "'udp://127.0.0.1:40000/can0'" + kAddressForm),
        bad("port_out_of_range", "tcp://127.0.0.1:99999/can0", "'99999'" + kNotAPort),
        bad("port_zero", "tcp://127.0.0.1:0/can0", "'0'" + kNotAPort),
        bad("host_name", "tcp://localhost:40000/can0",
            "'localhost' is not an IP address: virtualcan does not look up host names (a bus on this machine is at "
            "127.0.0.1)."),
        bad("other_loopback_address", "tcp://127.0.0.2:40000/can0",
            "a virtual bus on this machine is served at 127.0.0.1 only, not at 127.0.0.2."),
        bad("address_channel_out_of_range", "tcp://127.0.0.1:40000/can7",
            "the bus has no interface 'can7'; virtualcan serves can0 and can1."),
        bad("address_with_more_path", "tcp://127.0.0.1:40000/x/can1",
            "the bus has no interface 'x/can1'; virtualcan serves can0 and can1."),
    };
}

bool HasCanPlugin(const std::string& plugin)
{
#if defined(__SANITIZE_ADDRESS__)
    // Qt's passthrucan plugin leaks objects of its own whenever it makes a device, connected or not;
    // LeakSanitizer would report them against whichever test made one.
    if (plugin == "passthrucan")
        return false;
#endif
    return plugin.empty() || QCanBus::instance()->plugins().contains(QString::fromStdString(plugin));
}

bool HoldsProblem(const std::string& message, const std::string& head, const InterfaceNameCase& c)
{
    const std::string expected = head + c.problem;
    if (c.exact)
        return message == expected;
    // The plugin's words follow, ended as a sentence.
    return message.starts_with(expected) && message.size() > expected.size() + 1 && message.back() == '.';
}

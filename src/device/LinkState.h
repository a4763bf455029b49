#pragma once
// The link as the worker reports it to the front end with each change: open or not, a loop running or
// not, and what the status row names. A value; the worker's own flags stay with the worker.

#include <cstdint>
#include <string>

struct LinkState
{
    bool connected = false;
    bool busy = false;
    std::string firmware; // 8-bit, "%04X" of the version read at open
    // What the status row names instead of the bridge's firmware (a CAN interface such as
    // "socketcan:can0"), empty for the bridge.
    std::string linkName;
    // An open link that carries CAN FD frames (d, D, b, B), and its data phase's bits per second.
    bool fd = false;
    uint32_t dataBitsPerSecond = 0;
};

// The status row of a link state: "Connected to KestrelBus,FW0102", "Connected to socketcan:can0" or
// "Disconnected".
inline std::string LinkStateText(const LinkState& link)
{
    if (!link.connected)
        return "Disconnected";
    return link.linkName.empty() ? "Connected to KestrelBus,FW" + link.firmware : "Connected to " + link.linkName;
}

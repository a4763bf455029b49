#pragma once
// The COM list's rules, without a window: the port list built from a port source (256 slots, names
// of up to 80 characters), its case-ignoring order, the selection kept across a refresh, and the
// USB vendor/product match that decides whether a device event concerns the bridge.

#include <optional>
#include <string>
#include <vector>

// Lists the serial ports by name; nullopt when the source cannot be read.
class IPortSource
{
public:
    virtual ~IPortSource() = default;
    virtual std::optional<std::vector<std::wstring>> Enumerate() = 0;
    // The CAN interfaces ("socketcan:can0"); the COM list shows them after the ports.
    virtual std::vector<std::wstring> EnumerateCanInterfaces() { return {}; }
};

struct PortList
{
    static constexpr size_t kMaxPorts = 256;
    static constexpr size_t kMaxNameLength = 80;

    std::vector<std::wstring> names; // in the source's order; names too long for a slot are skipped
    int count = 0;                   // -1 when the source could not be read
};

PortList EnumeratePorts(IPortSource& source);

// The names as the COM list shows them: sorted as text, ignoring case (COM10 before COM2).
std::vector<std::wstring> SortedPortNames(const PortList& list);

// The COM list's entries: the ports sorted as above, then the CAN interfaces sorted the same way,
// each name once.
std::vector<std::wstring> ComListNames(const PortList& ports, std::vector<std::wstring> canInterfaces);

// The entry to select after a refresh: the kept port (ignoring case) if it is still there, else the
// first entry, else none (-1).
int ChoosePortSelection(const std::vector<std::wstring>& sortedNames, const std::wstring& kept);

inline constexpr unsigned kBridgeVendorId = 0x7A3E;
inline constexpr unsigned kBridgeProductId = 0x5172;

// True when the first VID_x&PID_y of the upper-cased path names the bridge (low 16 bits of each). A
// group of more than 8 hex digits does not fit a 32-bit number and ignores the event.
bool MatchesBridgeIds(const std::string& devicePath);

// True for the path of a network interface's device event (a CAN interface coming or going; its
// kind can no longer be read once it is gone).
bool IsNetworkDevicePath(const std::string& devicePath);

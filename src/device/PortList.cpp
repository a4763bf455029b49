#include "device/PortList.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <regex>

PortList EnumeratePorts(IPortSource& source)
{
    PortList list;
    const auto names = source.Enumerate();
    if (!names) {
        list.count = -1;
        return list;
    }
    for (const auto& name : *names) {
        if (list.names.size() >= PortList::kMaxPorts)
            break;
        if (name.empty() || name.size() > PortList::kMaxNameLength)
            continue;
        list.names.push_back(name);
    }
    list.count = static_cast<int>(list.names.size());
    return list;
}

namespace {

std::wstring Lower(const std::wstring& s)
{
    std::wstring out(s);
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

} // namespace

std::vector<std::wstring> SortedPortNames(const PortList& list)
{
    std::vector<std::wstring> names = list.names;
    std::stable_sort(names.begin(), names.end(),
                     [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    return names;
}

std::vector<std::wstring> ComListNames(const PortList& ports, std::vector<std::wstring> canInterfaces)
{
    std::vector<std::wstring> names = SortedPortNames(ports);
    std::stable_sort(canInterfaces.begin(), canInterfaces.end(),
                     [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    for (std::wstring& name : canInterfaces)
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    return names;
}

int ChoosePortSelection(const std::vector<std::wstring>& sortedNames, const std::wstring& kept)
{
    const std::wstring wanted = Lower(kept);
    for (size_t i = 0; i < sortedNames.size(); ++i)
        if (Lower(sortedNames[i]) == wanted)
            return static_cast<int>(i);
    return sortedNames.empty() ? -1 : 0;
}

bool MatchesBridgeIds(const std::string& devicePath)
{
    std::string upper(devicePath);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::regex pattern("VID_([0-9A-F]+)&PID_([0-9A-F]+)");
    std::smatch match;
    if (!std::regex_search(upper, match, pattern))
        return false;
    const std::string vendor = match[1].str();
    const std::string product = match[2].str();
    if (vendor.size() > 8 || product.size() > 8)
        return false;
    const unsigned long v = std::stoul(vendor, nullptr, 16);
    const unsigned long p = std::stoul(product, nullptr, 16);
    return (v & 0xFFFF) == kBridgeVendorId && (p & 0xFFFF) == kBridgeProductId;
}

bool IsNetworkDevicePath(const std::string& devicePath)
{
    return devicePath.find("/net/") != std::string::npos;
}

#include "ConnectError.h"

#include "command/NumberText.h"

namespace {

// The plugins' own messages may or may not end a sentence.
std::wstring EndSentence(std::wstring text)
{
    if (text.empty() || (text.back() != L'.' && text.back() != L'!' && text.back() != L'?'))
        text += L'.';
    return text;
}

} // namespace

std::wstring CanInterfaceProblemText(const std::wstring& port, const BridgeErrorInfo& error)
{
    const size_t colon = port.find(L':');
    const std::wstring plugin = port.substr(0, colon);
    const std::wstring interfaceName = colon == std::wstring::npos ? std::wstring() : port.substr(colon + 1);
    const std::wstring detail = WidenBytes(error.command);
    switch (error.code) {
    case kErrUnknownPlugin:
        if (detail.empty())
            return L"there is no CAN plugin named " + plugin + L", and Qt Serial Bus has no plugins here.";
        return L"there is no CAN plugin named " + plugin + L"; the plugins here are " + detail + L".";
    case kErrPluginUnusable:
        return L"the " + plugin + L" plugin cannot be used: " + EndSentence(detail);
    case kErrBadInterfaceName:
        return EndSentence(detail);
    case kErrNoSuchInterface:
        return plugin + L" has no interface " + interfaceName + L"; it lists " + detail + L".";
    case kErrNoCanFd:
        return L"it cannot open with CAN FD: " + EndSentence(detail) + L" Connect without a data bit rate.";
    case kErrInterfaceFailed:
        return L"the interface would not open: " + EndSentence(detail);
    default:
        return {};
    }
}

namespace {
bool IsCanInterfacePort(const std::wstring& port)
{
    const size_t colon = port.find(L':');
    if (colon == std::wstring::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (port[i] < L'a' || port[i] > L'z')
            return false;
    return true;
}
} // namespace

std::wstring ClassicLinkText(const std::wstring& port)
{
    std::wstring text = (port.empty() ? std::wstring(L"This link") : port) +
                        L" is a classic CAN link: it cannot send CAN FD frames (d, D, b, B)";
    if (IsCanInterfacePort(port))
        text += L"; connect with a data bit rate to send them";
    return text + L".";
}

std::wstring FdFramesNotSentText(uint64_t count, const std::wstring& port)
{
    if (count == 0)
        return {};
    return FormatDec(static_cast<long long>(count)) + (count == 1 ? L" CAN FD frame" : L" CAN FD frames") +
           L" not sent: " + port + L" is a classic CAN link.";
}

std::wstring ConnectFailureText(const std::wstring& port, const BridgeErrorInfo& error)
{
    const std::wstring head = L"Cannot connect to " + port;
    if (const std::wstring problem = CanInterfaceProblemText(port, error); !problem.empty())
        return head + L": " + problem;
    const std::wstring command = WidenBytes(error.command);
    switch (error.code) {
    case kErrNoSuchPort:
        return head + L": no such device. Is the bridge plugged in?";
    case kErrNotSerial:
        return head + L": not a serial port.";
    case kErrPermission:
        return head + L": permission denied. Join the dialout group (sudo usermod -aG dialout \"$USER\"), "
                      L"then log out and in again.";
    case kErrInUse:
        return head + L": the port is in use by another program.";
    case kErrTimeout:
        if (command.empty())
            return head + L": the bridge did not answer in time.";
        return head + L": the bridge did not answer " + command + L" within " + FormatDec(error.waitedMs) + L" ms.";
    case kErrRefused:
        if (command.empty())
            return head + L": the bridge refused a command.";
        return head + L": the bridge refused " + command + L".";
    case kErrDeviceLost:
        return head + L": the device went away.";
    case kErrClassicLink:
        return head + L": it is a classic CAN link and takes no data bit rate; CAN FD needs a CAN interface "
                      L"(plugin:interface).";
    default:
        return head + L" (error code " + FormatDec(error.code) + L").";
    }
}

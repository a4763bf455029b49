#include "ConnectError.h"

#include "command/NumberText.h"

std::wstring ConnectFailureText(const std::wstring& port, const BridgeErrorInfo& error)
{
    const std::wstring head = L"Cannot connect to " + port;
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
    default:
        return head + L" (error code " + FormatDec(error.code) + L").";
    }
}

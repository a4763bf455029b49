#pragma once
// Why a connect failed, in words a user can act on; shown in a message box by the window and on
// stderr by kestrelbus-cli.

#include "BridgeLibrary.h"

#include <cstdint>
#include <string>

// Why a CAN interface ("plugin:interface") cannot be used. Numbered apart from BridgeError's codes, so
// that either list can grow without taking the other's numbers. The failed call's
// BridgeErrorInfo::command carries the detail each message needs.
enum CanInterfaceError : int
{
    kErrUnknownPlugin = 101,    // Qt Serial Bus has no plugin of that name; detail: the plugins it has
    kErrPluginUnusable = 102,   // the plugin or a driver library it needs does not load; detail: its words
    kErrBadInterfaceName = 103, // a name the plugin would misread (virtualcan:can7); detail: what is wrong
    kErrNoSuchInterface = 104,  // the plugin lists its interfaces, not this one; detail: the ones it lists
    kErrInterfaceFailed = 105,  // the plugin could not open the interface; detail: its words
    kErrNoCanFd = 106,          // a data bit rate was asked for and the plugin offers no CAN FD; detail: why
};

// "Cannot connect to /dev/ttyACM0: permission denied. ..." from the failed call's error.
std::wstring ConnectFailureText(const std::wstring& port, const BridgeErrorInfo& error);

// The reason alone, for a CanInterfaceError code ("there is no CAN plugin named nosuch; ..."), one or
// more sentences ending in a full stop; empty for any other code.
std::wstring CanInterfaceProblemText(const std::wstring& port, const BridgeErrorInfo& error);

// Why a link refuses a CAN FD frame (d, D, b, B): "/dev/ttyACM0 is a classic CAN link: it cannot send
// CAN FD frames (d, D, b, B)", with what to do about it for a CAN interface opened without a data bit
// rate.
std::wstring ClassicLinkText(const std::wstring& port);

// What a replay onto a classic link says of the CAN FD frames it did not send: "3 CAN FD frames not
// sent: Simulated bridge is a classic CAN link". Empty for a count of 0.
std::wstring FdFramesNotSentText(uint64_t count, const std::wstring& port);

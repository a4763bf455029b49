#pragma once
// Why a connect failed, in words a user can act on; shown in a message box by the window and on
// stderr by kestrelbus-cli.

#include "BridgeLibrary.h"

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
};

// "Cannot connect to /dev/ttyACM0: permission denied. ..." from the failed call's error.
std::wstring ConnectFailureText(const std::wstring& port, const BridgeErrorInfo& error);

// The reason alone, for a CanInterfaceError code ("there is no CAN plugin named nosuch; ..."), one or
// more sentences ending in a full stop; empty for any other code.
std::wstring CanInterfaceProblemText(const std::wstring& port, const BridgeErrorInfo& error);

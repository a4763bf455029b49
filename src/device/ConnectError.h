#pragma once
// Why a connect failed, in words a user can act on; shown in a message box by the window and on
// stderr by kestrelbus-cli.

#include "BridgeLibrary.h"

#include <string>

// "Cannot connect to /dev/ttyACM0: permission denied. ..." from the failed call's error.
std::wstring ConnectFailureText(const std::wstring& port, const BridgeErrorInfo& error);

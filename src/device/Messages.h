#pragma once
// The fixed texts of the messages the user sees, each in a modal box with an OK button.

inline constexpr const wchar_t* kMsgExecuteFailed = L"Execute failed";
inline constexpr const wchar_t* kMsgParseReadData = L"Parse read data error!";
inline constexpr const wchar_t* kMsgParseCommandLine = L"Error to parse command line";
inline constexpr const wchar_t* kMsgLoadCommand = L"Load command failed!";
inline constexpr const wchar_t* kMsgNoSerialPort = L"No Serial Port Selected";
inline constexpr const wchar_t* kMsgDeviceNotification = L"Can't register device notification: ";

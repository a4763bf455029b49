#pragma once
// The state the window side and the worker thread share: the current command, the loop settings,
// the filter settings, the connection choices and the link and busy flags. Defined once, with their
// initial values, in SharedState.cpp.
//
// No lock guards these: the window side writes settings before it posts a request, the worker's
// synchronous calls into the window thread order every later write, and the controls that feed them
// are disabled while a loop runs. The two flags both threads touch at any moment are atomics.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One row the User Command page hands to the worker; the worker uses the command text only.
struct stGroupData
{
    int nIndex = 0;
    std::wstring strCommand;
};

extern std::atomic<int> g_bConnected;
extern std::atomic<int> g_bBusy;

extern std::wstring g_strComPort;
extern std::wstring g_strBitRate;
extern std::wstring g_strMode;
extern std::string g_strFirmware; // 8-bit, "%04X" of the version read at open
// 8-bit; what the link's status row names instead of the bridge's firmware (a CAN interface such as
// "socketcan:can0"), empty for the bridge. Set at open.
extern std::string g_strLinkName;

// The current command: a command is always executed from these, never from a text.
extern std::wstring g_strCmd;
extern std::wstring g_strId;
extern std::wstring g_strData;
extern int g_nDlc;
extern int g_bExtended;

// Direction of the text last parsed into the trace. Written by the sender (1), by received text and
// by the worker after every command (0), so from two threads; the trace itself takes the direction
// from its callers.
extern std::atomic<int> g_bOutgoing;

extern std::wstring g_strAccCode;
extern std::wstring g_strAccMask;
extern int g_bMaskFilter;

extern int g_nFramesPerCycle;
extern int g_nSendTimes;
extern int g_bSendForever;
extern int g_nIntervalMs;
extern int g_bIdInc;
extern int g_bDataInc;
extern uint8_t g_byStartByte;
extern uint8_t g_byByteLength;
extern int g_nDataIncPos;

extern int g_bBatch;
extern std::vector<std::wstring> g_arrBatchLines;
extern int g_nBatchPos;
extern int g_bBatchWrap;

extern std::vector<stGroupData> g_arrRunTable;
extern int g_nRunPos;
extern int g_bTableRepeat;

// Puts every variable back to its initial value (tests, and a front end starting afresh).
void ResetSharedState();

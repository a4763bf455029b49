#include "SharedState.h"

std::atomic<int> g_bConnected{0};
std::atomic<int> g_bBusy{0};

std::wstring g_strComPort;
std::wstring g_strBitRate;
std::wstring g_strMode;
std::string g_strFirmware;
std::string g_strLinkName;

std::wstring g_strCmd;
std::wstring g_strId;
std::wstring g_strData;
int g_nDlc = 0;
int g_bExtended = 0;

std::atomic<int> g_bOutgoing{0};

std::wstring g_strAccCode = L"00000000";
std::wstring g_strAccMask = L"00000000";
int g_bMaskFilter = 1;

int g_nFramesPerCycle = 0;
int g_nSendTimes = 0;
int g_bSendForever = 0;
int g_nIntervalMs = 0;
int g_bIdInc = 0;
int g_bDataInc = 0;
uint8_t g_byStartByte = 0;
uint8_t g_byByteLength = 0;
int g_nDataIncPos = 0;

int g_bBatch = 0;
std::vector<std::wstring> g_arrBatchLines;
int g_nBatchPos = 0;
int g_bBatchWrap = 0;

std::vector<stGroupData> g_arrRunTable;
int g_nRunPos = 0;
int g_bTableRepeat = 0;

void ResetSharedState()
{
    g_bConnected = 0;
    g_bBusy = 0;
    g_strComPort.clear();
    g_strBitRate.clear();
    g_strMode.clear();
    g_strFirmware.clear();
    g_strLinkName.clear();
    g_strCmd.clear();
    g_strId.clear();
    g_strData.clear();
    g_nDlc = 0;
    g_bExtended = 0;
    g_bOutgoing = 0;
    g_strAccCode = L"00000000";
    g_strAccMask = L"00000000";
    g_bMaskFilter = 1;
    g_nFramesPerCycle = 0;
    g_nSendTimes = 0;
    g_bSendForever = 0;
    g_nIntervalMs = 0;
    g_bIdInc = 0;
    g_bDataInc = 0;
    g_byStartByte = 0;
    g_byByteLength = 0;
    g_nDataIncPos = 0;
    g_bBatch = 0;
    g_arrBatchLines.clear();
    g_nBatchPos = 0;
    g_bBatchWrap = 0;
    g_arrRunTable.clear();
    g_nRunPos = 0;
    g_bTableRepeat = 0;
}

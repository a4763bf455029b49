#include "CurrentCommand.h"

#include "BridgeLibrary.h"
#include "IMachineHost.h"
#include "Messages.h"
#include "ReceivePath.h"
#include "SharedState.h"
#include "command/NumberText.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

void SetCurrentCommand(const ParsedFrame& frame, bool extTicked)
{
    const std::wstring letter = frame.command ? frame.command->letter : L"";
    g_strCmd = letter;
    g_strId = frame.identifier.value_or(L"");
    g_strData = frame.data.value_or(L"");
    g_nDlc = frame.length ? static_cast<int>(DecValue(std::wstring(1, *frame.length))) : 0;
    if (g_bBatch) {
        if (letter == L"t" || letter == L"r")
            g_bExtended = 0;
        else if (letter == L"T" || letter == L"R")
            g_bExtended = 1;
    } else {
        g_bExtended = extTicked ? 1 : 0;
    }
}

std::wstring ComposeCommandText()
{
    std::wstring line = g_strCmd + g_strId;
    if (const CommandRow* row = FindCommand(g_strCmd)) {
        const auto layout = ReadFieldLayout(row->descriptor, g_bExtended != 0);
        if (layout && layout->bHasLength)
            line += FormatDec(g_nDlc);
    }
    return line + g_strData;
}

namespace {

// Data bytes of a data frame: pairs of hex digits, an odd trailing digit ignored, count in 8 bits.
std::vector<uint8_t> DataBytes(const std::wstring& data)
{
    const auto count = static_cast<uint8_t>(data.size() / 2);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(HexValue(L"0x" + data.substr(2 * i, 2)) & 0xFF);
    return bytes;
}

std::wstring AnswerText(wchar_t letter, unsigned value, int digits)
{
    return std::wstring(1, letter) + FormatHex(value, digits) + L'\r';
}

} // namespace

int TransmitFrame(IMachineHost& host, const OutgoingFrame& frame, bool queued)
{
    std::array<char, kAnswerBufferSize> answer{};
    uint8_t flag = 0xFF;
    int result = 0;
    result = frame.remote ? ZXCAN_TansRTRCanFrame(frame.ext, frame.id, frame.count, answer.data(), &flag)
                          : ZXCAN_TansCanFrame(frame.ext, frame.id, frame.count == 0 ? nullptr : frame.data,
                                               frame.count, answer.data(), &flag);
    g_bOutgoing = 0;
    if (!result) {
        host.ShowMessage(kMsgExecuteFailed);
        return result;
    }
    if (flag == 0)
        return result;
    std::function<void(IMachineHost&)> call;
    if (ModeNumber(LookupModeCode(g_strMode)) == 1) {
        std::wstring text = WidenBytes(std::string_view(answer.data(), strnlen(answer.data(), answer.size())));
        call = [text = std::move(text)](IMachineHost& h) { h.OnReadData(text); };
    } else {
        call = [](IMachineHost& h) { h.OnTraceText(std::wstring()); }; // nothing to show outside loopback
    }
    if (queued)
        host.PostCall(std::move(call));
    else
        call(host);
    return result;
}

int ExecuteCommand(IMachineHost& host)
{
    const wchar_t letter = g_strCmd.size() == 1 ? g_strCmd[0] : L'\0';
    const int ext = g_bExtended ? 1 : 0;
    const uint32_t id = HexValue(g_strId);

    switch (letter) {
    case L't':
    case L'T': {
        const std::vector<uint8_t> bytes = DataBytes(g_strData);
        return TransmitFrame(host, OutgoingFrame{ext, false, id, bytes.data(), static_cast<uint8_t>(bytes.size())},
                             false);
    }
    case L'r':
    case L'R':
        return TransmitFrame(host, OutgoingFrame{ext, true, id, nullptr, static_cast<uint8_t>(g_nDlc & 0xFF)}, false);
    default:
        break;
    }

    int result = 1;
    bool haveReadData = false;
    std::wstring answerText;
    switch (letter) {
    case L'm':
        result = ZXCAN_SetAcceptanceMask(ext, id);
        break;
    case L'M':
        result = ZXCAN_SetAcceptanceCode(ext, id);
        break;
    case L'F': {
        uint8_t status = 0;
        result = ZXCAN_GetStatusFlag(&status);
        answerText = AnswerText(letter, status, 2);
        haveReadData = true;
        break;
    }
    case L'G': {
        uint8_t value = 0;
        result = ZXCAN_ReadCanControlRegister(id, &value);
        answerText = AnswerText(letter, value, 2);
        haveReadData = true;
        break;
    }
    case L'W':
        result = ZXCAN_WriteCanControlRegister(id, HexValue(g_strData));
        break;
    case L'v': {
        uint32_t version = 0;
        result = ZXCAN_GetFirmwareVersion(&version);
        answerText = AnswerText(letter, version, 4);
        haveReadData = true;
        break;
    }
    default:
        break;
    }

    g_bOutgoing = 0;
    if (!result)
        host.ShowMessage(kMsgExecuteFailed);
    else if (haveReadData)
        host.OnReadData(answerText);
    return result;
}

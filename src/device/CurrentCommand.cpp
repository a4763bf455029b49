#include "CurrentCommand.h"

#include "BridgeLibrary.h"
#include "ConnectError.h"
#include "Messages.h"
#include "ReceivePath.h"
#include "command/CanLimits.h"
#include "command/NumberText.h"
#include "device/ILinkWorkerHost.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

Command CommandFromLine(const ParsedLine& frame, const Command& current, bool batch, bool extTicked)
{
    Command command;
    command.letter = frame.command ? frame.command->letter : L"";
    command.id = frame.identifier.value_or(L"");
    command.data = frame.data.value_or(L"");
    command.dlc = frame.length ? static_cast<int>(DecValue(std::wstring(1, *frame.length))) : 0;
    command.extended = current.extended;
    if (const CommandRow* row = frame.command; row && row->frameKind >= 0 && (row->frameKind & kKindFd) != 0) {
        // An FD line's length is a length code; the command keeps the bytes it stands for, which the
        // Data++ window counts in, and its letter alone decides the identifier's width.
        const wchar_t code = frame.length.value_or(L'0');
        const unsigned value = code >= L'0' && code <= L'9'   ? static_cast<unsigned>(code - L'0')
                               : code >= L'A' && code <= L'F' ? static_cast<unsigned>(code - L'A' + 10)
                               : code >= L'a' && code <= L'f' ? static_cast<unsigned>(code - L'a' + 10)
                                                              : 0;
        command.dlc = FdDlcToLength(value);
        command.extended = (row->frameKind & kKindExtended) != 0;
        return command;
    }
    if (batch) {
        if (command.letter == L"t" || command.letter == L"r")
            command.extended = false;
        else if (command.letter == L"T" || command.letter == L"R")
            command.extended = true;
    } else {
        command.extended = extTicked;
    }
    return command;
}

std::wstring ComposeCommandText(const Command& command)
{
    std::wstring line = command.letter + command.id;
    if (const CommandRow* row = FindCommand(command.letter)) {
        const auto layout = ReadFieldLayout(row->descriptor, command.extended);
        if (layout && layout->hasLength && layout->lengthIsFdCode)
            line += FormatHex(FdLengthToDlc(static_cast<unsigned>(std::max(command.dlc, 0))), 1);
        else if (layout && layout->hasLength)
            line += FormatDec(command.dlc);
    }
    return line + command.data;
}

namespace {

// Data bytes of a data frame: pairs of hex digits, an odd trailing digit ignored, at most 64 (the
// most any frame holds; the parser never gives more).
std::vector<uint8_t> DataBytes(const std::wstring& data)
{
    const size_t count = std::min<size_t>(data.size() / 2, kMaxFdDataLength);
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

int TransmitFrame(ILinkWorkerHost& host, const CanFrame& frame, bool loopBack, bool queued)
{
    std::array<char, kAnswerBufferSize> answer{};
    uint8_t flag = 0xFF;
    const int ext = frame.Extended() ? 1 : 0;
    int result = 0;
    if (frame.Fd()) {
        // All the bytes the frame holds (its length code's); never turned into a classic frame.
        const uint8_t count = std::min(frame.size, kMaxFdDataLength);
        result = ZXCAN_TransCanFdFrame(ext, frame.id, frame.BitRateSwitch() ? 1 : 0,
                                       count == 0 ? nullptr : frame.data.data(), count, answer.data(), &flag);
    } else if (frame.Remote()) {
        // The length code goes to the library as given, with as many bytes as the frame holds.
        result = ZXCAN_TansRTRCanFrame(ext, frame.id, frame.dlc, answer.data(), &flag);
    } else {
        result = ZXCAN_TransCanFrame(ext, frame.id, frame.dlc == 0 ? nullptr : frame.data.data(), frame.dlc,
                                     answer.data(), &flag);
    }
    if (!result) {
        // A classic link refusing an FD frame says so by name: "Execute failed" would leave the user
        // guessing.
        const BridgeErrorInfo& error = BridgeLastErrorInfo();
        if (error.code == kErrClassicLink)
            host.ShowMessage(ClassicLinkText(WidenBytes(error.command)));
        else
            host.ShowMessage(kMsgExecuteFailed);
        return result;
    }
    if (flag == 0)
        return result;
    std::function<void(ILinkWorkerHost&)> call;
    if (loopBack) {
        std::wstring text = WidenBytes(std::string_view(answer.data(), strnlen(answer.data(), answer.size())));
        call = [text = std::move(text)](ILinkWorkerHost& h) { h.OnReadData(text); };
    } else {
        call = [](ILinkWorkerHost& h) { h.OnTraceText(std::wstring()); }; // nothing to show outside loopback
    }
    if (queued)
        host.PostCall(std::move(call));
    else
        call(host);
    return result;
}

int ExecuteCommand(ILinkWorkerHost& host, const Command& command, bool loopBack)
{
    const wchar_t letter = command.letter.size() == 1 ? command.letter[0] : L'\0';
    const int ext = command.extended ? 1 : 0;
    const uint32_t id = HexValue(command.id);

    switch (letter) {
    case L't':
    case L'T': {
        const std::vector<uint8_t> bytes = DataBytes(command.data);
        CanFrame frame;
        frame.id = id;
        frame.flags = CanFrame::ClassicFlags(command.extended, false);
        frame.dlc = static_cast<uint8_t>(std::min<size_t>(bytes.size(), kMaxFdDataLength));
        frame.size = frame.dlc;
        std::copy_n(bytes.begin(), frame.size, frame.data.begin());
        return TransmitFrame(host, frame, loopBack, false);
    }
    case L'd':
    case L'D':
    case L'b':
    case L'B': {
        // The bytes of the data field; a count between two FD lengths is padded up to the next.
        const std::vector<uint8_t> bytes = DataBytes(command.data);
        const bool extended = letter == L'D' || letter == L'B';
        const bool bitRateSwitch = letter == L'b' || letter == L'B';
        const CanFrame frame =
            CanFrame::MakeFd(id, extended, bitRateSwitch, static_cast<uint8_t>(bytes.size()), bytes.data());
        return TransmitFrame(host, frame, loopBack, false);
    }
    case L'r':
    case L'R': {
        CanFrame frame;
        frame.id = id;
        frame.flags = CanFrame::ClassicFlags(command.extended, true);
        frame.dlc = static_cast<uint8_t>(command.dlc & 0xFF);
        return TransmitFrame(host, frame, loopBack, false);
    }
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
        result = ZXCAN_WriteCanControlRegister(id, HexValue(command.data));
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

    if (!result)
        host.ShowMessage(kMsgExecuteFailed);
    else if (haveReadData)
        host.OnReadData(answerText);
    return result;
}

IncWindow ClampIncWindow(uint8_t startByte, uint8_t byteLength, int n)
{
    if (n != 0 && startByte >= n)
        startByte = static_cast<uint8_t>(n - 1);
    if (startByte + byteLength >= n)
        byteLength = static_cast<uint8_t>(n - startByte);
    // A window counts at least one byte: an empty one is no value the Byte Length field accepts.
    if (byteLength == 0 && n > startByte)
        byteLength = 1;
    return {startByte, byteLength};
}

std::optional<IncWindowFit> FitIncWindow(bool commandHasData, uint8_t startByte, uint8_t byteLength, int n)
{
    // Without bytes there is nothing to count up and no window that fits; cutting the window down to
    // nothing would lose it for good, so it is kept until the count allows it again.
    if (!commandHasData || n <= 0)
        return std::nullopt;
    const IncWindow window = ClampIncWindow(startByte, byteLength, n);
    return IncWindowFit{window, n - 1, n - window.startByte};
}

std::optional<IncWindowFit> FitIncWindowToCommand(const Command& command, bool extTicked, uint8_t startByte,
                                                  uint8_t byteLength)
{
    bool hasData = false;
    if (const CommandRow* row = FindCommand(command.letter)) {
        const auto layout = ReadFieldLayout(row->descriptor, extTicked);
        hasData = layout && layout->hasData;
    }
    return FitIncWindow(hasData, startByte, byteLength, command.dlc);
}

void IncrementId(Command& command)
{
    uint32_t value = HexValue(command.id) + 1;
    if (value > MaxCanId(command.extended))
        value = 0;
    const size_t width = command.id.size();
    std::wstring text = FormatHex(value);
    if (text.size() >= width)
        text = text.substr(text.size() - width);
    else
        text.insert(0, width - text.size(), L'0');
    command.id = text;
}

void IncrementData(Command& command, IncWindow window, int& pos)
{
    const int start = window.startByte;
    const int end = static_cast<uint8_t>(window.startByte + window.byteLength);
    if (start >= command.dlc || pos < start || pos >= end)
        return;
    std::wstring& data = command.data;
    // A position outside the data text would write past it: the step is skipped.
    auto fits = [&data](int at) { return at >= 0 && static_cast<size_t>(2 * at + 2) <= data.size(); };
    if (!fits(pos))
        return;
    const size_t at = static_cast<size_t>(2 * pos);
    const uint32_t b = HexValue(data.substr(at, 2)) & 0xFF;
    if (b < 0xFF) {
        data.replace(at, 2, FormatHex(b + 1, 2));
        return;
    }
    int next = pos + 1;
    if (next >= end)
        next = start;
    pos = next;
    if (fits(next))
        data.replace(static_cast<size_t>(2 * next), 2, L"00");
}

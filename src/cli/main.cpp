// kestrelbus-cli: runs what the sender panel runs, without a display. Same core as the desktop tool:
// the worker thread, the bridge library, the trace log; the worker's calls and the bridge callbacks
// run on this program's main thread through the same synchronous-call channel the window uses.

#include "KestrelConfig.h"
#include "capture/CaptureReaders.h"
#include "cli/ArgReader.h"
#include "command/BatchFile.h"
#include "command/CanFrame.h"
#include "command/CanLimits.h"
#include "command/CommandLine.h"
#include "command/CommandTable.h"
#include "command/NumberText.h"
#include "device/BatchLines.h"
#include "device/BridgeLibrary.h"
#include "device/CaptureReplay.h"
#include "device/ChannelAdapters.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "device/ReceiveBatch.h"
#include "device/ReceivePath.h"
#include "device/sim/SimBackend.h"
#include "device/wire/WireProtocol.h"
#include "monitor/BusMonitor.h"
#include "trace/CaptureLoad.h"
#include "trace/SendSettings.h"
#include "trace/TraceFile.h"
#include "trace/TraceFormats.h"
#include "trace/TraceLog.h"
#include "trace/TraceRecorder.h"
#include "tracesignals/SignalCsvStream.h"
#include "tracesignals/TraceSignals.h"
#ifdef KESTREL_HAVE_CAN_INTERFACES
#include "device/qtcan/LinkTransports.h"
#include "device/qtcan/QtCanBackend.h"
#include "device/qtcan/QtPortSource.h"

#include <QCoreApplication>
#elif defined(KESTREL_HAVE_SERIAL_TRANSPORT)
#include "device/serial/SerialTransport.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Every message: the program's name, then the text with whatever came from outside escaped, one line.
void Say(std::string_view text)
{
    std::fprintf(stderr, "kestrelbus-cli: %s\n", EscapeForMessage(text).c_str());
}

// "1 frame", "12 frames".
std::string CountOf(uint64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Writes text to stdout and makes sure it got there: a full or closed stdout is a message and exit 1,
// not a silent success or a death by SIGPIPE.
int PutAllStdout(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 &&
        !std::ferror(stdout))
        return 0;
    Say(std::string("cannot write to stdout: ") + std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

// One option of the help: its name in the first 21 columns, the text wrapped at 90.
std::string HelpEntry(const std::string& option, const std::string& text)
{
    constexpr size_t kTextColumn = 21;
    constexpr size_t kWidth = 90;
    std::string out = "  " + option;
    out.append(kTextColumn > out.size() ? kTextColumn - out.size() : 1, ' ');
    size_t column = kTextColumn;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(pos, end - pos);
        if (!first && column + 1 + word.size() > kWidth) {
            out += '\n';
            out.append(kTextColumn, ' ');
            column = kTextColumn;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
        pos = end + 1;
    }
    return out + '\n';
}

// The help text; the bit rates, modes and export formats come from their tables.
std::string Usage()
{
    auto joined = [](const auto& table, const char* separator, const char* last) {
        std::string text;
        for (size_t i = 0; i < table.size(); ++i) {
            if (i > 0)
                text += i + 1 == table.size() ? last : separator;
            text += NarrowToBytes(table[i].text);
        }
        return text;
    };
    std::string exports;
    for (const TraceFormatRow* row : ExportFormatRows())
        exports += std::string(exports.empty() ? "" : ", ") + "." + row->extension + " " + row->helpText;
    exports += "; may be given more than once";

    std::string usage = R"(Usage: kestrelbus-cli [--port NAME] [--bitrate TEXT] [--data-bitrate RATE]
                      [--mode TEXT] [--ext]
                      [--mask HEX] [--code HEX] [--no-mask-filter]
                      (--line LINE | --batch FILE [--repeat] |
                       --replay FILE [--speed X] [--ids LIST])
                      [--frames N] [--times N] [--interval MS]
                      [--id-inc] [--data-inc] [--start-byte N] [--byte-length N]
                      [--receive MS] [--save FILE] [--export FILE]... [--print] [--stats]
                      [--dbc FILE]... [--signals OUT.csv]
       kestrelbus-cli --open FILE [--save FILE] [--export FILE]... [--print] [--stats]
                      [--dbc FILE]... [--signals OUT.csv]
       kestrelbus-cli --list-ports
       kestrelbus-cli --help | --version

Connects to a QM5172-x bridge, sends a command line or a batch file the way the desktop
tool's Start button does, keeps receiving for a while, disconnects, and prints or saves
the trace.

  --port NAME        port to open (default "Simulated bridge", the built-in simulator),
                     a tty such as /dev/ttyACM0 or kestrelbus-sim's terminal, or a CAN
                     interface as plugin:interface (socketcan:can0, virtualcan:can0)
)";
    usage += HelpEntry("--bitrate TEXT", joined(kBitRateTable, " ", " ") + " (default " +
                                             NarrowToBytes(kBitRateTable.front().text) + ")");
    std::string dataRates;
    for (const wchar_t* rate : kDataBitRateTable)
        dataRates += NarrowToBytes(rate) + " ";
    usage += HelpEntry("--data-bitrate RATE",
                       "a CAN interface's data phase bit rate: " + dataRates +
                           "or any rate in bits per second (as 2000000 or 2000K); the link opens with CAN FD, "
                           "so d, D, b and B lines (CAN FD frames, b and B with bit rate switch) can be sent "
                           "and FD frames received; not for the bridge, which is classic CAN, nor below "
                           "--bitrate");
    usage += HelpEntry("--mode TEXT",
                       joined(kModeTable, ", ", " or ") + " (default " + NarrowToBytes(kModeTable.front().text) + ")");
    usage += R"(  --ext              the Ext box: 29-bit identifiers for m/M lines; a frame line's letter
                     decides its own format (t/r standard, T/R extended), as in a batch
                     file, so --ext with a t or r line is refused
  --mask HEX         acceptance mask, up to 8 hex digits (default 00000000)
  --code HEX         acceptance code, up to 8 hex digits (default 00000000)
  --no-mask-filter   send only the code at connect, not the mask
  --line LINE        the command line to send, e.g. t1232AABB, or on a CAN FD link
                     b123F followed by 64 bytes (128 hex digits)
  --batch FILE       send the lines of a batch command file instead
  --repeat           with --batch: after the last line start again (Auto Repeat Send All)
  --replay FILE      send the frames of a capture (.log, .asc, .pcapng, .pcap, .txt trace
                     file or batch file) with their original spacing, each as an OUT row;
                     a signal stops it at once
  --speed X          with --replay: the spacing divided by X, 0.1..10 (default 1); 0 or max
                     sends the frames as fast as possible
  --ids LIST         with --replay: only these identifiers, hex, separated by commas, and
                     ranges such as 100-1FF
  --frames N         frames per cycle, 1..65535 (default 1)
  --times N          cycles, -1..65535; -1 sends until SIGINT, SIGTERM or SIGHUP (default 1);
                     a signal stops at once, also during the interval, and ends --receive
  --interval MS      pause after each cycle, 0..65535 ms (default 0)
  --id-inc           count the identifier up from frame to frame (ID++)
  --data-inc         count the data bytes up (Data++), in the window given by
  --start-byte N     first byte of the Data++ window, 0..7 (default 0)
  --byte-length N    bytes in the Data++ window, 1..8 (default 3); kept inside the byte count
  --receive MS       keep receiving this long after the send ends (default 0)
  --save FILE        write the trace file (TAB-separated, CR-ended lines)
)";
    usage += HelpEntry("--export FILE", "export the trace's frames for other tools, in the format the file's "
                                        "extension names: " +
                                            exports);
    usage += R"(  --open FILE        no bridge: read a capture (as --replay takes) into the trace, each
                     frame as the row it was (received frames as if received), for
                     --print, --save and --export; a bad line is named with its line
                     number, the frames before it are kept, and the exit status is 1
  --print            write each trace row to stdout, its five cells joined by TAB; control
                     characters and the backslash inside a cell are written as \xHH
                     (a CR as \x0D), so one row is one line
  --stats            at the end, after any --print rows, write the monitor's table to stdout:
                     a header line, then one line per identifier, frame kind and
                     direction, sorted by identifier, its cells joined by TAB; with --dbc
                     a last column, Message, holds the name of the identifier's message
                     in the databases (empty for an identifier they do not know); then
                     an empty line and the figures of the last second before the last
                     frame (frames/s, bus load at --bitrate), the frame total, frames
                     lost and errors, one "name TAB value" line each
  --dbc FILE         load a DBC file of signal definitions; may be given more than once,
                     a frame going to the first file that knows its identifier; a file
                     that cannot be read is named with its line and the run does not
                     start (exit 2); its warnings are written to stderr
  --signals OUT.csv  with --dbc: write the decoded signals of every frame of the run as
                     CSV (RFC 4180, CR LF line ends): a header line
                     time,id,message,signal,value,unit,label then one line per signal of
                     each frame a database knows; time in seconds, id in hex, value the
                     physical value, label the value's label or empty
  --list-ports       print the ports and CAN interfaces the desktop tool's COM list offers,
                     one name a line, and exit
  --help             this text
  --version          print the version and exit

The --save, --export and --signals files and --print are written as the run goes, each
row once it is final, at least every 200 ms; every ending (normal, a message, a signal, a
closed stdout) leaves them complete up to their last row. The files are created before
the bridge is opened.

Messages the desktop tool shows in a box are written to stderr, one per line.
Exit status: 0 the run ended normally; 1 it ended on a message (parse error, execute
failure, bridge error), the device went away, frames were lost, or a file or stdout
could not be written (the run then stops, the other outputs complete); 2 bad arguments,
a --dbc file that cannot be read, a --save, --export or --signals file that cannot be
created or that another of them or an input already names, or a failed connect.
)";
    return usage;
}

struct Options
{
    std::string port = kSimulatedPortName;
    std::wstring bitRate = L"5K";
    std::wstring dataBitRate; // empty: a classic link
    std::wstring mode = L"Normal";
    std::wstring mask = L"00000000";
    std::wstring code = L"00000000";
    bool maskFilter = true;
    std::optional<std::wstring> line;
    std::optional<std::string> batch;
    std::optional<std::string> open;
    std::optional<std::string> replay;
    std::optional<double> speed;
    std::optional<ReplayIdFilter> ids;
    SendSettings send;
    int receiveMs = 0;
    std::optional<std::string> save;
    std::vector<std::pair<std::string, CaptureFormat>> exports;
    std::vector<std::string> databases; // --dbc, in their order
    std::optional<std::string> signalsCsv;
    bool print = false;
    bool stats = false;
    bool listPorts = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> given; // the options on the command line, in order
};

bool Given(const Options& options, std::string_view option)
{
    return std::find(options.given.begin(), options.given.end(), option) != options.given.end();
}

// Options that have no meaning with --open or --replay: refused, not silently ignored.
void RefuseOptionsThatDoNotApply(const Options& options)
{
    static const std::vector<std::string_view> kSending{"--frames",   "--times",      "--interval",    "--id-inc",
                                                        "--data-inc", "--start-byte", "--byte-length", "--ext"};
    static const std::vector<std::string_view> kBridge{"--port",           "--mode",    "--mask",        "--code",
                                                       "--no-mask-filter", "--receive", "--data-bitrate"};
    const char* source = options.open ? "--open" : options.replay ? "--replay" : nullptr;
    if (!source)
        return;
    for (const std::string_view option : kSending)
        if (Given(options, option))
            throw UsageError{std::string(option) + " does not apply to " + source};
    if (options.open)
        for (const std::string_view option : kBridge)
            if (Given(options, option))
                throw UsageError{std::string(option) + " does not apply to --open (no bridge is opened)"};
}

// "1M, 2M, 4M, 5M, 8M or bits per second (10000 to 16000000)".
std::string DataBitRateChoices()
{
    std::string text;
    for (const wchar_t* rate : kDataBitRateTable)
        text += NarrowToBytes(rate) + ", ";
    return text + "or bits per second (" + std::to_string(kMinDataBitRate) + " to " + std::to_string(kMaxDataBitRate) +
           ")";
}

// A data bit rate opens a CAN interface with CAN FD: the bridge (serial or simulated) is classic CAN, and
// the data phase is never slower than the arbitration phase.
void RefuseDataBitRateThatDoesNotApply(const Options& options)
{
    if (options.dataBitRate.empty() || options.open)
        return;
#ifdef KESTREL_HAVE_CAN_INTERFACES
    const bool canInterface = IsCanInterfaceName(options.port);
#else
    const bool canInterface = false;
#endif
    if (!canInterface)
        throw UsageError{"--data-bitrate goes with a CAN interface (--port plugin:interface); " + options.port +
                         " is a classic CAN bridge"};
    const uint32_t data = DataBitRateBitsPerSecond(options.dataBitRate);
    const uint32_t nominal = BitRateTextBitsPerSecond(options.bitRate.c_str());
    if (data < nominal)
        throw UsageError{"--data-bitrate " + NarrowToBytes(options.dataBitRate) + " is below --bitrate " +
                         NarrowToBytes(options.bitRate) + ": the data phase is never slower"};
}

std::wstring ParseHexText(const std::string& option, const std::string& text)
{
    if (!ParseHex(text))
        throw UsageError{option + " expects 1 to 8 hexadecimal digits, not '" + text + "'"};
    return WidenBytes(text);
}

Options ParseArguments(int argc, char** argv)
{
    Options options;
    for (ArgReader args(argc, argv); args.Next();) {
        const std::string& a = args.Option();
        options.given.push_back(a);
        if (a == "--help" || a == "-h") {
            options.help = true;
            return options;
        } else if (a == "--version") {
            options.version = true;
            return options;
        } else if (a == "--port") {
            options.port = args.Value();
        } else if (a == "--bitrate") {
            const std::string& text = args.Value();
            options.bitRate = WidenBytes(text);
            if (LookupBitRateCode(options.bitRate).empty())
                throw UsageError{"unknown bit rate '" + text + "'"};
        } else if (a == "--data-bitrate") {
            const std::string& text = args.Value();
            options.dataBitRate = WidenBytes(text);
            if (DataBitRateBitsPerSecond(options.dataBitRate) == 0)
                throw UsageError{"--data-bitrate takes " + DataBitRateChoices() + ", not '" + text + "'"};
        } else if (a == "--mode") {
            const std::string& text = args.Value();
            options.mode = WidenBytes(text);
            if (LookupModeCode(options.mode).empty())
                throw UsageError{"unknown mode '" + text + "'"};
        } else if (a == "--ext") {
            options.send.ext = true;
        } else if (a == "--mask") {
            options.mask = ParseHexText(a, args.Value());
        } else if (a == "--code") {
            options.code = ParseHexText(a, args.Value());
        } else if (a == "--no-mask-filter") {
            options.maskFilter = false;
        } else if (a == "--line") {
            options.line = WidenBytes(args.Value());
        } else if (a == "--batch") {
            options.batch = args.Value();
        } else if (a == "--open") {
            options.open = args.Value();
        } else if (a == "--replay") {
            options.replay = args.Value();
        } else if (a == "--speed") {
            const std::string& text = args.Value();
            options.speed = ParseReplaySpeed(text);
            if (!options.speed)
                throw UsageError{"--speed takes a factor from 0.1 to 10, or 0 or max, not '" + text + "'"};
        } else if (a == "--ids") {
            Result<ReplayIdFilter> ids = ReplayIdFilter::Parse(args.Value());
            if (!ids)
                throw UsageError{"--ids: " + ids.Reason()};
            options.ids = std::move(ids).Value();
            if (options.ids->ranges.empty())
                throw UsageError{"--ids names no identifier; leave it out to replay every frame"};
        } else if (a == "--repeat") {
            options.send.batchWrap = true;
        } else if (a == "--frames") {
            options.send.framesPerCycle = static_cast<int>(args.Integer(1, 65535));
        } else if (a == "--times") {
            options.send.sendTimes = static_cast<int>(args.Integer(-1, 65535));
        } else if (a == "--interval") {
            options.send.intervalMs = static_cast<int>(args.Integer(0, 65535));
        } else if (a == "--id-inc") {
            options.send.idInc = true;
        } else if (a == "--data-inc") {
            options.send.dataInc = true;
        } else if (a == "--start-byte") {
            options.send.startByte = static_cast<uint8_t>(args.Integer(0, 7));
        } else if (a == "--byte-length") {
            options.send.byteLength = static_cast<uint8_t>(args.Integer(1, 8));
        } else if (a == "--receive") {
            options.receiveMs = static_cast<int>(args.Integer(0, 86400000));
        } else if (a == "--save") {
            options.save = args.Value();
        } else if (a == "--export") {
            const std::string& path = args.Value();
            const std::optional<CaptureFormat> format = ExportFormatForPath(path);
            if (!format)
                throw UsageError{"--export takes a file ending in " + ExportExtensionList() + ", not '" + path + "'"};
            options.exports.emplace_back(path, *format);
        } else if (a == "--dbc") {
            options.databases.push_back(args.Value());
        } else if (a == "--signals") {
            options.signalsCsv = args.Value();
        } else if (a == "--print") {
            options.print = true;
        } else if (a == "--stats") {
            options.stats = true;
        } else if (a == "--list-ports") {
            options.listPorts = true;
        } else {
            throw UsageError{"unknown option '" + a + "'"};
        }
    }
    if (options.listPorts)
        return options;
    const int sources =
        options.line.has_value() + options.batch.has_value() + options.open.has_value() + options.replay.has_value();
    if (sources != 1)
        throw UsageError{"give exactly one of --line, --batch, --open and --replay"};
    if ((options.speed || options.ids) && !options.replay)
        throw UsageError{"--speed and --ids go with --replay"};
    for (const std::optional<std::string>* capture : {&options.open, &options.replay})
        if (*capture && !CaptureFormatForPath(**capture))
            throw UsageError{"a capture file ends in " + CaptureExtensionList() + ", not '" + **capture + "'"};
    if (options.send.batchWrap && !options.batch)
        throw UsageError{"--repeat goes with --batch"};
    if (options.signalsCsv && options.databases.empty())
        throw UsageError{"--signals goes with --dbc: the signals are decoded by the databases it loads"};
    RefuseOptionsThatDoNotApply(options);
    RefuseDataBitRateThatDoesNotApply(options);
    // As in a batch file, the letter of a frame line decides its format; --ext cannot overrule it.
    if (options.line && !options.line->empty()) {
        const wchar_t letter = options.line->front();
        const bool fd = letter == L'd' || letter == L'D' || letter == L'b' || letter == L'B';
        if ((letter == L't' || letter == L'r' || letter == L'd' || letter == L'b') && options.send.ext)
            throw UsageError{"--ext conflicts with a standard frame line (" + NarrowToBytes(std::wstring(1, letter)) +
                             (fd ? "); use D or B for an extended frame" : "); use T or R for an extended frame")};
        if (letter == L'T' || letter == L'R' || letter == L'D' || letter == L'B')
            options.send.ext = true;
    }
    options.send.batch = options.batch.has_value();
    return options;
}

std::atomic<int> g_signals{0}; // SIGINT, SIGTERM and SIGHUP received

extern "C" void OnSignal(int)
{
    g_signals.fetch_add(1);
}

// The window side of the worker's calls and the bridge callbacks; runs on the main thread.
class CliSession : public ILinkWorkerHost, public IReceiveSink
{
public:
    CliSession(TraceLog& log, const SendSettings& send) : m_log(log), m_send(send) {}

    void OnMachineState(const LinkState& state, bool busyChanged) override
    {
        if (busyChanged) {
            ++m_busyEvents;
        } else {
            ++m_linkEvents;
            m_log.AddLinkStateRow(state);
        }
    }
    void OnReadData(const std::wstring& text) override
    {
        std::wstring copy = text;
        if (!m_log.ParseIntoTrace(copy, TraceDirection::kIncoming))
            ShowMessage(kMsgParseReadData);
    }
    void OnTraceText(const std::wstring& text) override { m_log.AppendTraceText(text); }
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override
    {
        std::optional<Command> command = ParseCommandLine(m_log, line, m_send, current, batch);
        if (!command)
            ShowMessage(kMsgParseCommandLine);
        return command;
    }
    void ShowMessage(const std::wstring& text) override
    {
        Say(NarrowToBytes(text));
        ++m_messages;
    }
    // A test hook: stands for a host that falls behind, so the accounting of a backlog can be shown.
    void OnReceived(ReceiveBatch& batch)
    {
        if (m_slowMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_slowMs));
        m_log.AppendReceived(batch);
    }
    int m_slowMs = 0;
    void OnTextLine(const std::wstring& text) override { m_log.AppendTraceText(text); }
    void OnTimeStamp(int32_t ms, int32_t newRow) override { m_log.StampTraceRow(ms, newRow); }
    void OnStatusText(const std::string& text) override { m_log.AddStatusRow(text); }

    int m_linkEvents = 0;
    int m_busyEvents = 0;
    int m_messages = 0;

private:
    TraceLog& m_log;
    const SendSettings& m_send;
};

// The run's outputs: --print on stdout and the --save, --export and --signals files, each written as
// the rows become final, so that a capture of any length needs no memory for rows already written and
// any ending leaves every output complete up to its last final row.
class RunOutputs
{
public:
    RunOutputs(const Options& options, const TraceSignals& signalSet) : m_print(options.print)
    {
        const std::tm start = LocalTimeNow();
        if (options.save)
            m_recorders.push_back(std::make_unique<TraceRecorder>(CaptureFormat::kTraceFile, *options.save,
                                                                  BufferedFile::Mode::kStream, start));
        for (const auto& [path, format] : options.exports)
            m_recorders.push_back(std::make_unique<TraceRecorder>(format, path, BufferedFile::Mode::kStream, start));
        if (options.signalsCsv)
            m_signals = std::make_unique<SignalCsvStream>(signalSet, *options.signalsCsv);
    }

    // False, said on stderr, when a file could not be created; the others are then given up, existing
    // files left as they were.
    bool Opened()
    {
        bool opened = true;
        for (const auto& recorder : m_recorders) {
            if (!recorder->IsOpen()) {
                Say("cannot create " + recorder->Error());
                opened = false;
            }
        }
        if (m_signals && !m_signals->IsOpen()) {
            Say("cannot create " + m_signals->Error());
            opened = false;
        }
        if (!opened) {
            for (const auto& recorder : m_recorders)
                recorder->Discard();
            if (m_signals)
                m_signals->Discard();
            return false;
        }
        // Each file's header goes to the disk now, while there is room: a disk that fills later
        // still leaves every file well-formed, never empty.
        for (const auto& recorder : m_recorders)
            if (!recorder->Flush())
                Fail("cannot write " + recorder->Error());
        if (m_signals) {
            m_signals->AppendHeader();
            if (!m_signals->Flush())
                Fail("cannot write " + m_signals->Error());
        }
        return true;
    }

    // Writes the rows that became final and hands them to the system; at most every flush interval
    // unless `now` is forced. False when an output failed (said on stderr, once): the run stops.
    bool Write(TraceLog& log, bool force = false)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - m_lastWrite < TraceRecorder::kFlushInterval)
            return !m_failed;
        m_lastWrite = now;
        WriteUpTo(log, m_final.End(log, now));
        return !m_failed;
    }

    // Every row, then the files' trailers. False when an output is not complete.
    bool Finish(TraceLog& log)
    {
        WriteUpTo(log, log.RowCount());
        for (const auto& recorder : m_recorders) {
            const bool saidBefore = recorder->Failed(); // WriteUpTo has said why
            if (!recorder->Finish() && !saidBefore)
                Fail("cannot write " + recorder->Error());
        }
        if (m_signals) {
            const bool saidBefore = m_signals->Failed();
            if (!m_signals->Finish() && !saidBefore)
                Fail("cannot write " + m_signals->Error());
        }
        return !m_failed;
    }

    bool Failed() const { return m_failed; }
    bool StdoutFailed() const { return m_stdoutFailed; }

private:
    // Rows once written are never read again: they leave memory, so a capture of any length runs in
    // constant memory.
    void WriteUpTo(TraceLog& log, size_t end)
    {
        if (m_print)
            Print(log, end);
        for (const auto& recorder : m_recorders) {
            if (recorder->Failed())
                continue;
            recorder->Append(log, end);
            if (!recorder->Flush())
                Fail("cannot write " + recorder->Error());
        }
        if (m_signals && !m_signals->Failed()) {
            m_signals->Append(log, end);
            if (!m_signals->Flush())
                Fail("cannot write " + m_signals->Error());
        }
        log.ReleaseBefore(end);
    }

    // Cells as one line each: control characters and the backslash become \xHH, so a CR or LF in
    // received data cannot split a row. The trace file keeps the exact bytes.
    void Print(const TraceLog& log, size_t end)
    {
        if (m_stdoutFailed)
            return;
        std::string row;
        for (; m_printed < end; ++m_printed) {
            for (int c = 0; c < TraceLog::kColumnCount; ++c) {
                log.CellInto(m_printed, c, m_cell);
                if (c)
                    row += '\t';
                for (const char ch : m_cell) {
                    const auto b = static_cast<unsigned char>(ch);
                    if (b < 0x20 || b == 0x7F || b == '\\') {
                        row += "\\x";
                        AppendHex(row, b, 2);
                    } else {
                        row += ch;
                    }
                }
            }
            row += '\n';
            if (row.size() >= 64 * 1024 && !PutStdout(row))
                return;
        }
        if (PutStdout(row) && std::fflush(stdout) != 0)
            StdoutFailed(errno);
    }

    bool PutStdout(std::string& bytes)
    {
        errno = 0;
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
            StdoutFailed(errno);
            return false;
        }
        bytes.clear();
        return true;
    }

    void StdoutFailed(int error)
    {
        m_stdoutFailed = true;
        Fail(std::string("cannot write to stdout: ") + std::strerror(error != 0 ? error : EIO));
    }

    void Fail(const std::string& message)
    {
        Say(message);
        m_failed = true;
    }

    bool m_print;
    std::vector<std::unique_ptr<TraceRecorder>> m_recorders;
    std::unique_ptr<SignalCsvStream> m_signals; // --signals, written on a thread of its own
    FinalRows m_final;
    std::chrono::steady_clock::time_point m_lastWrite{};
    size_t m_printed = 0;
    std::string m_cell;
    bool m_stdoutFailed = false;
    bool m_failed = false;
};

// What the main thread watches while the worker runs.
struct RunLoop
{
    SyncCallChannel& channel;
    LinkWorker& worker;
    CliSession& session;
    TraceLog& log;
    RunOutputs& outputs;
    uint64_t devicesLostBefore = BridgeDevicesLost();
    // Only while nothing is sent: a send finds a lost device itself and says so.
    bool watchDevice = false;
    bool ended = false; // a signal, a failed output or a lost device: the run ends
    std::chrono::steady_clock::time_point lastCall = std::chrono::steady_clock::now();

    // Runs the calls that arrive until `done` holds, writing the outputs as rows become final. A
    // signal, a failed output or the device going away stops a running loop at once, pause included.
    template <typename Done> void Pump(Done done)
    {
        int seenSignals = 0;
        while (!done()) {
            if (g_signals.load() != seenSignals) {
                seenSignals = g_signals.load();
                End();
            }
            if (!outputs.Write(log))
                End();
            if (watchDevice && BridgeDevicesLost() != devicesLostBefore) {
                devicesLostBefore = BridgeDevicesLost();
                session.ShowMessage(L"The device went away.");
                End();
            }
            if (channel.WaitForCalls(std::chrono::milliseconds(20))) {
                channel.Drain();
                lastCall = std::chrono::steady_clock::now();
            }
        }
    }

    void End()
    {
        ended = true;
        worker.Stop();
    }
};

// --stats: the Monitor page's table and strip as TAB-separated text. The last second is the one
// before the last frame: the run's end says nothing about the traffic. With databases loaded, a last
// column names each identifier's message (empty when none knows it), so every line has the same cells.
bool PrintStats(const BusMonitor& monitor, uint32_t bitsPerSecond, uint32_t dataBitsPerSecond,
                const TraceSignals& signalSet)
{
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    monitor.Snapshot(monitor.LatestMs(), bitsPerSecond, rows, strip, dataBitsPerSecond);
    std::stable_sort(rows.begin(), rows.end(), [](const MonitorRow& a, const MonitorRow& b) {
        return std::tie(a.id, a.kind, a.outgoing) < std::tie(b.id, b.kind, b.outgoing);
    });
    const bool names = !signalSet.Empty();
    std::string out = "Id\tType\tDir\tDLC\tData\tCount\tCycle(ms)\tMin(ms)\tMax(ms)\tLast(ms)";
    out += names ? "\tMessage\n" : "\n";
    for (const MonitorRow& r : rows) {
        out += MonitorIdText(r) + '\t' + MonitorKindText(r.kind) + '\t' + MonitorDirectionText(r.outgoing) + '\t' +
               std::to_string(r.dlc) + '\t' + MonitorDataText(r, false) + '\t' + std::to_string(r.count) + '\t' +
               MonitorCycleText(r) + '\t' + (r.hasCycle ? std::to_string(r.cycleMinMs) : std::string()) + '\t' +
               (r.hasCycle ? std::to_string(r.cycleMaxMs) : std::string()) + '\t' + std::to_string(r.lastMs);
        if (names) {
            CanFrame frame;
            frame.id = r.id;
            frame.flags = CanFrame::KindFlags(r.kind);
            const MessageDefinition* message = signalSet.Find(frame);
            out += '\t';
            // A DBC name is an identifier; escaped all the same, so that a cell stays one cell.
            if (message)
                out += EscapeForMessage(message->name);
        }
        out += '\n';
    }
    out += '\n';
    for (int f = 0; f < static_cast<int>(StripField::kCount); ++f) {
        const auto field = static_cast<StripField>(f);
        // Without a bit rate there is no load to give: the value stays empty rather than a guess.
        const bool unknown = field == StripField::kBusLoad && bitsPerSecond == 0;
        out += std::string(StripFieldName(field)) + '\t' + (unknown ? "" : StripFieldText(strip, field)) + '\n';
    }
    errno = 0;
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
}

// --list-ports: the COM list's entries, one a line.
int ListPorts()
{
#ifdef KESTREL_HAVE_CAN_INTERFACES
    QtPortSource source;
    const std::vector<std::wstring> names = ComListNames(EnumeratePorts(source), source.EnumerateCanInterfaces());
#else
    const std::vector<std::wstring> names{WidenBytes(kSimulatedPortName)};
#endif
    std::string text;
    for (const std::wstring& name : names)
        text += NarrowToBytes(name) + '\n';
    return PutAllStdout(text);
}

// The lines of --batch; nullopt, said on stderr, when the file cannot be read.
std::optional<std::vector<std::wstring>> LoadBatchLines(const Options& options)
{
    if (!options.batch)
        return std::vector<std::wstring>{};
    Result<std::vector<std::wstring>> lines = ReadBatchFile(*options.batch);
    if (!lines) {
        Say("cannot read batch file " + *options.batch + ": " + lines.Reason());
        return std::nullopt;
    }
    return std::move(lines).Value();
}

// The send job of the options, as the sender panel's Start makes it.
SendJob MakeJob(Options& options, const std::vector<std::wstring>& batchLines)
{
    if (options.batch)
        return MakeSendJob(options.send, {}, batchLines);
    const std::wstring line = *options.line;
    // The Data++ window stays inside the line's byte count, as the panel keeps it.
    std::wstring probe = line;
    ParsedLine frame;
    if (ParseFrameText(probe, true, options.send.ext, frame)) {
        // An FD line's length is a length code: the window counts in the bytes it stands for.
        const bool fd = frame.command && frame.command->frameKind >= 0 && (frame.command->frameKind & kKindFd) != 0;
        const int bytes = fd ? static_cast<int>(frame.data.value_or(L"").size() / 2) : frame.LengthValue();
        if (const auto fit =
                FitIncWindow(frame.data.has_value(), options.send.startByte, options.send.byteLength, bytes)) {
            options.send.startByte = fit->window.startByte;
            options.send.byteLength = fit->window.byteLength;
        }
    }
    return MakeSendJob(options.send, line);
}

// Connects, sends, receives for --receive and disconnects, with the worker's calls and the bridge
// callbacks run on this thread. The exit status: 2 when the connect failed, 1 when a message was
// shown, else 0.
int RunOnBridge(Options& options, const std::vector<std::wstring>& batchLines, TraceLog& log, RunOutputs& outputs)
{
    OpenRequest open;
    open.link = {WidenBytes(options.port), options.bitRate, options.mode, options.dataBitRate};
    open.filter = {options.code, options.mask, options.maskFilter};

    log.SetExtTicked(options.send.ext);
    CliSession session(log, options.send);
    SyncCallChannel channel;
    ChannelWorkerHost host(channel, session);
    // Test hooks: a host that falls behind (each batch handled this many ms late) and a small backlog
    // bound, so that tests can show every frame is captured or counted as lost.
    if (const char* slow = std::getenv("KESTRELBUS_TEST_SLOW_HOST_MS"))
        session.m_slowMs = std::atoi(slow);
    if (const char* bound = std::getenv("KESTRELBUS_TEST_BACKLOG_BYTES"))
        channel.SetMaxReceivedBytes(static_cast<size_t>(std::strtoull(bound, nullptr, 10)));
    ChannelReceiveSink sink(channel);
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { session.OnReceived(batch); });
    SetReceiveBatchSink(&sink);

    int status = 0;
    {
        LinkWorker worker(host);
        host.SetWorker(&worker);
        RunLoop run{channel, worker, session, log, outputs};
        worker.PostOpen(open);
        run.Pump([&] { return session.m_linkEvents >= 1; });
        if (!worker.Connected()) {
            status = 2; // the worker has said why on stderr
        } else {
            run.devicesLostBefore = BridgeDevicesLost();
            const int busyBefore = session.m_busyEvents;
            std::shared_ptr<ReplayJob> replay;
            if (options.replay) {
                ReplaySettings settings;
                settings.path = *options.replay;
                settings.format = *CaptureFormatForPath(*options.replay);
                settings.speed = options.speed.value_or(1.0);
                settings.filter = options.ids.value_or(ReplayIdFilter{});
                replay = std::make_shared<ReplayJob>(settings);
                worker.PostReplay(replay);
            } else {
                worker.PostSend(MakeJob(options, batchLines));
            }
            run.Pump([&] { return session.m_busyEvents >= busyBefore + 2; });
            if (replay)
                Say("replayed " + CountOf(replay->m_sent.load(), "frame") + " of " + *options.replay);
            if (replay && replay->m_error.empty())
                if (const std::string skipped = CaptureSkipSummary(replay->m_result); !skipped.empty())
                    Say(skipped);

            // Whatever stopped the send also ends the receive time. A device that went away while
            // only receiving is said here; one that failed a send has been said already.
            run.watchDevice = session.m_messages == 0;
            const auto receiveUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.receiveMs);
            run.Pump([&] { return std::chrono::steady_clock::now() >= receiveUntil || run.ended; });
            run.watchDevice = false;

            const int linkBefore = session.m_linkEvents;
            worker.PostClose();
            run.Pump([&] { return session.m_linkEvents > linkBefore; });
            // Frames received before the close may still be on their way through the callbacks (a
            // host that fell behind a busy bus): they are the capture's too. Nothing new comes once
            // the channel is closed, so the calls stop when the backlog is taken.
            const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            run.Pump([&] {
                const auto now = std::chrono::steady_clock::now();
                return now - run.lastCall >= std::chrono::milliseconds(100) || now >= drainUntil ||
                       g_signals.load() > 1;
            });
            if (session.m_messages > 0)
                status = 1;
        }
        // Nothing may wait on this thread any more: drop what is pending, then stop the threads.
        channel.Close();
        worker.Quit();
    }
    ShutdownBridge();
    SetReceiveBatchSink(nullptr);
    // Frames still queued when the channel closed (a drain cut short by a second signal or its time
    // limit) are lost: counted, so the run's end says so.
    BridgeNoteFramesLost(channel.DroppedAtClose());
    return status;
}

// --open: the capture's frames into the trace as a run would have put them there, the outputs written
// as it goes; 1 when the file has a bad line (the frames before it stay) or an output failed. A signal
// ends it at once, the outputs complete.
int OpenCapture(const std::string& path, TraceLog& log, RunOutputs& outputs)
{
    CaptureReadResult result;
    bool outputFailed = false;
    const auto progress = [&] {
        outputFailed = !outputs.Write(log, true) || outputFailed;
        return g_signals.load() == 0 && !outputFailed;
    };
    const auto signalled = [] { return g_signals.load() != 0; };
    const bool loaded = LoadCapture(path, *CaptureFormatForPath(path), log, result, progress, signalled);
    // One message a line: the failure, the frames before it, what was skipped.
    const std::string text = loaded ? CaptureSkipSummary(result) : CaptureLoadFailureText(result);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        Say(text.substr(start, end - start));
        start = end + 1;
    }
    return loaded && !outputFailed ? 0 : 1;
}

} // namespace

// Two outputs on one file would write over each other's bytes: the same file on the disk, or one path
// to a file not made yet. A device such as /dev/null takes both.
bool SameOutputFile(const std::string& a, const std::string& b)
{
    struct stat info
    {
    };
    if (::stat(a.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    std::error_code errorA;
    std::error_code errorB;
    const std::filesystem::path pathA = std::filesystem::weakly_canonical(a, errorA);
    const std::filesystem::path pathB = std::filesystem::weakly_canonical(b, errorB);
    return (!errorA && !errorB && pathA == pathB) || SameFileOnDisk(a, b);
}

// The files the run reads must exist and be readable before anything is opened, no output may be one
// of them (an output is emptied when it is created, before the input would be read), and no two
// outputs may be one file.
bool CheckInputs(const Options& options)
{
    std::vector<std::pair<const char*, std::string>> inputs;
    if (options.open)
        inputs.emplace_back("--open", *options.open);
    if (options.replay)
        inputs.emplace_back("--replay", *options.replay);
    if (options.batch)
        inputs.emplace_back("--batch", *options.batch);
    for (const std::string& database : options.databases)
        inputs.emplace_back("--dbc", database);
    std::vector<std::pair<const char*, std::string>> outputs;
    if (options.save)
        outputs.emplace_back("--save", *options.save);
    for (const auto& [path, format] : options.exports)
        outputs.emplace_back("--export", path);
    if (options.signalsCsv)
        outputs.emplace_back("--signals", *options.signalsCsv);
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (SameOutputFile(outputs[i].second, outputs[j].second)) {
                Say(std::string(outputs[j].first) + " " + outputs[j].second + " is the file " + outputs[i].first +
                    " writes: each output needs a file of its own");
                return false;
            }
    for (const auto& [inputOption, input] : inputs) {
        struct stat info
        {
        };
        if (::stat(input.c_str(), &info) != 0 || ::access(input.c_str(), R_OK) != 0) {
            Say("cannot read " + input + ": " + std::strerror(errno));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            Say("cannot read " + input + ": it is a folder");
            return false;
        }
        for (const auto& [outputOption, output] : outputs) {
            if (SameFileOnDisk(input, output)) {
                Say(std::string(outputOption) + " " + output + " is the file " + inputOption + " reads (" + input +
                    "): writing it would destroy it; choose another file");
                return false;
            }
        }
    }
    return true;
}

// --dbc: the files in their order. False, said on stderr as "<file>:<line>: <reason>", when one
// cannot be read: the run does not start on half its databases. Warnings are said and the run goes
// on; a file with very many says the first ones and how many more there are.
bool LoadDatabases(const Options& options, TraceSignals& signalSet)
{
    constexpr size_t kWarningsSaid = 20;
    for (const std::string& path : options.databases) {
        std::vector<std::string> warnings;
        if (const Status loaded = signalSet.Load(path, warnings); !loaded) {
            Say(loaded.Reason());
            return false;
        }
        for (size_t i = 0; i < std::min(warnings.size(), kWarningsSaid); ++i)
            Say(warnings[i]);
        if (warnings.size() > kWarningsSaid)
            Say(path + ": " + CountOf(warnings.size() - kWarningsSaid, "more warning") + " not shown");
    }
    return true;
}

// SIGINT, SIGTERM and SIGHUP without SA_RESTART: a read blocked on a FIFO or a terminal returns, so
// the run sees the signal at once.
void InstallSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int main(int argc, char** argv)
{
    // Before anything is written: a closed stdout is a message, never a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    RegisterSimulatedBridge();
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        Say(e.reason + " (see --help)");
        return 2;
    }
    if (options.help)
        return PutAllStdout(Usage());
    if (options.version)
        return PutAllStdout(std::string("kestrelbus-cli ") + kKestrelVersion + "\n");
#ifdef KESTREL_HAVE_CAN_INTERFACES
    // The CAN interfaces' plugins run their own event loops on the link's thread; Qt wants an
    // application object for that. This thread never runs its loop.
    QCoreApplication qt(argc, argv);
#endif
    if (options.listPorts)
        return ListPorts();
    if (!CheckInputs(options))
        return 2;
    const std::optional<std::vector<std::wstring>> batchLines = LoadBatchLines(options);
    if (!batchLines)
        return 2;

    TraceSignals signalSet;
    if (!LoadDatabases(options, signalSet))
        return 2;

    // The outputs exist before anything is sent: a path that cannot be written costs no capture.
    RunOutputs outputs(options, signalSet);
    if (!outputs.Opened())
        return 2;

    // A closed terminal or a dropped ssh session ends the run like Ctrl-C: the loop stops, the
    // channel is closed and the outputs are completed. A closed stdout is a write error, not a
    // silent death, so the files are completed then as well.
    InstallSignalHandlers();
#ifdef KESTREL_HAVE_CAN_INTERFACES
    RegisterLinkTransports();
#elif defined(KESTREL_HAVE_SERIAL_TRANSPORT)
    RegisterSerialTransport();
#endif

    TraceLog log;
    log.SetCounting(options.stats);
    const uint64_t lostBefore = BridgeFramesLost();
    int status =
        options.open ? OpenCapture(*options.open, log, outputs) : RunOnBridge(options, *batchLines, log, outputs);
    if (!outputs.Finish(log) && status == 0)
        status = 1;
    // After the --print rows; stdout that failed there is said already.
    // A capture does not say its bus's bit rate: the load is figured only with --bitrate.
    const uint32_t bitsPerSecond = options.open && !Given(options, "--bitrate") ? 0 : BitRateOfText(options.bitRate);
    if (options.stats && !outputs.StdoutFailed() &&
        !PrintStats(log.Monitor(), bitsPerSecond, DataBitRateBitsPerSecond(options.dataBitRate), signalSet)) {
        Say(std::string("cannot write to stdout: ") + std::strerror(errno != 0 ? errno : EIO));
        if (status == 0)
            status = 1;
    }
    if (const uint64_t lost = BridgeFramesLost() - lostBefore) {
        Say(FramesLostText(lost));
        if (status == 0)
            status = 1;
    }
    return status;
}

// CAN FD frames in every capture format: a trace of classic and FD frames (lengths 0, 1, 8, 12 and
// 64, BRS, ESI, extended identifiers) exported and read back, opened and exported again to the same
// bytes; the lines each text format writes; captures python-can wrote; and python-can reading ours.

#include "capture/CaptureReaders.h"
#include "trace/CaptureLoad.h"
#include "trace/TraceExport.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// The two literals join at compile time, so the macro must expand to a string literal. The closing
// slash lets the tests append a bare file name.
const std::string kDataDir = KESTREL_TEST_DATA_DIR "/captures/";

// "7FF FD BRS 9 00112233... O 40000": a frame as the tests compare them; direction I, O or -.
std::string Describe(const CaptureRecord& capture)
{
    // The text has a fixed shape because the tests compare it whole. A frame without data leaves
    // two spaces between length and direction: one ends the length, the other starts the
    // direction.
    const CanFrame& f = capture.frame;
    std::string text;
    // The digit count keeps the two identifier kinds apart: standard identifier 1 prints as 001,
    // while an extended one takes eight digits.
    AppendHex(text, f.id, f.Extended() ? 8 : 3);
    text += f.Remote() ? " r" : f.Fd() ? " FD" : " d";
    if (f.BitRateSwitch())
        text += " BRS";
    if (f.ErrorState())
        text += " ESI";
    // The number is the length code, not the byte count, and the loop below runs over the byte
    // count. A 12-byte FD frame therefore shows 9 followed by 24 hex digits, and a remote frame of
    // code 4 shows 4 with no data.
    text += " " + std::to_string(f.dlc) + " ";
    for (size_t i = 0; i < f.size; ++i)
        AppendHex(text, f.data[i], 2);
    text += capture.direction == FrameDirection::kIn ? " I" : capture.direction == FrameDirection::kOut ? " O" : " -";
    return text + " " + std::to_string(capture.timeUs);
}

// ok starts false and the texts are kept next to the reader's own result, so a test can check
// success first and print the error before it compares frames.
struct Read
{
    bool ok = false;
    CaptureReadResult result;
    std::vector<std::string> frames;
};

Read ReadPath(CaptureFormat format, const std::string& path)
{
    // Each record is turned into text inside the callback, so nothing refers to the record
    // afterwards. If the reader fails part way, the frames it had already passed on stay in the
    // list.
    Read read;
    read.ok = ReadCaptureFile(
        format, path,
        [&](const CaptureRecord& capture) {
            read.frames.push_back(Describe(capture));
            return true;
        },
        read.result);
    return read;
}

std::string Hex(size_t bytes, int first)
{
    // Writes the bytes first, first + 1 and so on, two digits each, wrapping after FF. Hex(12,
    // 0xA0) gives A0 to AB, and Hex(64, 0xC0) ends exactly at FF.
    std::string text;
    for (size_t i = 0; i < bytes; ++i)
        AppendHex(text, static_cast<uint32_t>(first + static_cast<int>(i)) & 0xFF, 2);
    return text;
}

std::vector<uint8_t> Bytes(size_t count, int first)
{
    // Yields the same sequence as Hex for the same arguments. That is why a frame built from
    // Bytes(12, 0xA0) can be checked against Hex(12, 0xA0).
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(first + static_cast<int>(i)));
    return bytes;
}

std::wstring Wide(const std::string& text)
{
    // Widens one char at a time without decoding, which is right for ASCII only; here it gets
    // nothing but hex digits.
    return {text.begin(), text.end()};
}

// One frame of the FD sample: the trace row it is, and what every format gives back.
struct FdSampleFrame
{
    // For the two 64-byte frames the text stops after the length, and ExpectedFdFrames adds the
    // data.
    const char* description; // Describe() without the time
    bool outgoing;
    uint32_t timeMs;
};

// Classic and CAN FD frames, received (as a link decodes them) and sent (as the sender parses them).
void BuildFdTrace(TraceLog& log)
{
    // The rows must keep the order and times of FdSample, since the tests match the two by index.
    // This line reads as identifier 123, length 2, data AA BB.
    Receive(log, 10, L"t1232AABB\r");
    // The arguments after the identifier are extended, bit rate switch and byte count. Data and
    // the ESI flag follow where a frame has them.
    log.AppendReceivedFrame(20, CanFrame::MakeFd(0x7FF, false, true, 0));
    // A lower-case letter carries a three-digit identifier and an upper-case one eight digits; d
    // is FD without BRS, b and B are FD with it. Here the identifier is 100 and the length code 8.
    SendLine(log, L"d1008" + Wide(Hex(8, 0)), 30);
    log.AppendReceivedFrame(40, CanFrame::MakeFd(0x1ABCDEF0, true, true, 12, Bytes(12, 0xA0).data(), true));
    // The last F before the data is the length code 15, which stands for 64 bytes. The eight
    // digits before it are the identifier 1FFFFFFF.
    SendLine(log, L"B1FFFFFFFF" + Wide(Hex(64, 0x40)), 50);
    log.AppendReceivedFrame(60, CanFrame::MakeFd(0x001, false, false, 64, Bytes(64, 0xC0).data(), true));
    Receive(log, 70, L"R1ABCDEF04\r");
    SendLine(log, L"b12315A", 80);
}

const std::vector<FdSampleFrame>& FdSample()
{
    // Built once and shared by reference. Entry i describes row i of BuildFdTrace, so a frame
    // added to one must be added to the other at the same place.
    static const std::vector<FdSampleFrame> frames{
        {"123 d 2 AABB", false, 10},
        {"7FF FD BRS 0 ", false, 20},
        {"100 FD 8 0001020304050607", true, 30},
        {"1ABCDEF0 FD BRS ESI 9 A0A1A2A3A4A5A6A7A8A9AAAB", false, 40},
        {"1FFFFFFF FD BRS 15 ", true, 50},
        {"001 FD ESI 15 ", false, 60},
        {"1ABCDEF0 r 4 ", false, 70},
        {"123 FD BRS 1 5A", true, 80},
    };
    return frames;
}

std::vector<std::string> ExpectedFdFrames(bool keepsDirectionAndTime, bool keepsEsi)
{
    // Starts from the stored descriptions and adapts them to what a format can keep. Frame
    // 1ABCDEF0 at 40 ms ends in " I 40000" in full; with both flags off it loses its ESI and ends
    // in " O 0".
    std::vector<std::string> out;
    for (const FdSampleFrame& f : FdSample()) {
        std::string text = f.description;
        // The identifier prefix picks out the frames whose data the table leaves out. Another
        // sample frame starting with 1FFFFFFF or 001 would get these 64 bytes as well.
        if (text.starts_with("1FFFFFFF"))
            text += Hex(64, 0x40);
        if (text.starts_with("001"))
            text += Hex(64, 0xC0);
        // Four characters are the space and the three letters, so "FD BRS ESI 9" becomes "FD BRS
        // 9" with single spaces. Frames without the flag pass unchanged.
        if (!keepsEsi)
            if (const size_t esi = text.find(" ESI"); esi != std::string::npos)
                text.erase(esi, 4);
        // The sample counts milliseconds and Describe prints microseconds. Widening to 64 bits
        // before the multiplication keeps large times from wrapping.
        if (keepsDirectionAndTime)
            text += std::string(f.outgoing ? " O " : " I ") + std::to_string(int64_t{f.timeMs} * 1000);
        else
            text += " O 0";
        out.push_back(text);
    }
    return out;
}

std::tm FixedStart()
{
    // tm_year counts from 1900 and tm_mon from 0, but tm_mday counts from 1. Left at zero, the day
    // would mean the last one of the month before.
    std::tm start{};
    start.tm_year = 124;
    start.tm_mday = 1;
    return start;
}

class CanFdFormatTest : public ::testing::TestWithParam<CaptureFormat>
{
protected:
    std::string Export(const TraceLog& log, const std::string& name)
    {
        // The caller's name keeps several exports of one test apart in the same directory, as
        // "first" and "second" do below.
        const std::string path = scratch / (name + "." + TraceFormatInfo(GetParam()).extension);
        TraceExportResult result;
        // The EXPECT forms are needed because ASSERT returns without a value, which a function
        // returning a string can't do. After a failure the path is still returned, and the
        // caller's own checks run on it.
        EXPECT_TRUE(ExportTrace(log, GetParam(), path, FixedStart(), result)) << result.error;
        EXPECT_EQ(result.exported, FdSample().size());
        EXPECT_EQ(result.skipped, 0u);
        return path;
    }

    // GoogleTest builds a new fixture for each test and parameter, so each run has its own scratch
    // object.
    ExportScratchDir scratch;
};

TEST_P(CanFdFormatTest, GivesBackTheExportedFrames)
{
    TraceLog log;
    BuildFdTrace(log);
    // Stops here if a line was not taken as a row; otherwise each later frame would be compared
    // with the wrong neighbour.
    ASSERT_EQ(log.RowCount(), FdSample().size());
    const bool batch = GetParam() == CaptureFormat::kBatchFile;
    const Read read = ReadPath(GetParam(), Export(log, "fd"));
    ASSERT_TRUE(read.ok) << read.result.error;
    // A batch file holds what is sent: no times, no directions, no ESI (the sender's state on the bus).
    EXPECT_EQ(read.frames, ExpectedFdFrames(!batch, !batch));
    EXPECT_EQ(read.result.skipped, 0u);
}

TEST_P(CanFdFormatTest, OpenedRowsExportTheSameFile)
{
    if (GetParam() == CaptureFormat::kBatchFile || GetParam() == CaptureFormat::kTraceFile)
        GTEST_SKIP() << "the batch file keeps no times; the trace file is opened by the trace page's own rules";
    TraceLog log;
    BuildFdTrace(log);
    const std::string first = Export(log, "first");
    // The second log is filled only from the file, so whatever the format or the loader drops
    // shows up as a difference in the second export.
    TraceLog opened;
    CaptureReadResult loaded;
    ASSERT_TRUE(LoadCapture(first, GetParam(), opened, loaded)) << loaded.error;
    ASSERT_EQ(opened.RowCount(), FdSample().size());
    // The type column is checked against the original rows as well, because equal files alone
    // would not show a type that the trace displays differently.
    for (size_t row = 0; row < FdSample().size(); ++row)
        EXPECT_EQ(opened.Cell(row, TraceLog::kColType), log.Cell(row, TraceLog::kColType)) << row;
    // Equal bytes are possible because both exports pass the same fixed start time, so a header
    // that names the start does not differ.
    EXPECT_EQ(ReadFileBytes(Export(opened, "second")), ReadFileBytes(first));
}

INSTANTIATE_TEST_SUITE_P(Formats, CanFdFormatTest,
                         ::testing::Values(CaptureFormat::kCandumpLog, CaptureFormat::kVectorAsc,
                                           CaptureFormat::kPcapng, CaptureFormat::kBlf, CaptureFormat::kTraceFile,
                                           CaptureFormat::kBatchFile),
                         [](const auto& info) {
                             // Test names must be unique within the suite. The index keeps them so
                             // even if two formats share an extension.
                             return std::string(TraceFormatInfo(info.param).extension) + std::to_string(info.index);
                         });

// The lines each text format gives the FD frames, as the tools that read them expect.
TEST(CanFdExport, TextLinesOfTheFdFrames)
{
    ExportScratchDir scratch;
    TraceLog log;
    BuildFdTrace(log);
    auto lines = [&](CaptureFormat format) {
        const std::string path = scratch / (std::string("lines.") + TraceFormatInfo(format).extension);
        TraceExportResult result;
        EXPECT_TRUE(ExportTrace(log, format, path, SampleStart(), result)) << result.error;
        std::vector<std::string> out;
        // getline drops the line ends and gives no empty entry for the final newline, so the sizes
        // checked below count real lines.
        std::istringstream in(ReadFileBytes(path));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    const std::vector<std::string> candump = lines(CaptureFormat::kCandumpLog);
    // One line for each frame and no header, so the index is the row number.
    ASSERT_EQ(candump.size(), FdSample().size());
    // The digit after ## holds the flags: 1 for BRS, 2 for ESI, 3 for both, 0 for neither. The
    // data starts right behind it, so ##3A0 is flags 3 and first byte A0.
    EXPECT_EQ(candump[1], "(0000000000.020000) can0 7FF##1 R");
    EXPECT_EQ(candump[2], "(0000000000.030000) can0 100##00001020304050607 T");
    EXPECT_EQ(candump[3], "(0000000000.040000) can0 1ABCDEF0##3A0A1A2A3A4A5A6A7A8A9AAAB R");
    EXPECT_EQ(candump[5], "(0000000000.060000) can0 001##2" + Hex(64, 0xC0) + " R");

    const std::vector<std::string> asc = lines(CaptureFormat::kVectorAsc);
    // Four lines come before the frames and one after them, 13 in all for eight frames. Row i is
    // therefore at asc[4 + i].
    ASSERT_EQ(asc.size(), 4 + FdSample().size() + 1);
    // python-can's columns: channel, direction, identifier, an empty symbolic name, BRS, ESI, the length
    // code in hex, the data length, the data, then duration, bit count, flags (EDL 1000, BRS 2000, ESI
    // 4000), CRC and the bit timings.
    EXPECT_EQ(asc[4 + 1], "   0.020000 CANFD   1 Rx        7FF                                   1 0 0  0         "
                          "0    0     3000        0        0        0        0        0");
    // This frame shows code and byte count side by side, 9 and 12. Its flags add up as 1000 + 2000
    // + 4000 = 7000, while a frame with BRS but no ESI has 3000.
    EXPECT_EQ(asc[4 + 3],
              "   0.040000 CANFD   1 Rx   1ABCDEF0x                                   1 1 9 12 A0 A1 A2 "
              "A3 A4 A5 A6 A7 A8 A9 AA AB        0    0     7000        0        0        0        0        0");
    EXPECT_EQ(asc[4 + 7], "   0.080000 CANFD   1 Tx        123                                   1 0 1  1 5A        "
                          "0    0     3000        0        0        0        0        0");

    // Received frames are written as send commands too. The frame 001 becomes d001F: the F is its
    // length code, and its ESI is gone because no letter carries it.
    const std::vector<std::string> batch = lines(CaptureFormat::kBatchFile);
    EXPECT_EQ(batch, (std::vector<std::string>{"t1232AABB", "b7FF0", "d1008" + Hex(8, 0), "B1ABCDEF09" + Hex(12, 0xA0),
                                               "B1FFFFFFFF" + Hex(64, 0x40), "d001F" + Hex(64, 0xC0), "R1ABCDEF04",
                                               "b12315A"}));
}

// ---- captures python-can wrote (tests/data/captures/make_python_can_fd.py) ---------------------------

struct PythonCanCase
{
    const char* file;
    CaptureFormat format;
    int64_t firstUs;   // the time of the first frame
    bool remoteLength; // the candump log writes a remote frame without its length
    size_t skipped;    // the error frame, and the BLF files' marker
    // The end of the message only; the test puts the file's path in front, giving the path
    // followed by ":5: error frame".
    std::string firstSkip;
};

class PythonCanFdTest : public ::testing::TestWithParam<PythonCanCase>
{
};

TEST_P(PythonCanFdTest, ReadsEveryFrame)
{
    const PythonCanCase& c = GetParam();
    const Read read = ReadPath(c.format, kDataDir + c.file);
    ASSERT_TRUE(read.ok) << read.result.error;
    // The same list serves all the files. Only the remote frame's length depends on the case, and
    // times are added below.
    const std::vector<std::string> frames{
        "123 d 2 AABB I",
        std::string("1ABCDEF0 r ") + (c.remoteLength ? "4" : "0") + "  O",
        "7FF FD BRS 15 " + Hex(64, 0) + " I",
        "1FFFFFFF FD ESI 9 A0A1A2A3A4A5A6A7A8A9AAAB O",
        "000 FD BRS 0  I",
        "18DAF110 FD BRS ESI 8 0102030405060708 I",
        "456 d 8 0001020304050607 O",
    };
    // One offset for each frame above, by index, so the two lists must stay equally long. They are
    // added to the file's first time: the second candump frame is due at 1700000000250000.
    const int64_t stepsUs[] = {0, 250000, 500000, 750000, 1250000, 1500000, 1750000};
    std::vector<std::string> expected;
    for (size_t i = 0; i < frames.size(); ++i)
        expected.push_back(frames[i] + " " + std::to_string(c.firstUs + stepsUs[i]));
    EXPECT_EQ(read.frames, expected);
    EXPECT_EQ(read.result.skipped, c.skipped);
    // Only the first skip is named. In the BLF files that is the marker, which stands before the
    // error frame, although both are counted.
    EXPECT_EQ(read.result.firstSkip, kDataDir + c.file + c.firstSkip);
}

INSTANTIATE_TEST_SUITE_P(Files, PythonCanFdTest,
                         ::testing::Values(PythonCanCase{"python-can-canfd.log", CaptureFormat::kCandumpLog,
                                                         1700000000LL * 1000000, false, 1, ":5: error frame"},
                                           PythonCanCase{"python-can-canfd.asc", CaptureFormat::kVectorAsc, 0, true, 1,
                                                         ":10: error frame"},
                                           // The marker (a GLOBAL_MARKER object, type 96) after the second frame, the
                                           // error frame a CAN_ERROR_EXT (73). Records count the log container first.
                                           PythonCanCase{"python-can-canfd.blf", CaptureFormat::kBlf, 0, true, 2,
                                                         ": record 4: object of type 96"},
                                           // Uncompressed containers of 100 bytes: objects cut between containers,
                                           // records numbered as each completes.
                                           PythonCanCase{"python-can-canfd-split.blf", CaptureFormat::kBlf, 0, true, 2,
                                                         ": record 6: object of type 96"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a name.
                             // python-can-canfd.log becomes python_can_canfd_log, and keeping the
                             // extension tells the files apart.
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---- python-can reading what we write -------------------------------------------------------------------

struct PythonCanRun
{
    // Stays -1 when the command could not be started, and is -1 too when it did not exit by
    // itself, so 0 always means a normal, successful end.
    int status = -1;
    std::string out;
};

PythonCanRun RunPython(const std::string& script, const std::string& reader, const std::string& path)
{
    PythonCanRun run;
    // The quotes keep paths with spaces whole, but a path must not contain a single quote itself.
    // Error output joins the normal output, so a Python traceback appears in the test's failure
    // message.
    const std::string command = "/usr/bin/python3 '" + script + "' " + reader + " '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    // The output is read to its end before pclose, which waits for the process; a process still
    // writing to a full pipe would otherwise not finish normally.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be taken out of it. A
    // process ended by a signal has none and gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class PythonCanReadsFdTest : public ::testing::TestWithParam<CaptureFormat>
{
};

// python-can 4.1's readers give every frame back: identifier, flags, length, data, direction, time.
TEST_P(PythonCanReadsFdTest, ReadsTheFdSample)
{
    if (std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-can is not installed";
    ExportScratchDir scratch;
    TraceLog log;
    BuildFdTrace(log);
    const CaptureFormat format = GetParam();
    const std::string path = scratch / (std::string("fd.") + TraceFormatInfo(format).extension);
    TraceExportResult result;
    ASSERT_TRUE(ExportTrace(log, format, path, FixedStart(), result)) << result.error;
    const std::string script = scratch / "read.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python runs it. The script finds the reader class by name and prints
    // "-" for empty data, which keeps the number of fields constant.
    std::ofstream(script) << "import sys, can\n"
                             "for m in getattr(can, sys.argv[1])(sys.argv[2]):\n"
                             "    print('%X %d %d %d %d %d %d %s %s %.6f' % (m.arbitration_id, m.is_extended_id,\n"
                             "          m.is_remote_frame, m.is_fd, m.bitrate_switch, m.error_state_indicator, m.dlc,\n"
                             "          bytes(m.data).hex().upper() or '-', 'Rx' if m.is_rx else 'Tx', m.timestamp))\n";
    // Every format other than the first two falls through to the BLF reader, so a format added to
    // the suite needs its own branch here.
    const char* reader = format == CaptureFormat::kCandumpLog  ? "CanutilsLogReader"
                         : format == CaptureFormat::kVectorAsc ? "ASCReader"
                                                               : "BLFReader";
    const PythonCanRun run = RunPython(script, reader, path);
    ASSERT_EQ(run.status, 0) << run.out;

    // BLF times count from the start its header names (local time), the others' as written.
    std::tm start = FixedStart();
    // With -1 mktime works out itself whether daylight saving applies; the zero from FixedStart
    // would claim that it doesn't.
    start.tm_isdst = -1;
    const double startSeconds = format == CaptureFormat::kBlf ? static_cast<double>(std::mktime(&start)) : 0.0;
    struct Line
    {
        const char* fields; // id, extended, remote, FD, BRS, ESI, length
        std::string data;
    };
    // In the order of FdSample, which supplies time and direction by index. The length is
    // python-can's byte count, so the frame Describe shows with 9 has 12 here, and identifiers
    // have no leading zeros: 001 is 1.
    const std::vector<Line> lines{
        {"123 0 0 0 0 0 2", "AABB"},
        // python-can's ASC reader takes a CAN FD frame without data for a remote frame.
        {format == CaptureFormat::kVectorAsc ? "7FF 0 1 1 1 0 0" : "7FF 0 0 1 1 0 0", "-"},
        {"100 0 0 1 0 0 8", Hex(8, 0)},
        {"1ABCDEF0 1 0 1 1 1 12", Hex(12, 0xA0)},
        {"1FFFFFFF 1 0 1 1 0 64", Hex(64, 0x40)},
        {"1 0 0 1 0 1 64", Hex(64, 0xC0)},
        {"1ABCDEF0 1 1 0 0 0 4", "-"},
        {"123 0 0 1 1 0 1", "5A"},
    };
    std::string expected;
    for (size_t i = 0; i < lines.size(); ++i) {
        char time[64];
        // Six decimals, as the script prints them: 20 ms gives 0.020000, or the start's seconds
        // plus that for BLF.
        std::snprintf(time, sizeof time, "%.6f", startSeconds + FdSample()[i].timeMs / 1000.0);
        expected += std::string(lines[i].fields) + " " + lines[i].data + (FdSample()[i].outgoing ? " Tx " : " Rx ") +
                    time + "\n";
    }
    // The whole output is compared, so a missing or additional line fails the test, and so does a
    // warning Python prints to its error output.
    EXPECT_EQ(run.out, expected);
}

// The extension alone names each test, so the formats listed must have different ones.
INSTANTIATE_TEST_SUITE_P(Formats, PythonCanReadsFdTest,
                         ::testing::Values(CaptureFormat::kCandumpLog, CaptureFormat::kVectorAsc, CaptureFormat::kBlf),
                         [](const auto& info) { return std::string(TraceFormatInfo(info.param).extension); });

} // namespace

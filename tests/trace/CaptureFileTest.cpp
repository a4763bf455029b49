// Captures on disk: a save that fails (a full disk, faked with the file size limit) leaves an existing
// file exactly as it was and nothing else behind; a recording written row by row as rows become final
// holds the same bytes as the export of the whole trace; a recording that hits a full disk stays
// whole up to its last complete row; and which rows count as final.

#include "trace/BufferedFile.h"
#include "trace/TraceExport.h"
#include "trace/TraceFile.h"
#include "trace/TraceRecorder.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A full disk for regular files: writes past `bytes` fail with EFBIG, as a full disk's fail with
// ENOSPC. Restored when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A trace too large for the limit: the sample, then many frames.
void BuildLargeTrace(TraceLog& log)
{
    BuildSampleTrace(log);
    for (int i = 0; i < 20000; ++i)
        Receive(log, i, L"T1ABCDEF081122334455667788\r");
}

class CaptureFileTest : public ::testing::Test
{
protected:
    ExportScratchDir scratch;
};

// Every way the trace is written whole: Save and each export.
const CaptureFormat kAllFormats[] = {CaptureFormat::kTraceFile, CaptureFormat::kCandumpLog, CaptureFormat::kVectorAsc,
                                     CaptureFormat::kPcapng, CaptureFormat::kBatchFile};

TEST_F(CaptureFileTest, AFailedSaveKeepsTheExistingFileAndLeavesNothingBehind)
{
    TraceLog log;
    BuildLargeTrace(log);
    const std::string folder = scratch / "";
    for (const CaptureFormat format : kAllFormats) {
        SCOPED_TRACE(TraceFormatInfo(format).name);
        const std::string path = scratch / "kept.out";
        const std::string before = "the capture of yesterday\n";
        std::ofstream(path, std::ios::binary) << before;

        TraceExportResult result;
        {
            FileSizeLimit full(64 * 1024);
            EXPECT_FALSE(ExportTrace(log, format, path, SampleStart(), result));
        }
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_EQ(ReadFileBytes(path), before) << "the old file is neither replaced nor cut";
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"kept.out"}) << "no partial file is left";
    }

    // Save itself, reporting the reason.
    const std::string path = scratch / "kept.txt";
    std::ofstream(path, std::ios::binary) << "old";
    Status saved;
    {
        FileSizeLimit full(64 * 1024);
        saved = SaveTraceFile(log, path);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.Reason(), std::strerror(EFBIG));
    EXPECT_EQ(ReadFileBytes(path), "old");
}

TEST_F(CaptureFileTest, ASaveReplacesTheFileWholeWithItsModeAndThroughALink)
{
    TraceLog log;
    BuildSampleTrace(log);
    const std::string target = scratch / "real.txt";
    const std::string link = scratch / "link.txt";
    std::ofstream(target) << "old contents, longer than nothing";
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink(target, link);

    const Status done = SaveTraceFile(log, link);
    ASSERT_TRUE(done) << done.Reason();
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link survives";
    struct stat info
    {
    };
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the replaced file keeps its mode";
    const std::string saved = ReadFileBytes(target);
    EXPECT_EQ(saved.find("old contents"), std::string::npos);
    EXPECT_NE(saved.find("Connected to KestrelBus,FW0102"), std::string::npos);
    EXPECT_EQ(FolderEntries(scratch / ""), (std::vector<std::string>{"link.txt", "real.txt"}));

    // A new file gets the mode a plain create would give it.
    const mode_t mask = umask(022);
    const std::string fresh = scratch / "fresh.log";
    TraceExportResult result;
    ASSERT_TRUE(ExportTrace(log, CaptureFormat::kCandumpLog, fresh, SampleStart(), result)) << result.error;
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Rows arrive in pieces, the recorder writes what is final after each: the file is the export of the
// whole trace, byte for byte.
TEST_F(CaptureFileTest, ARecordingHoldsTheSameBytesAsTheExportOfTheWholeTrace)
{
    for (const CaptureFormat format : kAllFormats) {
        SCOPED_TRACE(TraceFormatInfo(format).name);
        TraceLog live;
        const std::string recorded = scratch / "recorded";
        TraceRecorder recorder(format, recorded, BufferedFile::Mode::kStream, SampleStart());
        ASSERT_TRUE(recorder.IsOpen()) << recorder.Error();

        // The sample again, with the recorder writing every row but the last after each step.
        TraceLog whole;
        BuildSampleTrace(whole);
        live.AddLinkStateRow(LinkState{true, false, "0102", ""});
        const auto step = [&] {
            recorder.Append(live, live.RowCount() - 1);
            ASSERT_TRUE(recorder.Flush());
        };
        step();
        SendLine(live, L"t1230");
        step();
        SendLine(live, L"t1232AABB", 1234);
        step();
        SendLine(live, L"F", 1235);
        std::wstring answer = L"F0A\r";
        live.ParseIntoTrace(answer, TraceDirection::kIncoming);
        step();
        Receive(live, 1240, L"R1ABCDEF04\r");
        Receive(live, -5, L"T0000000181122334455667788\r");
        step();
        SendLine(live, L"r7FF0");
        Receive(live, 2147483647, L"t4560\r");
        step();
        Receive(live, 7, L"t1ab1cd\rt12\r");
        SendLine(live, L"T1FFFFFFF0", 8);
        step();
        live.AddLinkStateRow(LinkState{});
        recorder.Append(live, live.RowCount());
        ASSERT_TRUE(recorder.Finish()) << recorder.Error();

        // The trace file keeps the recording's fixed widths here: an Id cell of the sample holds a CR
        // and a TAB follows it, so its rows cannot be told apart again (the next test pads a clean
        // one as a save does).
        const std::string exported = scratch / "exported";
        if (format == CaptureFormat::kTraceFile) {
            TraceRecorder save(format, exported, BufferedFile::Mode::kReplace, SampleStart());
            save.Append(whole, whole.RowCount());
            ASSERT_TRUE(save.Finish());
        } else {
            TraceExportResult result;
            ASSERT_TRUE(ExportTrace(whole, format, exported, SampleStart(), result)) << result.error;
            EXPECT_EQ(recorder.Exported(), result.exported);
            EXPECT_EQ(recorder.Skipped(), result.skipped);
        }
        EXPECT_EQ(ReadFileBytes(recorded), ReadFileBytes(exported));
    }
}

// A finished trace file recording gets the padding a save gives, the widest cell of each column, as
// long as every line is five cells.
TEST_F(CaptureFileTest, AFinishedTraceFileRecordingIsPaddedAsASaveIs)
{
    TraceLog log;
    log.AddLinkStateRow(LinkState{true, false, "0102", ""});
    SendLine(log, L"t1232AABB", 1234);
    Receive(log, 123456789, L"T1ABCDEF081122334455667788\r");
    Receive(log, 7, L"t1ab1cd\r");
    log.AddStatusRow("3 frames lost");
    const std::string recorded = scratch / "recorded.txt";
    TraceRecorder recorder(CaptureFormat::kTraceFile, recorded, BufferedFile::Mode::kStream, SampleStart());
    recorder.Append(log, log.RowCount());
    ASSERT_TRUE(recorder.Finish()) << recorder.Error();
    const std::string saved = scratch / "saved.txt";
    const Status done = SaveTraceFile(log, saved);
    ASSERT_TRUE(done) << done.Reason();
    EXPECT_EQ(ReadFileBytes(recorded), ReadFileBytes(saved));
    EXPECT_EQ(FolderEntries(scratch / ""), (std::vector<std::string>{"recorded.txt", "saved.txt"}));

    // A TAB inside a cell makes the rows ambiguous: the file is left as recorded.
    const std::string odd = scratch / "odd.txt";
    const std::string bytes = "5       \tIN\t123     \t2\tAA\tBB\r";
    std::ofstream(odd, std::ios::binary) << bytes;
    EXPECT_FALSE(RepadTraceFile(odd, TraceFileWidths{}));
    EXPECT_EQ(ReadFileBytes(odd), bytes);
}

TEST_F(CaptureFileTest, ARecordingOnAFullDiskStaysWholeUpToItsLastCompleteRow)
{
    const std::string path = scratch / "full.log";
    TraceRecorder recorder(CaptureFormat::kCandumpLog, path, BufferedFile::Mode::kStream, SampleStart());
    TraceLog log;
    {
        FileSizeLimit full(100 * 1024);
        for (int i = 0; i < 4000 && !recorder.Failed(); ++i) {
            Receive(log, i, L"T1ABCDEF081122334455667788\r");
            recorder.Append(log, log.RowCount());
            if (i % 50 == 0)
                recorder.Flush();
        }
        EXPECT_FALSE(recorder.Finish());
    }
    EXPECT_NE(recorder.Error().find(std::strerror(EFBIG)), std::string::npos) << recorder.Error();
    const std::string kept = ReadFileBytes(path);
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 100u * 1024);
    EXPECT_EQ(kept.back(), '\n') << "no row is cut";
    const std::string row = "can0 1ABCDEF0#1122334455667788 R\n";
    size_t rows = 0;
    for (size_t at = kept.find(row); at != std::string::npos; at = kept.find(row, at + 1))
        ++rows;
    EXPECT_EQ(rows * (std::string("(0000000000.000000) ").size() + row.size()), kept.size())
        << "every line is a whole row";
}

TEST_F(CaptureFileTest, AStreamOpenedButGivenUpLeavesAnExistingFileAndRemovesANewOne)
{
    const std::string existing = scratch / "existing.log";
    std::ofstream(existing) << "keep me";
    const std::string fresh = scratch / "fresh.log";
    {
        BufferedFile a(existing, BufferedFile::Mode::kStream);
        BufferedFile b(fresh, BufferedFile::Mode::kStream);
        ASSERT_TRUE(a.IsOpen());
        ASSERT_TRUE(b.IsOpen());
        a.Buffer() += "half";
        a.Discard();
        b.Discard();
    }
    EXPECT_EQ(ReadFileBytes(existing), "keep me");
    EXPECT_FALSE(std::filesystem::exists(fresh));

    // Once flushed, the stream owns the file: the old contents go.
    {
        BufferedFile a(existing, BufferedFile::Mode::kStream);
        a.Buffer() += "new";
        EXPECT_EQ(a.Finish(), 0);
    }
    EXPECT_EQ(ReadFileBytes(existing), "new");
}

// Which rows a recording may write: not the last while it may still change, not a sent frame's row
// while its stamp is on the way.
TEST_F(CaptureFileTest, FinalRowsWaitForTheLastRowToSettleAndForASentFramesStamp)
{
    TraceLog log;
    FinalRows final;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(final.End(log, t0), 0u);

    Receive(log, 1, L"t1230\r");
    Receive(log, 2, L"t1240\r");
    EXPECT_EQ(final.End(log, t0), 1u) << "the last row may still change";
    EXPECT_EQ(final.End(log, t0 + 100ms), 1u);
    EXPECT_EQ(final.End(log, t0 + TraceRecorder::kFlushInterval), 2u) << "a quiet bus still gets its last frame";

    // A stamp opened a row for a frame still to come: never final on its own.
    log.StampTraceRow(3, 1);
    EXPECT_EQ(final.End(log, t0 + 1s), 2u);
    EXPECT_EQ(final.End(log, t0 + 5s), 2u);
    log.AppendTraceText(L"t1250\r");

    // A sent frame waits for its stamp while later rows arrive, but not for ever.
    SendLine(log, L"t1260");
    const size_t sent = log.RowCount() - 1;
    Receive(log, 4, L"t1270\r");
    Receive(log, 5, L"t1280\r");
    const Clock::time_point t1 = t0 + 10s;
    EXPECT_EQ(final.End(log, t1), sent);
    log.StampTraceRow(6, 0);
    EXPECT_EQ(final.End(log, t1), log.RowCount() - 1);

    SendLine(log, L"t1290");
    Receive(log, 7, L"t12A0\r");
    EXPECT_EQ(final.End(log, t1 + 1s), log.RowCount() - 2);
    EXPECT_EQ(final.End(log, t1 + 1s + FinalRows::kStampGrace), log.RowCount())
        << "a send that never got its stamp does not hold the recording";
}

} // namespace

// Hostile batch files on the built-in simulated bridge, through the real worker in LoopBack mode: a
// file of a million lines, and a file of random bytes. They load, their lines run, what does not parse
// is reported line by line, and nothing crashes or hangs.

#include "FaultHost.h"
#include "command/CommandLine.h"
#include "command/NumberText.h"
#include "device/BatchLines.h"
#include "device/BridgeLibrary.h"
#include "device/ConnectError.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "device/sim/SimBackend.h"
#include "serial/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

class BatchFaultTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterSimulatedBridge(); // as the programs do at start
        SetBridgeBackend(nullptr);
        ShutdownBridge();
        host = std::make_unique<FaultHost>();
        worker = std::make_unique<LinkWorker>(*host);
        const std::string port = kSimulatedPortName;
        open.link = {std::wstring(port.begin(), port.end()), L"125K", L"LoopBack", {}};
        m_path = testing::TempDir() + "kestrel_fault_batch_" + std::to_string(getpid()) + ".txt";
    }

    void TearDown() override
    {
        worker.reset();
        host.reset();
        std::remove(m_path.c_str());
    }

    void WriteFile(const std::string& bytes) const
    {
        std::ofstream out(m_path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    void Connect()
    {
        worker->PostOpen(open);
        ASSERT_TRUE(host->WaitForStates(false, 1));
        ASSERT_TRUE(worker->Connected());
    }

    // Start with the batch box ticked and these lines loaded; waits until the loop ends.
    // `from`: the line the loop starts at, as where an earlier loop of the same lines ended.
    void RunBatch(const std::vector<std::wstring>& lines, std::chrono::seconds bound = 20s, int from = 0)
    {
        host->settings.batch = true;
        SendJob job = MakeSendJob(host->settings, {}, lines);
        job.batchPos = from;
        job.firstLine = NextBatchLine(job.batchLines, job.batchWrap, job.batchPos, false);
        const int before = host->BusyStates();
        worker->PostSend(std::move(job));
        ASSERT_TRUE(host->WaitForStates(true, before + 2, bound)) << "the loop did not end";
    }

    Watchdog watchdog{90s, "fault test"};
    std::unique_ptr<FaultHost> host;
    std::unique_ptr<LinkWorker> worker;
    OpenRequest open;
    std::string m_path;
};

// A line of each frame kind, identifiers and data changing from line to line.
std::string LineFor(size_t i)
{
    char line[40];
    const auto id = static_cast<unsigned>(i * 2654435761u);
    const unsigned length = static_cast<unsigned>(i % 9);
    int n = 0;
    switch (i % 4) {
    case 0:
        n = std::snprintf(line, sizeof line, "t%03X%u", id & 0x7FF, length);
        break;
    case 1:
        n = std::snprintf(line, sizeof line, "T%08X%u", id & 0x1FFFFFFF, length);
        break;
    case 2:
        return (std::snprintf(line, sizeof line, "r%03X%u", id & 0x7FF, length), line);
    default:
        return (std::snprintf(line, sizeof line, "R%08X%u", id & 0x1FFFFFFF, length), line);
    }
    std::string text(line, static_cast<size_t>(n));
    for (unsigned b = 0; b < length; ++b) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", (id >> b) & 0xFF);
        text += byte;
    }
    return text;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

TEST_F(BatchFaultTest, MillionLineFileLoadsAndItsFirstLinesRun)
{
    constexpr size_t kLines = 1'000'000;
    constexpr size_t kRun = 10'000;
    std::string bytes;
    bytes.reserve(kLines * 24);
    for (size_t i = 0; i < kLines; ++i)
        bytes += LineFor(i) + (i % 3 == 0 ? "\r\n" : "\n");
    WriteFile(bytes);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::wstring> lines;
    ASSERT_TRUE(LoadBatchFile(m_path, lines));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "loading is bounded (generously)";
    ASSERT_EQ(lines.size(), kLines);
    EXPECT_EQ(lines.back(), Widen(LineFor(kLines - 1)));

    Connect();
    host->settings.framesPerCycle = kRun;
    host->settings.sendTimes = 1;
    RunBatch(lines, 60s);
    const std::vector<std::wstring> parsed = host->Parsed();
    ASSERT_EQ(parsed.size(), kRun);
    for (size_t i = 0; i < kRun; ++i)
        ASSERT_EQ(parsed[i], Widen(LineFor(i))) << "line " << i;
    EXPECT_TRUE(host->Messages().empty());

    // The link row, then each line's OUT row and its looped-back IN row with the same fields.
    host->WithTrace([&](const TraceLog& log) {
        ASSERT_EQ(log.RowCount(), 1 + 2 * kRun);
        for (size_t i = 0; i < kRun; ++i) {
            const size_t out = 1 + 2 * i;
            ASSERT_EQ(log.Cell(out, TraceLog::kColType), "OUT") << i;
            ASSERT_EQ(log.Cell(out + 1, TraceLog::kColType), "IN") << i;
            for (const int column : {TraceLog::kColId, TraceLog::kColDlc, TraceLog::kColData})
                ASSERT_EQ(log.Cell(out + 1, column), log.Cell(out, column)) << "line " << i << " column " << column;
        }
        EXPECT_EQ(log.Cell(2 * kRun, TraceLog::kColId) + log.Cell(2 * kRun, TraceLog::kColDlc) +
                      log.Cell(2 * kRun, TraceLog::kColData),
                  LineFor(kRun - 1).substr(1));
    });
}

TEST_F(BatchFaultTest, BinaryFileLoadsAndEveryLineRuns)
{
    std::mt19937 random(11);
    std::string bytes(64 * 1024, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    WriteFile(bytes);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(LoadBatchFile(m_path, lines));
    ASSERT_GT(lines.size(), 100u);
    size_t unparsable = 0;
    for (std::wstring line : lines) {
        ParsedLine frame;
        unparsable += ParseFrameText(line, true, false, frame) ? 0 : 1;
    }
    ASSERT_GT(unparsable, 0u);
    ASSERT_LT(unparsable, lines.size()) << "some lines parse and reach the bridge";

    Connect();
    host->settings.framesPerCycle = static_cast<int>(lines.size());
    host->settings.sendTimes = 1;
    // A line that fails ends the loop; Start again goes on from the next line, until all have run.
    size_t starts = 0;
    while (host->Parsed().size() < lines.size()) {
        RunBatch(lines, 20s, static_cast<int>(host->Parsed().size()));
        ASSERT_LE(++starts, lines.size());
    }
    EXPECT_EQ(host->Parsed(), lines) << "every line was handed over once, in order";
    const std::vector<std::wstring> messages = host->Messages();
    EXPECT_EQ(static_cast<size_t>(host->CountMessages(kMsgParseCommandLine)), unparsable)
        << "one message for each line that does not parse";
    // A line that reads as a CAN FD frame is refused by the classic simulated bridge, by name.
    const std::wstring classic = ClassicLinkText(WidenBytes(kSimulatedPortName));
    for (const std::wstring& message : messages)
        EXPECT_TRUE(message == kMsgParseCommandLine || message == kMsgExecuteFailed || message == classic)
            << std::string(message.begin(), message.end());
    EXPECT_TRUE(worker->Connected()) << "the link survives";
}

} // namespace

// kestrelbus-cli keeps its captures whatever ends the run: the --save and --export files are written
// as the run goes and are complete after a signal, a closed or full stdout and a lost device; a kill
// -9 loses only the last moments; a path that cannot be created costs nothing, before anything is
// sent.

#include "CliProcess.h"
#include "SimProcess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every output of a run, in a folder of the test's own.
class CaptureFiles
{
public:
    CaptureFiles()
    {
        m_dir = testing::TempDir() + "kestrel_capture_" + std::to_string(getpid()) + "_" + std::to_string(s_n++);
        std::filesystem::create_directories(m_dir);
    }
    ~CaptureFiles()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    // --save and one --export of each format.
    std::vector<std::string> Args() const
    {
        return {"--save",   Path("t.txt"), "--export", Path("t.log"),
                "--export", Path("t.asc"), "--export", Path("t.pcapng")};
    }

    // Each file holds whole rows only, and the formats with an ending have it when `ended`.
    void ExpectComplete(bool ended, size_t minFrames) const
    {
        const std::string trace = ReadFile(Path("t.txt"));
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), '\r');
        if (ended) {
            EXPECT_TRUE(trace.ends_with("\tDisconnected\r")) << "the trace ends with the disconnect";
        }

        const std::string log = ReadFile(Path("t.log"));
        size_t frames = 0;
        for (const std::string& line : Lines(log)) {
            EXPECT_TRUE(line.starts_with("(") && (line.ends_with(" T") || line.ends_with(" R"))) << line;
            ++frames;
        }
        EXPECT_TRUE(log.empty() || log.back() == '\n');
        EXPECT_GE(frames, minFrames);

        const std::string asc = ReadFile(Path("t.asc"));
        EXPECT_TRUE(asc.starts_with("date ")) << asc.substr(0, 40);
        if (ended) {
            EXPECT_TRUE(asc.ends_with("End TriggerBlock\n"));
        }

        // pcapng: the blocks' lengths chain exactly to the end of the file.
        const std::string pcap = ReadFile(Path("t.pcapng"));
        size_t at = 0;
        size_t packets = 0;
        while (at + 12 <= pcap.size()) {
            uint32_t type = 0;
            uint32_t length = 0;
            std::memcpy(&type, pcap.data() + at, 4);
            std::memcpy(&length, pcap.data() + at + 4, 4);
            ASSERT_GE(length, 12u);
            ASSERT_LE(at + length, pcap.size()) << "a cut block";
            packets += type == 6 ? 1 : 0;
            at += length;
        }
        EXPECT_EQ(at, pcap.size());
        EXPECT_EQ(packets, frames) << "the same frames as the candump log";
    }

private:
    static inline int s_n = 0;
    std::string m_dir;
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kEndlessLoopBack = {"--mode",  "LoopBack", "--line",     "t1232AABB",
                                                   "--times", "-1",       "--interval", "5"};

// Waits (generously) until the file has at least `bytes`.
bool WaitForBytes(const std::string& path, size_t bytes)
{
    const auto until = Clock::now() + 20s;
    while (ReadFile(path).size() < bytes && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return ReadFile(path).size() >= bytes;
}

class CliCaptureTest : public testing::Test
{
protected:
    Watchdog m_watchdog{120s, "CLI capture test"};
    CaptureFiles files;
};

class CliCaptureSignalTest : public CliCaptureTest, public testing::WithParamInterface<int>
{
};

TEST_P(CliCaptureSignalTest, EveryFileIsWrittenAsTheRunGoesAndCompleteAfterTheSignal)
{
    CliProcess cli(Joined(kEndlessLoopBack, files.Args()));
    // Rows reach the disk while the run goes on, long before it ends.
    ASSERT_TRUE(WaitForBytes(files.Path("t.log"), 200)) << cli.Err();
    cli.Signal(GetParam());
    EXPECT_EQ(cli.Wait(30s), 0) << cli.Err();
    files.ExpectComplete(true, 4);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliCaptureSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(CliCaptureTest, AKillLosesOnlyTheLastMomentsAndNoRowIsCut)
{
    const auto started = Clock::now();
    CliProcess cli(Joined(kEndlessLoopBack, files.Args()));
    ASSERT_TRUE(WaitForBytes(files.Path("t.log"), 200)) << cli.Err();
    std::this_thread::sleep_for(1500ms);
    const auto killed = Clock::now();
    cli.Signal(SIGKILL);
    cli.Wait(30s);
    files.ExpectComplete(false, 4);

    // The last frame on disk is from the last moments before the kill (the link opened after the
    // start, so this bound is loose; a capture kept in memory until the end would have none).
    const std::vector<std::string> lines = Lines(ReadFile(files.Path("t.log")));
    ASSERT_FALSE(lines.empty());
    const double lastSeconds = std::stod(lines.back().substr(1));
    const double ranSeconds = std::chrono::duration<double>(killed - started).count();
    EXPECT_GT(lastSeconds, ranSeconds - 1.0) << lines.back();
}

// The reader of stdout goes away (| head -1): the run ends with a message, every file complete.
TEST_F(CliCaptureTest, AClosedStdoutEndsTheRunWithAMessageAndEveryFileComplete)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string err = files.Path("stderr");
    std::vector<std::string> args = Joined(Joined({KESTREL_CLI_PATH}, kEndlessLoopBack), files.Args());
    args.push_back("--print");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errFd, 2);
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(out[1]);
    char first[64];
    ASSERT_GT(read(out[0], first, sizeof first), 0);
    close(out[0]);

    int raw = 0;
    const auto until = Clock::now() + 30s;
    while (waitpid(pid, &raw, WNOHANG) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(ReadFile(err).find("cannot write to stdout: Broken pipe"), std::string::npos) << ReadFile(err);
    files.ExpectComplete(true, 1);
}

TEST_F(CliCaptureTest, AFullStdoutIsAMessageAndTheFilesAreStillComplete)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    const pid_t pid = fork();
    if (pid == 0) {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<std::string> args = Joined(
            {KESTREL_CLI_PATH, "--mode", "LoopBack", "--line", "t1230", "--times", "3", "--print"}, files.Args());
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << "a print that went nowhere is no success";
    files.ExpectComplete(true, 6);
}

TEST_F(CliCaptureTest, AFileThatCannotBeCreatedEndsTheRunBeforeAnythingIsSentAndKeepsTheOthers)
{
    const std::string simLog = files.Path("sim.log");
    SimProcess sim({"--log", simLog});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    std::ofstream(files.Path("t.txt")) << "yesterday's capture";

    const auto started = Clock::now();
    const Finished run =
        RunToEnd({"--port", sim.Path(), "--line", "t1230", "--times", "-1", "--save", files.Path("t.txt"), "--export",
                  files.Path("new.log"), "--export", files.Path("missing/t.asc")});
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(Clock::now() - started, 10s) << "at once, not after a capture";
    EXPECT_NE(run.err.find(files.Path("missing/t.asc")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(files.Path("t.txt")), "yesterday's capture");
    EXPECT_FALSE(std::filesystem::exists(files.Path("new.log"))) << "nothing is left behind";
    EXPECT_EQ(ReadFile(simLog), "") << "the bridge was never opened";
}

TEST_F(CliCaptureTest, TheDeviceGoingAwayWhileReceivingIsAMessageAndExitOne)
{
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{});
    ASSERT_TRUE(sim->Started()) << sim->Error();
    CliProcess cli({"--port", sim->Path(), "--mode", "Normal", "--line", "F", "--receive", "600000", "--save",
                    files.Path("t.txt"), "--export", files.Path("t.log")});
    // The simulated nodes' frames reach the disk: the link is up and receiving.
    ASSERT_TRUE(WaitForBytes(files.Path("t.log"), 100)) << cli.Err();
    sim->Stop(SIGKILL);
    const std::optional<int> status = cli.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still receiving from a device that is gone";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(cli.Err().find("The device went away."), std::string::npos) << cli.Err();
    const std::string trace = ReadFile(files.Path("t.txt"));
    EXPECT_NE(trace.find("The device went away"), std::string::npos);
    EXPECT_TRUE(trace.ends_with("\r"));
}

// A host that falls behind a busy bus (a test hook makes every batch late) with a small backlog bound:
// what does not fit is dropped, but never in silence. The run says how many frames it lost and ends
// with exit 1, and the capture plus that count is exactly what the simulator put on the line.
struct SlowHostCase
{
    const char* name;
    const char* slowMs;
    const char* backlogBytes;
    bool loses;
};

class CliSlowHostTest : public CliCaptureTest, public testing::WithParamInterface<SlowHostCase>
{
};

TEST_P(CliSlowHostTest, CapturedPlusSaidLostIsWhatTheSimulatorSent)
{
    SimProcess sim({"--rate", "3000"}, SimStderr::Capture);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const SlowHostCase& c = GetParam();
    CliProcess cli(
        {"--port", sim.Path(), "--mode", "Normal", "--line", "F", "--receive", "1500", "--export", files.Path("t.log")},
        {"env", std::string("KESTRELBUS_TEST_SLOW_HOST_MS=") + c.slowMs,
         std::string("KESTRELBUS_TEST_BACKLOG_BYTES=") + c.backlogBytes});
    const std::optional<int> status = cli.Wait(60s);
    ASSERT_TRUE(status.has_value());
    sim.Stop();

    unsigned long long sent = 0, dropped = 0, discarded = 0;
    const size_t at = sim.Stderr().find("kestrelbus-sim: ");
    ASSERT_NE(at, std::string::npos) << sim.Stderr();
    ASSERT_EQ(std::sscanf(sim.Stderr().c_str() + at, "kestrelbus-sim: %llu frames sent, %llu dropped, %llu", &sent,
                          &dropped, &discarded),
              3)
        << sim.Stderr();
    unsigned long long lost = 0;
    const std::string err = cli.Err();
    if (const size_t said = err.find("kestrelbus-cli: "); said != std::string::npos)
        std::sscanf(err.c_str() + said, "kestrelbus-cli: %llu frame", &lost);
    const size_t captured = Lines(ReadFile(files.Path("t.log"))).size();

    EXPECT_GT(sent, 1000u);
    EXPECT_EQ(dropped, 0u) << "the host kept reading the line";
    EXPECT_EQ(captured + lost, sent) << "captured " << captured << ", said lost " << lost << "; " << err;
    if (c.loses) {
        EXPECT_GT(lost, 0u);
        EXPECT_EQ(*status, 1) << err;
    } else {
        EXPECT_EQ(lost, 0u) << err;
        EXPECT_EQ(*status, 0) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, CliSlowHostTest,
                         testing::Values(SlowHostCase{"LateBatchesRoomyBacklog", "100", "67108864", false},
                                         SlowHostCase{"LateBatchesTinyBacklog", "100", "20000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A capture read from a FIFO whose writer stays open, silent or sending endless lines that hold no
// frame: SIGINT, SIGTERM or SIGHUP still end --open and --replay at once, the outputs complete.
struct FifoCase
{
    const char* name;
    bool replay;
    bool endless; // the writer keeps sending blank lines; otherwise it sends nothing
    int signal;
};

class CliFifoTest : public CliCaptureTest, public testing::WithParamInterface<FifoCase>
{
};

TEST_P(CliFifoTest, ASignalEndsTheReadAtOnce)
{
    const FifoCase& c = GetParam();
    const std::string fifo = files.Path("live.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer end, held by the test all along; first a frame, so the read is under way.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string first = "(100.000000) can0 123#11\n";
    ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::atomic<bool> writing{c.endless};
    std::thread feeder([&] {
        const std::string blanks(512, '\n');
        while (writing.load())
            if (::write(writer, blanks.data(), blanks.size()) < 0)
                std::this_thread::sleep_for(1ms); // the FIFO is full: the reader is slower
    });
    std::vector<std::string> args{c.replay ? "--replay" : "--open", fifo, "--export", files.Path("out.log")};
    if (c.replay)
        args.insert(args.begin(), {"--mode", "LoopBack"});
    CliProcess cli(args);
    std::this_thread::sleep_for(500ms);
    const auto signalled = Clock::now();
    cli.Signal(c.signal);
    const std::optional<int> status = cli.Wait(20s);
    writing = false;
    feeder.join();
    ::close(writer);
    ASSERT_TRUE(status.has_value()) << "still reading after the signal";
    EXPECT_LT(Clock::now() - signalled, 5s);
    EXPECT_EQ(*status, 0) << cli.Err();
    // The frame read before the signal is kept (a replay's also as its LoopBack echo).
    EXPECT_EQ(Lines(ReadFile(files.Path("out.log"))).size(), c.replay ? 2u : 1u) << cli.Err();
}

INSTANTIATE_TEST_SUITE_P(Reads, CliFifoTest,
                         testing::Values(FifoCase{"OpenSilentWriterSigint", false, false, SIGINT},
                                         FifoCase{"OpenEndlessLinesSigterm", false, true, SIGTERM},
                                         FifoCase{"ReplaySilentWriterSighup", true, false, SIGHUP},
                                         FifoCase{"ReplayEndlessLinesSigint", true, true, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

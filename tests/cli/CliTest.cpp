// kestrelbus-cli end to end against the built-in simulated bridge.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct CliRun
{
    int status = -1;
    std::string out;
    std::string err;
};

CliRun RunCli(const std::string& args)
{
    const std::string errFile = "/tmp/kestrel_cli_err_" + std::to_string(getpid());
    const std::string command = std::string(KESTREL_CLI_PATH) + " " + args + " 2>" + errFile;
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        run.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile, std::ios::binary);
    std::stringstream ss;
    ss << err.rdbuf();
    run.err = ss.str();
    std::remove(errFile.c_str());
    return run;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

// The rows without their time cell, which depends on the clock.
std::vector<std::string> RowsWithoutTime(const std::string& text)
{
    std::vector<std::string> rows;
    for (const auto& line : Lines(text))
        rows.push_back(line.substr(line.find('\t') + 1));
    return rows;
}

TEST(Cli, LoopBackShowsTheSentRowAndTheEcho)
{
    const CliRun run = RunCli("--mode LoopBack --line t1232AABB --print");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(RowsWithoutTime(run.out),
              (std::vector<std::string>{"\t\t\tConnected to KestrelBus,FW0102", "OUT\t123\t2\tAABB", "IN\t123\t2\tAABB",
                                        "\t\t\tDisconnected"}));
}

TEST(Cli, IdIncrementCountsUp)
{
    const CliRun run = RunCli("--mode LoopBack --line t7FE1AA --times 3 --id-inc --print");
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = RowsWithoutTime(run.out);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[1], "OUT\t7FE\t1\tAA");
    EXPECT_EQ(rows[3], "OUT\t7FF\t1\tAA");
    EXPECT_EQ(rows[5], "OUT\t000\t1\tAA");
    EXPECT_EQ(rows[6], "IN\t000\t1\tAA");
}

TEST(Cli, SaveWritesTheTraceFileExactly)
{
    const std::string path = "/tmp/kestrel_cli_save_" + std::to_string(getpid()) + ".txt";
    const CliRun run = RunCli("--mode LoopBack --line F --save " + path);
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path.c_str());
    // No time stamps here (F is not a frame), so every Time cell is empty and needs no padding; the
    // status answer keeps its own CR before the line's CR.
    EXPECT_EQ(ss.str(), "\t\t\t\tConnected to KestrelBus,FW0102\r"
                        "\tOUT\t\t\t\r"
                        "\tIN\t\t\t00\r\r"
                        "\t\t\t\tDisconnected\r");
}

// The format follows the extension; each export is written after the run, beside --save.
TEST(Cli, ExportWritesEachFileInItsExtensionsFormat)
{
    const std::string base = "/tmp/kestrel_cli_export_" + std::to_string(getpid());
    const CliRun run = RunCli("--mode LoopBack --line t1232AABB --export " + base + ".txt --export " + base + ".log");
    EXPECT_EQ(run.status, 0) << run.err;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::remove(path.c_str());
        return ss.str();
    };
    // The sent frame and its loop-back echo; the status rows are not frames.
    EXPECT_EQ(read(base + ".txt"), "t1232AABB\nt1232AABB\n");
    const auto log = Lines(read(base + ".log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].substr(19), " can0 123#AABB T");
    EXPECT_EQ(log[1].substr(19), " can0 123#AABB R");
}

TEST(Cli, ExportThatCannotBeWrittenSaysWhereAndWhy)
{
    const CliRun run = RunCli("--mode LoopBack --line t1230 --export /nonexistent-kestrel-folder/trace.pcapng");
    // Found before the bridge is opened, so nothing is sent: a usage error.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kestrelbus-cli: cannot create /nonexistent-kestrel-folder/trace.pcapng: " +
                           std::string(std::strerror(ENOENT)) + "\n");
}

TEST(Cli, MessagesGoToStderrAndSetTheExitStatus)
{
    const CliRun parse = RunCli("--line x123");
    EXPECT_EQ(parse.status, 1);
    EXPECT_EQ(parse.err, "kestrelbus-cli: Error to parse command line\n");

    const CliRun listen = RunCli("--mode Listen --line t1230");
    EXPECT_EQ(listen.status, 1);
    EXPECT_EQ(listen.err, "kestrelbus-cli: Execute failed\n");
}

// A classic link refuses an FD line by name, sends nothing in its place, and the run ends on it.
TEST(Cli, AClassicLinkRefusesAnFdLineByName)
{
    const CliRun run = RunCli("--mode LoopBack --line b1232AABB --times 3 --print");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kestrelbus-cli: Simulated bridge is a classic CAN link: it cannot send CAN FD frames (d, D, b, B).\n");
    EXPECT_EQ(RowsWithoutTime(run.out), (std::vector<std::string>{"\t\t\tConnected to KestrelBus,FW0102",
                                                                  "OUT FD BRS\t123\t2\tAABB", "\t\t\tDisconnected"}));
}

// A replay onto a classic link sends its classic frames and counts the FD ones, never made classic.
TEST(Cli, AReplayOntoAClassicLinkCountsTheFdFramesItDidNotSend)
{
    const std::string path = testing::TempDir() + "kestrel_cli_fd_replay_" + std::to_string(getpid()) + ".log";
    std::ofstream(path, std::ios::binary) << "(1.000000) can0 123##1AABB\n"
                                             "(1.001000) can0 321#01\n"
                                             "(1.002000) can0 18DAF110##0000102030405060708090A0B\n";
    const CliRun run = RunCli("--mode LoopBack --replay " + path + " --speed 0 --print");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kestrelbus-cli: 2 CAN FD frames not sent: Simulated bridge is a classic CAN link.\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("replayed 1 frame of"), std::string::npos) << run.err;
    EXPECT_EQ(RowsWithoutTime(run.out),
              (std::vector<std::string>{"\t\t\tConnected to KestrelBus,FW0102", "OUT\t321\t1\t01", "IN\t321\t1\t01",
                                        "\t\t\tDisconnected"}));
}

TEST(Cli, BadArgumentsAndFailedConnectsExitWithTwo)
{
    EXPECT_EQ(RunCli("--line t1230 --frames 0").status, 2);
    EXPECT_EQ(RunCli("--bitrate 42K --line t1230").status, 2);
    EXPECT_EQ(RunCli("").status, 2);
    EXPECT_EQ(RunCli("--batch /nonexistent/file.txt").status, 2);
    EXPECT_EQ(RunCli("--line t1230 --export trace.pcap").status, 2);
    const CliRun noPort = RunCli("--port /dev/does-not-exist --line t1230");
    EXPECT_EQ(noPort.status, 2);
    EXPECT_EQ(noPort.err,
              "kestrelbus-cli: Cannot connect to /dev/does-not-exist: no such device. Is the bridge plugged in?\n");
}

TEST(Cli, BatchFileRunsItsLines)
{
    const std::string path = "/tmp/kestrel_cli_batch_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "t1232AABB\n\nT123456781FF\r\n";
    }
    const CliRun run = RunCli("--mode LoopBack --batch " + path + " --frames 2 --print");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = RowsWithoutTime(run.out);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1], "OUT\t123\t2\tAABB");
    EXPECT_EQ(rows[3], "OUT\t12345678\t1\tFF");
    EXPECT_EQ(rows[4], "IN\t12345678\t1\tFF");
}

TEST(Cli, NormalModeReceivesTheSimulatedNodes)
{
    const CliRun run = RunCli("--line F --receive 400 --print");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\tIN\t123\t8\t"), std::string::npos);
}

TEST(Cli, AcceptanceFilterKeepsOnlyMatchingFrames)
{
    // Mask 7FF and code 321 on standard identifiers: only the 0x321 node passes.
    const CliRun run = RunCli("--mask 7FF --code 321 --line F --receive 1200 --print");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("\tIN\t123\t"), std::string::npos);
    EXPECT_NE(run.out.find("\tIN\t321\t2\t"), std::string::npos);
}

// --stats splits the output at its header: the trace rows before it, the table, an empty line, the
// strip's "name TAB value" lines.
struct Stats
{
    std::vector<std::string> before;
    std::vector<std::vector<std::string>> table; // header first
    std::vector<std::pair<std::string, std::string>> strip;
};

std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    return cells;
}

Stats ReadStats(const std::string& out)
{
    Stats stats;
    int part = 0;
    for (const std::string& line : Lines(out)) {
        if (part == 0 && line.rfind("Id\tType\t", 0) == 0)
            part = 1;
        if (part == 1 && line.empty()) {
            part = 2;
            continue;
        }
        if (part == 0)
            stats.before.push_back(line);
        else if (part == 1)
            stats.table.push_back(Cells(line));
        else if (const auto cells = Cells(line); cells.size() == 2)
            stats.strip.emplace_back(cells[0], cells[1]);
    }
    return stats;
}

TEST(Cli, StatsFollowThePrintedRowsWithOneLinePerIdentifierKindAndDirection)
{
    const CliRun run = RunCli("--mode LoopBack --line T000001231AA --times 3 --interval 50 --print --stats");
    EXPECT_EQ(run.status, 0) << run.err;
    const Stats stats = ReadStats(run.out);
    EXPECT_EQ(stats.before.size(), 8u) << "the trace rows come first";
    ASSERT_EQ(stats.table.size(), 3u) << run.out;
    EXPECT_EQ(stats.table[0], (std::vector<std::string>{"Id", "Type", "Dir", "DLC", "Data", "Count", "Cycle(ms)",
                                                        "Min(ms)", "Max(ms)", "Last(ms)"}));
    for (size_t i = 1; i < 3; ++i) {
        const auto& row = stats.table[i];
        ASSERT_EQ(row.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 6),
                  (std::vector<std::string>{"00000123", "Ext", i == 1 ? "IN" : "OUT", "1", "AA", "3"}));
        // Each cycle is the interval plus the time the send takes.
        EXPECT_GE(std::stod(row[6]), 50.0) << row[6];
    }
    // Six 1-byte extended frames of 90 bits at 5K: 540 / 5000.
    const std::vector<std::pair<std::string, std::string>> strip{{"Frames/s in", "3"},     {"Frames/s out", "3"},
                                                                 {"Bus load (%)", "10.8"}, {"Total frames", "6"},
                                                                 {"Frames lost", "0"},     {"Errors", "0"}};
    ASSERT_EQ(stats.strip.size(), strip.size());
    for (size_t i = 0; i < strip.size(); ++i) {
        EXPECT_EQ(stats.strip[i].first, strip[i].first);
        EXPECT_EQ(stats.strip[i].second, strip[i].second) << strip[i].first;
    }
}

// The simulated nodes' periods and the load of the second before the last frame, computed from the
// nodes' schedule: node (first ms, period ms, bits a frame).
TEST(Cli, StatsMatchTheSimulatedNodesSchedule)
{
    const CliRun run = RunCli("--bitrate 125K --line F --receive 2600 --stats");
    EXPECT_EQ(run.status, 0) << run.err;
    const Stats stats = ReadStats(run.out);
    struct Node
    {
        const char* id;
        int first;
        int period;
        int bits;
    };
    const Node nodes[] = {
        {"123", 10, 100, 135}, {"321", 20, 1000, 75}, {"6A5", 40, 2000, 55}, {"18DAF110", 30, 500, 160}};
    ASSERT_EQ(stats.table.size(), 5u) << run.out;
    int last = 0;
    for (size_t i = 0; i < 4; ++i)
        last = std::max(last, std::stoi(stats.table[i + 1][9]));
    double bits = 0;
    int frames = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Node& n = nodes[i];
        const auto& row = stats.table[i + 1];
        EXPECT_EQ(row[0], n.id) << "sorted by identifier";
        if (row[6].empty())
            continue; // the 2000 ms node may not have come twice
        EXPECT_NEAR(std::stod(row[6]), n.period, n.period / 100.0) << n.id;
        for (int t = n.first; t <= last; t += n.period)
            if (t > last - 1000) {
                bits += n.bits;
                ++frames;
            }
    }
    ASSERT_EQ(stats.strip.size(), 6u);
    EXPECT_EQ(stats.strip[0].second, std::to_string(frames));
    const double load = 100.0 * bits / 125000;
    EXPECT_NEAR(std::stod(stats.strip[2].second), load, load / 100 + 0.05) << "one decimal printed";
}

// An endless loop stops like Stop on SIGINT, then the run ends normally and still saves.
TEST(Cli, EndlessLoopStopsOnInterruptAndStillSaves)
{
    const std::string path = "/tmp/kestrel_cli_int_" + std::to_string(getpid()) + ".txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(KESTREL_CLI_PATH, KESTREL_CLI_PATH, "--mode", "LoopBack", "--line", "t1230", "--times", "-1",
              "--interval", "5", "--save", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(500 * 1000);
    kill(child, SIGINT);
    int raw = 0;
    // A hang here fails the test: give the child a generous bound, then kill it.
    for (int i = 0; i < 100 && waitpid(child, &raw, WNOHANG) == 0; ++i)
        usleep(100 * 1000);
    if (waitpid(child, &raw, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &raw, 0);
        FAIL() << "kestrelbus-cli did not stop on SIGINT";
    }
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path.c_str());
    const std::string saved = ss.str();
    EXPECT_NE(saved.find("\tOUT\t123\t0\t\r"), std::string::npos);
    EXPECT_NE(saved.find("Disconnected\r"), std::string::npos);
}

// ---- captures: --open and --replay ----

std::string TempPath(const std::string& name)
{
    return "/tmp/kestrel_cli_" + std::to_string(getpid()) + "_" + name;
}

TEST(Cli, OpenPrintsACaptureAsTheRowsItWas)
{
    const CliRun run = RunCli(std::string("--open ") + KESTREL_TEST_DATA_DIR "/captures/python-can.log --print");
    EXPECT_EQ(run.status, 0) << run.err;
    // Wall-clock times count from the first frame; received frames are IN rows, sent ones OUT rows.
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"0\tIN\t123\t2\tAABB", "1\tOUT\t1ABCDEF0\t0\t",
                                                        "1\tOUT\t7FF\t8\t0102030405060708", "10\tIN\t000\t0\t",
                                                        "1499\tIN\t1FFFFFFF\t3\t010203"}));
}

TEST(Cli, OpenNamesTheBadLineAndKeepsTheFramesBeforeIt)
{
    const std::string path = TempPath("bad.asc");
    std::ofstream(path) << "base hex  timestamps absolute\n 1.0 1 123 Rx d 1 11\n 1.5 1 123 Rx d 2 11\n";
    const CliRun run = RunCli("--open " + path + " --print");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        "kestrelbus-cli: " + path +
            ":3: fewer data bytes than the length 2\nkestrelbus-cli: 1 frame before it was loaded into the trace.\n");
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"1000\tIN\t123\t1\t11"}));
}

TEST(Cli, CaptureOptionsAreChecked)
{
    EXPECT_EQ(RunCli("--open a.blf --print").status, 2);
    EXPECT_EQ(RunCli("--open a.log --line t1230").status, 2);
    EXPECT_EQ(RunCli("--replay a.log --speed 20").status, 2);
    EXPECT_EQ(RunCli("--replay a.log --speed 0.05").status, 2);
    EXPECT_EQ(RunCli("--line t1230 --speed 2").status, 2);
    EXPECT_EQ(RunCli("--replay a.log --ids 800x").status, 2);
}

// A capture of 1,000 frames 1 ms apart, replayed in LoopBack: the OUT rows are its frames in order,
// and each is stamped near its offset (the bound is generous; the benchmark measures the timing).
TEST(Cli, ReplayReproducesAThousandFrameCapture)
{
    const std::string path = TempPath("thousand.log");
    std::vector<std::string> expected;
    {
        std::ofstream out(path);
        for (int i = 0; i < 1000; ++i) {
            char line[96];
            const bool extended = i % 3 == 0;
            const unsigned id = extended ? 0x1ABC0000u + static_cast<unsigned>(i) : static_cast<unsigned>(i) & 0x7FF;
            std::snprintf(line, sizeof line, "(%d.%06d) can0 %0*X#%02X%02X\n", 100 + i / 1000, (i % 1000) * 1000,
                          extended ? 8 : 3, id, i & 0xFF, (i >> 8) & 0xFF);
            out << line;
            char row[64];
            std::snprintf(row, sizeof row, "OUT\t%0*X\t2\t%02X%02X", extended ? 8 : 3, id, i & 0xFF, (i >> 8) & 0xFF);
            expected.push_back(row);
        }
    }
    const CliRun run = RunCli("--mode LoopBack --replay " + path + " --print");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kestrelbus-cli: replayed 1000 frames of " + path + "\n");
    std::vector<std::string> sent;
    std::vector<long> times;
    for (const std::string& line : Lines(run.out)) {
        const size_t tab = line.find('\t');
        if (line.compare(tab + 1, 4, "OUT\t") != 0)
            continue;
        sent.push_back(line.substr(tab + 1));
        times.push_back(std::stol(line.substr(0, tab)));
    }
    EXPECT_EQ(sent, expected);
    ASSERT_EQ(times.size(), 1000u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[0], static_cast<long>(i), 100) << "frame " << i;
}

// A capture file of a few frames for the runs below; removed with the fixture.
class CliCaptureInputTest : public testing::Test
{
protected:
    void SetUp() override { std::ofstream(m_capture) << "(100.000000) can0 123#11\n(100.001000) can0 124#22\n"; }
    void TearDown() override
    {
        for (const std::string& path : {m_capture, m_link, m_hardLink, m_output})
            std::remove(path.c_str());
    }
    std::string Capture() const { return ReadFileText(m_capture); }
    static std::string ReadFileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string m_capture = TempPath("input.log");
    std::string m_link = TempPath("link.log");
    std::string m_hardLink = TempPath("hard.log");
    std::string m_output = TempPath("out.log");
};

struct RefusedCase
{
    const char* name;
    const char* args; // {capture} stands for the capture's path
    const char* message;
};

class CliRefusedTest : public CliCaptureInputTest, public testing::WithParamInterface<RefusedCase>
{
};

// Options that do not apply, selections of nothing and malformed numbers are refused before anything
// runs, naming the problem: never ignored, never read as "everything".
TEST_P(CliRefusedTest, IsExitTwoWithTheReason)
{
    const std::string folder = m_capture + ".d.log";
    ::mkdir(folder.c_str(), 0755);
    std::string args = GetParam().args;
    const size_t at = args.find("{capture}");
    if (at != std::string::npos)
        args.replace(at, 9, m_capture);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("kestrelbus-cli: ")) << run.err;
    EXPECT_EQ(Capture(), "(100.000000) can0 123#11\n(100.001000) can0 124#22\n") << "the input is untouched";
    ::rmdir(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliRefusedTest,
    testing::Values(
        RefusedCase{"OpenWithPort", "--open {capture} --port /dev/ttyACM0 --print", "--port does not apply to --open"},
        RefusedCase{"OpenWithTimes", "--open {capture} --times 3 --print", "--times does not apply to --open"},
        RefusedCase{"ReplayWithTimes", "--mode LoopBack --replay {capture} --times 5",
                    "--times does not apply to --replay"},
        RefusedCase{"ReplayWithIdInc", "--mode LoopBack --replay {capture} --id-inc",
                    "--id-inc does not apply to --replay"},
        RefusedCase{"EmptyIds", "--mode LoopBack --replay {capture} --ids ''", "--ids names no identifier"},
        RefusedCase{"CommaIds", "--mode LoopBack --replay {capture} --ids ,", "names no identifier"},
        RefusedCase{"HexFloatSpeed", "--mode LoopBack --replay {capture} --speed 0x2", "--speed takes"},
        RefusedCase{"MissingReplayFile", "--mode LoopBack --replay /nonexistent/none.log",
                    "cannot read /nonexistent/none.log"},
        RefusedCase{"FolderAsCapture", "--open {capture}.d.log --print", "it is a folder"},
        // A data bit rate opens a CAN interface with CAN FD; the bridge is classic CAN.
        RefusedCase{"DataBitRateOnTheSimulatedBridge", "--data-bitrate 2M --line t1230",
                    "--data-bitrate goes with a CAN interface (--port plugin:interface); Simulated bridge is a "
                    "classic CAN bridge"},
        RefusedCase{"DataBitRateOnASerialPort", "--port /dev/ttyACM0 --data-bitrate 2M --line t1230",
                    "/dev/ttyACM0 is a classic CAN bridge"},
        RefusedCase{"DataBitRateWithOpen", "--open {capture} --data-bitrate 2M --print",
                    "--data-bitrate does not apply to --open"},
        RefusedCase{"DataBitRateThatIsNoRate", "--port virtualcan:can0 --data-bitrate 2X --line t1230",
                    "--data-bitrate takes 1M, 2M, 4M, 5M, 8M, or bits per second (10000 to 16000000), not '2X'"},
        RefusedCase{"DataBitRateOutOfRange", "--port virtualcan:can0 --data-bitrate 20M --line t1230", "not '20M'"},
        RefusedCase{"DataBitRateBelowTheBitRate",
                    "--port virtualcan:can0 --bitrate 1M --data-bitrate 500K --line t1230",
                    "--data-bitrate 500K is below --bitrate 1M"},
        RefusedCase{"ExtWithAStandardFdLine", "--port virtualcan:can0 --data-bitrate 2M --ext --line b1230",
                    "--ext conflicts with a standard frame line (b); use D or B for an extended frame"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that is the capture being read, under its own name or through a link, would be emptied
// before it is read: refused, the capture untouched, nothing sent.
TEST_F(CliCaptureInputTest, AnOutputThatIsTheInputIsRefusedThroughLinksToo)
{
    ASSERT_EQ(::symlink(m_capture.c_str(), m_link.c_str()), 0);
    ASSERT_EQ(::link(m_capture.c_str(), m_hardLink.c_str()), 0);
    for (const std::string& output : {m_capture, m_link, m_hardLink}) {
        for (const char* run : {"--mode LoopBack --replay ", "--open "}) {
            const CliRun refused = RunCli(std::string(run) + m_capture + " --export " + output);
            EXPECT_EQ(refused.status, 2) << run << output;
            EXPECT_NE(refused.err.find("is the file"), std::string::npos) << refused.err;
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(Capture(), "(100.000000) can0 123#11\n(100.001000) can0 124#22\n");
        }
    }
    const CliRun other = RunCli("--open " + m_capture + " --export " + m_output);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(Lines(ReadFileText(m_output)).size(), 2u) << "another file is written as before";
}

// Two outputs on one file would write over each other: refused whichever names lead to it, also for a
// file not made yet, before anything is written. A device takes both.
TEST_F(CliCaptureInputTest, TwoOutputsOnOneFileAreRefused)
{
    std::ofstream(m_output) << "kept\n";
    ASSERT_EQ(::symlink(m_output.c_str(), m_link.c_str()), 0);
    const std::filesystem::path output(m_output);
    const std::string dotted = (output.parent_path() / "." / output.filename()).string();
    const std::string fresh = m_output + ".new.log";
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {m_output, m_output}, {m_output, m_link}, {m_output, dotted}, {fresh, fresh}}) {
        const CliRun refused = RunCli("--open " + m_capture + " --save " + first + " --export " + second);
        EXPECT_EQ(refused.status, 2) << first << " " << second;
        EXPECT_EQ(refused.err, "kestrelbus-cli: --export " + second +
                                   " is the file --save writes: each output needs a "
                                   "file of its own\n");
        EXPECT_EQ(ReadFileText(m_output), "kept\n") << "nothing is written";
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    ASSERT_EQ(::symlink("/dev/null", m_hardLink.c_str()), 0); // a .log name for the device
    const CliRun devices = RunCli("--open " + m_capture + " --save /dev/null --export " + m_hardLink);
    EXPECT_EQ(devices.status, 0) << devices.err;
}

TEST_F(CliCaptureInputTest, OneFrameIsSaidInTheSingular)
{
    std::ofstream(m_capture) << "(100.000000) can0 123#11\n";
    const CliRun run = RunCli("--mode LoopBack --replay " + m_capture);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kestrelbus-cli: replayed 1 frame of " + m_capture + "\n");
}

// A capture does not say its bit rate: the bus load of --open --stats is left empty unless --bitrate
// gives one.
TEST_F(CliCaptureInputTest, OpenedStatsGiveABusLoadOnlyWithABitRate)
{
    const auto busLoad = [](const std::string& out) {
        for (const std::string& line : Lines(out))
            if (line.starts_with("Bus load"))
                return line;
        return std::string("none");
    };
    const CliRun unknown = RunCli("--open " + m_capture + " --stats");
    EXPECT_EQ(unknown.status, 0) << unknown.err;
    EXPECT_EQ(busLoad(unknown.out), "Bus load (%)\t");
    const CliRun known = RunCli("--open " + m_capture + " --stats --bitrate 500K");
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_NE(busLoad(known.out), "Bus load (%)\t");
    EXPECT_NE(busLoad(known.out), "none");
}

// Text from outside quoted in a message cannot split it or carry terminal controls.
TEST(Cli, QuotedTextIsEscapedInMessages)
{
    const CliRun run = RunCli("--port \"$(printf 'a\\nforged: ok\\302\\233')\" --line t1230");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("a\\x0Aforged: ok\\xC2\\x9B"), std::string::npos) << run.err;
}

// --help, --version and --list-ports into a full or closed stdout: a message and exit 1.
TEST(Cli, InformationIntoAFullOrClosedStdoutIsAFailure)
{
    for (const char* option : {"--help", "--version", "--list-ports"}) {
        const CliRun full = RunCli(std::string(option) + " >/dev/full");
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_NE(full.err.find("kestrelbus-cli: cannot write to stdout"), std::string::npos) << option << full.err;
    }
    // A pipe whose reader is gone before anything is written.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(KESTREL_CLI_PATH, KESTREL_CLI_PATH, "--list-ports", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 1) << "not killed by SIGPIPE, not a success";
}

// A disk that fills while the run writes keeps what fit: each file whole up to its last complete row
// (a pcapng with its header and whole blocks), never emptied. A small tmpfs stands for the full disk;
// mounting it needs root, as CI has.
class CliFullDiskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TempPath("fulldisk");
        ::mkdir(m_dir.c_str(), 0755);
        if (::system(("mount -t tmpfs -o size=12k tmpfs " + m_dir + " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (not root)";
        m_mounted = true;
    }
    void TearDown() override
    {
        if (m_mounted)
            (void)::system(("umount " + m_dir).c_str());
        ::rmdir(m_dir.c_str());
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The pcapng's blocks chain to the end, and it begins with its section header.
    static void ExpectWholePcapng(const std::string& bytes)
    {
        ASSERT_GE(bytes.size(), 28u) << "the header is kept";
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));
        size_t at = 0;
        size_t blocks = 0;
        while (at + 8 <= bytes.size()) {
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + at + 4, 4);
            ASSERT_GE(length, 12u);
            at += length;
            ++blocks;
        }
        EXPECT_EQ(at, bytes.size()) << "no block is cut";
        EXPECT_GT(blocks, 3u) << "the packets that fit are kept";
    }

    std::string m_dir;
    bool m_mounted = false;
};

TEST_F(CliFullDiskTest, ABurstKeepsEveryRowThatFit)
{
    const CliRun pcapng = RunCli("--mode LoopBack --line t1232AABB --times 3000 --export " + m_dir + "/burst.pcapng");
    EXPECT_EQ(pcapng.status, 1);
    EXPECT_NE(pcapng.err.find("cannot write"), std::string::npos) << pcapng.err;
    ExpectWholePcapng(ReadAll(m_dir + "/burst.pcapng"));
    std::remove((m_dir + "/burst.pcapng").c_str());

    const CliRun log = RunCli("--mode LoopBack --line t1232AABB --times 3000 --export " + m_dir + "/burst.log");
    EXPECT_EQ(log.status, 1);
    const std::string lines = ReadAll(m_dir + "/burst.log");
    EXPECT_GT(lines.size(), 8000u) << "the rows that fit are kept";
    EXPECT_EQ(lines.back(), '\n') << "the last line is whole";
}

TEST_F(CliFullDiskTest, AConversionKeepsEveryRowThatFit)
{
    const std::string capture = TempPath("big.log");
    {
        std::ofstream out(capture);
        for (int i = 0; i < 5000; ++i)
            out << "(100." << 100000 + i << ") can0 123#1122334455667788\n";
    }
    const CliRun run =
        RunCli("--open " + capture + " --export " + m_dir + "/conv.pcapng --save " + m_dir + "/conv.txt");
    std::remove(capture.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    ExpectWholePcapng(ReadAll(m_dir + "/conv.pcapng"));
    const std::string trace = ReadAll(m_dir + "/conv.txt");
    EXPECT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\r') << "the trace file's last line is whole";
}

// The signals' CSV is written on a thread of its own: its failure is said all the same, and the file
// keeps whole lines.
TEST_F(CliFullDiskTest, SignalsKeepEveryWholeLineThatFit)
{
    const std::string capture = TempPath("signals-big.log");
    const std::string database = TempPath("signals-big.dbc");
    {
        std::ofstream out(capture);
        for (int i = 0; i < 5000; ++i)
            out << "(100." << 100000 + i << ") can0 123#1122334455667788\n";
        std::ofstream(database) << "BU_: Node\n\nBO_ 291 Frame: 8 Node\n"
                                   " SG_ Low : 0|32@1+ (1,0) [0|4294967295] \"\" Node\n"
                                   " SG_ High : 32|32@1+ (0.5,0) [0|2147483647.5] \"\" Node\n";
    }
    const CliRun run = RunCli("--dbc " + database + " --open " + capture + " --signals " + m_dir + "/signals.csv");
    std::remove(capture.c_str());
    std::remove(database.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + m_dir + "/signals.csv: "), std::string::npos) << run.err;
    const std::string csv = ReadAll(m_dir + "/signals.csv");
    EXPECT_GT(csv.size(), 4000u) << "the lines that fit are kept";
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n") << "the last line is whole";
}

// ---- signals: --dbc, --signals and the message names of --stats ----

// A database, a second one that adds a message and repeats an identifier of the first, and a capture
// whose frames decode to known values; removed with the fixture.
class CliSignalsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Gear has a label that needs quoting in CSV, Temp goes negative, Status is extended and its
        // unit needs quoting, Mux is multiplexed by Page.
        std::ofstream(m_database) << "VERSION \"\"\n\nBU_: Node\n\n"
                                     "BO_ 256 Engine: 8 Node\n"
                                     " SG_ Rpm : 0|16@1+ (0.25,0) [0|16383.75] \"rpm\" Node\n"
                                     " SG_ Temp : 16|8@1- (1,-40) [-168|87] \"degC\" Node\n"
                                     " SG_ Gear : 24|4@1+ (1,0) [0|15] \"\" Node\n\n"
                                     "BO_ 2147484160 Status: 2 Node\n"
                                     " SG_ Counter : 0|8@1+ (1,0) [0|255] \"\" Node\n"
                                     " SG_ Ratio : 8|8@1+ (0.5,0) [0|127.5] \"m/s, avg\" Node\n\n"
                                     "BO_ 768 Mux: 4 Node\n"
                                     " SG_ Page M : 0|8@1+ (1,0) [0|255] \"\" Node\n"
                                     " SG_ Volts m0 : 8|16@1+ (0.001,0) [0|65.535] \"V\" Node\n"
                                     " SG_ Amps m1 : 8|16@1- (0.01,0) [-327.68|327.67] \"A\" Node\n\n"
                                     "VAL_ 256 Gear 0 \"Neutral\" 1 \"First, \\\"low\\\"\" ;\n"
                                     "VAL_ 768 Page 0 \"Volts\" 1 \"Amps\" ;\n";
        // Line 3's Other is hidden by the first file's Engine (same identifier): a warning.
        std::ofstream(m_second) << "BU_: Node\n\n"
                                   "BO_ 256 Other: 8 Node\n"
                                   " SG_ X : 0|8@1+ (1,0) [0|255] \"\" Node\n\n"
                                   "BO_ 291 Extra: 1 Node\n"
                                   " SG_ Byte : 0|8@1+ (1,0) [0|255] \"\" Node\n";
        std::ofstream(m_capture) << "(100.000000) can0 100#A00FF60100000000\n" // Rpm 1000, Temp -50, Gear 1
                                    "(100.010000) can0 00000200#0705\n"        // Counter 7, Ratio 2.5
                                    "(100.020000) can0 300#00E80300\n"         // page 0: Volts 1
                                    "(100.030000) can0 300#0118FC00\n"         // page 1: Amps -10
                                    "(100.040000) can0 123#11\n"               // the second file's Extra
                                    "(100.050000) can0 200#01\n"               // standard 200: unknown
                                    "(100.060000) can0 300#02000000\n";        // page 2: Page alone
    }
    void TearDown() override
    {
        for (const std::string& path : {m_database, m_second, m_capture, m_csv})
            std::remove(path.c_str());
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<std::string> CsvLines(const std::string& text)
    {
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                lines.push_back("unended: " + text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    std::string m_database = TempPath("vehicle.dbc");
    std::string m_second = TempPath("second.dbc");
    std::string m_capture = TempPath("signals.log");
    std::string m_csv = TempPath("signals.csv");
};

// Each known frame is a line per signal present, in the file's order, at its row's time (the log's
// own seconds); a frame goes to the first file that knows its identifier, and the message the second
// file repeats is said, not decoded.
TEST_F(CliSignalsTest, AnOpenedCaptureDecodesToTheExpectedCsv)
{
    const CliRun run =
        RunCli("--dbc " + m_database + " --dbc " + m_second + " --open " + m_capture + " --signals " + m_csv);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "kestrelbus-cli: " + m_second + ":3: message 'Other' is hidden by message 'Engine' of " +
                           m_database + ":5, loaded first: its frames go there\n");
    EXPECT_EQ(CsvLines(ReadAll(m_csv)), (std::vector<std::string>{
                                            "time,id,message,signal,value,unit,label",
                                            "100.000,100,Engine,Rpm,1000,rpm,",
                                            "100.000,100,Engine,Temp,-50,degC,",
                                            "100.000,100,Engine,Gear,1,,\"First, \"\"low\"\"\"",
                                            "100.010,00000200,Status,Counter,7,,",
                                            "100.010,00000200,Status,Ratio,2.5,\"m/s, avg\",",
                                            "100.020,300,Mux,Page,0,,Volts",
                                            "100.020,300,Mux,Volts,1,V,",
                                            "100.030,300,Mux,Page,1,,Amps",
                                            "100.030,300,Mux,Amps,-10,A,",
                                            "100.040,123,Extra,Byte,17,,",
                                            "100.060,300,Mux,Page,2,,",
                                        }));
}

// With databases, --stats gets a last column naming the message, empty for an identifier none knows
// (the standard 200 is not the extended one); without, the table is as it was.
TEST_F(CliSignalsTest, StatsNameTheKnownMessages)
{
    const CliRun named = RunCli("--dbc " + m_database + " --dbc " + m_second + " --open " + m_capture + " --stats");
    EXPECT_EQ(named.status, 0) << named.err;
    const Stats stats = ReadStats(named.out);
    ASSERT_EQ(stats.table.size(), 6u) << named.out;
    EXPECT_EQ(stats.table[0].back(), "Message");
    std::vector<std::pair<std::string, std::string>> names;
    for (size_t i = 1; i < stats.table.size(); ++i) {
        ASSERT_EQ(stats.table[i].size(), 11u) << named.out;
        names.emplace_back(stats.table[i][0], stats.table[i][10]);
    }
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                         {"100", "Engine"}, {"123", "Extra"}, {"200", ""}, {"00000200", "Status"}, {"300", "Mux"}}));

    const CliRun plain = RunCli("--open " + m_capture + " --stats");
    EXPECT_EQ(plain.status, 0) << plain.err;
    const Stats before = ReadStats(plain.out);
    ASSERT_EQ(before.table.size(), 6u);
    for (const auto& row : before.table)
        EXPECT_EQ(row.size(), 10u);
}

// A live run on the simulated bridge and a replay: the sent row and its loop-back echo are both
// frames of the run, each decoded.
TEST_F(CliSignalsTest, LiveRunsAndReplaysWriteTheSignalsOfEveryFrame)
{
    const auto withoutTime = [](const std::vector<std::string>& lines) {
        std::vector<std::string> rest;
        for (const std::string& line : lines)
            rest.push_back(line.substr(line.find(',') + 1));
        return rest;
    };
    const CliRun live =
        RunCli("--mode LoopBack --line t1008A00FF60100000000 --dbc " + m_database + " --signals " + m_csv);
    EXPECT_EQ(live.status, 0) << live.err;
    const std::vector<std::string> engine{"100,Engine,Rpm,1000,rpm,", "100,Engine,Temp,-50,degC,",
                                          "100,Engine,Gear,1,,\"First, \"\"low\"\"\""};
    std::vector<std::string> twice{"id,message,signal,value,unit,label"};
    twice.insert(twice.end(), engine.begin(), engine.end());
    twice.insert(twice.end(), engine.begin(), engine.end());
    EXPECT_EQ(withoutTime(CsvLines(ReadAll(m_csv))), twice);

    const CliRun replay =
        RunCli("--mode LoopBack --replay " + m_capture + " --speed 0 --dbc " + m_database + " --signals " + m_csv);
    EXPECT_EQ(replay.status, 0) << replay.err;
    const auto lines = withoutTime(CsvLines(ReadAll(m_csv)));
    // 7 frames out and 7 echoes; 10 signal lines for each direction.
    EXPECT_EQ(lines.size(), 21u) << ReadAll(m_csv);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "300,Mux,Amps,-10,A,"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "00000200,Status,Ratio,2.5,\"m/s, avg\","), 2);
}

struct SignalsRefusedCase
{
    const char* name;
    const char* args; // {dbc}, {capture} and {csv} stand for the fixture's files
    const char* message;
};

class CliSignalsRefusedTest : public CliSignalsTest, public testing::WithParamInterface<SignalsRefusedCase>
{
};

// Refused before anything is opened or sent, exit 2, naming the problem; the CSV is not created.
TEST_P(CliSignalsRefusedTest, IsExitTwoWithTheReason)
{
    // The second line's factor and offset lack their ')'.
    const std::string broken = TempPath("broken.dbc");
    std::ofstream(broken) << "BO_ 256 Engine: 8 Node\n SG_ Rpm : 0|16@1+ (0.25,0 [0|1] \"\" Node\n";
    const std::vector<std::pair<std::string, std::string>> replacements{
        {"{dbc}", m_database}, {"{broken}", broken}, {"{capture}", m_capture}, {"{csv}", m_csv}};
    std::string args = GetParam().args;
    for (const auto& [key, value] : replacements)
        for (size_t at; (at = args.find(key)) != std::string::npos;)
            args.replace(at, key.size(), value);
    std::string message = GetParam().message;
    for (const auto& [key, value] : replacements)
        for (size_t at; (at = message.find(key)) != std::string::npos;)
            message.replace(at, key.size(), value);
    const CliRun run = RunCli(args);
    std::remove(broken.c_str());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("kestrelbus-cli: ")) << run.err;
    EXPECT_EQ(run.out, "");
    struct stat info
    {
    };
    EXPECT_NE(::stat(m_csv.c_str(), &info), 0) << "no CSV is created";
    EXPECT_NE(ReadAll(m_database).find("VAL_ 768 Page"), std::string::npos) << "the database is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliSignalsRefusedTest,
    testing::Values(
        SignalsRefusedCase{"SignalsWithoutDbc", "--open {capture} --signals {csv}", "--signals goes with --dbc"},
        SignalsRefusedCase{"LiveSignalsWithoutDbc", "--mode LoopBack --line t1230 --signals {csv}",
                           "--signals goes with --dbc"},
        SignalsRefusedCase{"UnreadableDbcNamesItsLine", "--dbc {dbc} --dbc {broken} --open {capture} --signals {csv}",
                           "kestrelbus-cli: {broken}:2: "},
        SignalsRefusedCase{"BrokenDbcBeforeTheBridge", "--mode LoopBack --line t1230 --dbc {broken} --print",
                           "{broken}:2: "},
        SignalsRefusedCase{"MissingDbc", "--dbc /nonexistent/none.dbc --open {capture} --signals {csv}",
                           "cannot read /nonexistent/none.dbc"},
        SignalsRefusedCase{"UnwritableCsv", "--dbc {dbc} --open {capture} --signals /nonexistent-kestrel-folder/s.csv",
                           "cannot create /nonexistent-kestrel-folder/s.csv: No such file or directory"},
        SignalsRefusedCase{"CsvThatIsTheDbc", "--dbc {dbc} --open {capture} --signals {dbc}",
                           "--signals {dbc} is the file --dbc reads"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// kestrelbus-sim: the simulated bridge behind a pseudo-terminal. Prints the terminal's path (one
// line), then answers the host's commands there in the bridge's wire protocol and sends the virtual
// bus's frames unasked, until SIGINT or SIGTERM. One thread: a poll loop over the terminal's master
// side and a self-pipe for the signals.

#include "KestrelConfig.h"
#include "cli/ArgReader.h"
#include "sim/SimWireServer.h"
#ifdef KESTREL_HAVE_CAN_INTERFACES
#include "sim/VirtualCanFeed.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: kestrelbus-sim [--rate N] [--seed N] [--log FILE]
                      [--drop-answers | --bel] [--garbage] [--garbage-bytes N]
                      [--garbage-after N]
                      [--hangup-after N]
       kestrelbus-sim --virtualcan [INTERFACE] [--fd] [--rate N] [--seed N]
       kestrelbus-sim --help | --version

Serves the simulated QM5172-x bridge on a new pseudo-terminal and prints its path on
stdout. Point the tool (or kestrelbus-cli --port PATH) at that path. Runs until SIGINT
or SIGTERM, then prints on stderr the frames sent and dropped and the answers
discarded.

  --rate N           N frames/s of burst traffic instead of the periodic nodes, by the
                     clock whatever the host does: frames that find the terminal full
                     are dropped (and counted), not kept for later
  --seed N           seed of the simulated nodes' data (default 1)
  --log FILE         append every command line the host sends to FILE, one a line;
                     if FILE cannot be written, the simulator says so and exits (1)
  --drop-answers     never answer a command (and do nothing)
  --bel              answer every command with BEL, refused (and do nothing)
  --garbage          after the first command (and its answer), send random bytes at
                     full rate
  --garbage-bytes N  the same, but stop after N bytes (with --garbage: its limit)
  --garbage-after N  start the garbage after N commands instead of the first (a host
                     sends two CRs to clean the line, then C v S4 m M O to connect)
  --hangup-after N   take N commands, then close the terminal when the next one
                     arrives (unanswered) and exit
  --virtualcan [INTERFACE]
                     put the simulated nodes' traffic (or the --rate bursts) on Qt's
                     virtual CAN bus instead, on INTERFACE (can0, can1, or
                     tcp://127.0.0.1:PORT/canN for a bus of its own; default can0), and
                     print its name (virtualcan:can0) instead of a terminal's path;
                     watch it with the tool on port virtualcan:can0. A name the tool
                     would refuse is refused (exit status 2)
  --fd               with --virtualcan: put every frame on the bus as a CAN FD frame of
                     64 bytes with bit rate switch, identifiers as the nodes have them
                     (standard and extended); watch it with the tool connected with a
                     data bit rate (kestrelbus-cli --data-bitrate 2M)
  --help             this text
  --version          print the version and exit

Answers wait for a host that does not read up to 64 KiB; beyond that they are
discarded (and counted). Options that cannot both hold are refused (exit status 2):
--drop-answers with --bel; --rate with --drop-answers or --bel (the channel never
opens); --hangup-after 0 with --rate or garbage; --garbage with --garbage-bytes 0.
)";

// Frames and garbage are queued for the terminal only below this mark: with what the terminal
// itself holds, it bounds how far behind the clock a slow host can get. In burst mode (--rate)
// frames due above it are dropped; the periodic nodes' frames wait in the device's FIFO instead, as
// on the real bridge when the host does not keep up.
constexpr size_t kOutHighWater = 16 * 1024;
// Answers may queue beyond the frames' mark (a host that reads slowly still gets them), up to here;
// further answers are discarded, so a host that never reads cannot grow the queue without bound.
constexpr size_t kAnswerBacklog = 64 * 1024;
constexpr size_t kGarbageChunk = 16 * 1024;
constexpr size_t kMaxFrameText = 27; // "T" + 8 + 1 + 16 + CR

struct Options
{
    uint32_t rate = 0;
    uint32_t seed = 1;
    std::optional<std::string> log;
    SimWireBehaviour behaviour = SimWireBehaviour::kNormal;
    bool garbage = false;
    uint64_t garbageBytes = std::numeric_limits<uint64_t>::max();
    uint64_t garbageAfter = 1;             // commands taken before the garbage starts
    std::optional<std::string> virtualCan; // the virtual bus's interface, with --virtualcan
    bool fd = false;                       // --fd: the virtual bus carries CAN FD frames
    std::optional<uint64_t> hangupAfter;
};

UsageError Conflict(const std::string& a, const std::string& b, const std::string& why)
{
    return UsageError{a + " and " + b + " cannot be used together: " + why};
}

Options ParseArguments(int argc, char** argv)
{
    Options options;
    bool dropAnswers = false;
    bool bel = false;
    bool garbageFlag = false;
    bool garbageAfterGiven = false;
    std::optional<uint64_t> garbageBytes;
    for (ArgReader args(argc, argv); args.Next();) {
        const std::string& a = args.Option();
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("kestrelbus-sim %s\n", kKestrelVersion);
            std::exit(0);
        } else if (a == "--rate") {
            options.rate = static_cast<uint32_t>(args.Count(10'000'000));
        } else if (a == "--seed") {
            options.seed = static_cast<uint32_t>(args.Count(std::numeric_limits<uint32_t>::max()));
        } else if (a == "--log") {
            options.log = args.Value();
        } else if (a == "--drop-answers") {
            dropAnswers = true;
        } else if (a == "--bel") {
            bel = true;
        } else if (a == "--garbage") {
            garbageFlag = true;
        } else if (a == "--garbage-after") {
            options.garbageAfter = args.Count(std::numeric_limits<uint64_t>::max());
            garbageAfterGiven = true;
        } else if (a == "--garbage-bytes") {
            garbageBytes = args.Count(std::numeric_limits<uint64_t>::max());
        } else if (a == "--hangup-after") {
            options.hangupAfter = args.Count(std::numeric_limits<uint32_t>::max());
        } else if (a == "--virtualcan") {
#ifdef KESTREL_HAVE_CAN_INTERFACES
            options.virtualCan = args.OptionalValue().value_or("can0");
#else
            throw UsageError{"--virtualcan needs a build with Qt Serial Bus"};
#endif
        } else if (a == "--fd") {
            options.fd = true;
        } else {
            throw UsageError{"unknown option '" + a + "'"};
        }
    }

    // Refused rather than letting the later option win: the user would not get what one of them asked
    // for, and a test would then check something other than it meant to.
    if (dropAnswers && bel)
        throw Conflict("--drop-answers", "--bel", "one never answers, the other answers every command with BEL");
    const char* doesNothing = dropAnswers ? "--drop-answers" : bel ? "--bel" : nullptr;
    if (options.rate > 0 && doesNothing)
        throw Conflict("--rate", doesNothing, "a bridge that carries out no command never opens its channel");
    // --garbage-bytes alone asks for garbage too; with --garbage it only bounds it, unless it asks for none.
    if (garbageFlag && garbageBytes == 0u)
        throw Conflict("--garbage", "--garbage-bytes 0", "one asks for garbage, the other for none");
    options.garbage = garbageFlag || (garbageBytes && *garbageBytes > 0);
    options.garbageBytes = garbageBytes.value_or(options.garbageBytes);
    if (garbageAfterGiven && !options.garbage)
        throw UsageError{"--garbage-after goes with --garbage or --garbage-bytes"};
    if (options.hangupAfter == 0u && options.garbage)
        throw Conflict("--hangup-after 0", garbageFlag ? "--garbage" : "--garbage-bytes",
                       "the first command hangs up, before any garbage");
    if (options.hangupAfter == 0u && options.rate > 0)
        throw Conflict("--hangup-after 0", "--rate", "the first command hangs up, before the channel can open");
    // The virtual bus carries frames only: there is no host whose commands could be answered.
    if (options.virtualCan && (dropAnswers || bel || options.garbage || options.log || options.hangupAfter))
        throw UsageError{"--virtualcan goes with --fd, --rate and --seed only"};
    // The bridge on the terminal is classic CAN: its records have no FD frame.
    if (options.fd && !options.virtualCan)
        throw UsageError{"--fd goes with --virtualcan: the bridge on a terminal is classic CAN"};
    options.behaviour = dropAnswers ? SimWireBehaviour::kDropAnswers
                        : bel       ? SimWireBehaviour::kBel
                                    : SimWireBehaviour::kNormal;
    return options;
}

int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void InstallSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The pseudo-terminal: the master side is ours; the slave side is what the host opens. We keep a
// descriptor of the slave open ourselves, so the master does not see a hang-up while no host is
// connected and the raw settings stay in place.
struct Terminal
{
    int master = -1;
    int slave = -1;
    std::string path;
};

bool OpenTerminal(Terminal& terminal, std::string& error)
{
    terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(terminal.master);
    if (!name) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    terminal.path = name;
    terminal.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings = {};
    if (terminal.slave < 0 || tcgetattr(terminal.slave, &settings) != 0) {
        error = terminal.path + ": " + std::strerror(errno);
        return false;
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    if (tcsetattr(terminal.slave, TCSANOW, &settings) != 0) {
        error = terminal.path + ": " + std::strerror(errno);
        return false;
    }
    fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
    return true;
}

void CloseTerminal(Terminal& terminal)
{
    if (terminal.slave >= 0)
        close(terminal.slave);
    if (terminal.master >= 0)
        close(terminal.master);
    terminal.slave = terminal.master = -1;
}

// Serves the device model on the terminal: reads the host's commands, writes answers, frames and
// (when asked) garbage in whole chunks, never blocking on the terminal. Lives on the main thread.
class Server
{
public:
    Server(const Options& options, Terminal& terminal, std::FILE* log)
        : m_options(options), m_terminal(terminal), m_wire(options.seed, options.rate, options.behaviour),
          m_random(options.seed), m_garbageLeft(options.garbageBytes), m_start(std::chrono::steady_clock::now()),
          m_log(log)
    {
    }
    // Runs until a signal (0), a hang-up asked for (0) or a failure of the terminal or the log (1).
    int Run();
    // Frames queued for the terminal, and frames lost because the host did not take them in time.
    uint64_t FramesSent() const { return m_framesSent; }
    uint64_t FramesDropped() const { return m_wire.DroppedFrames(); }
    uint64_t AnswersDiscarded() const { return m_answersDiscarded; }

private:
    int64_t NowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }
    size_t Pending() const { return m_out.size() - m_outPos; }
    void Fill(int64_t now);
    enum class Input
    {
        kServed,
        kHangUp,    // the host's command asks for the hang-up
        kLogFailed, // reported on stderr
    };
    Input HandleInput(int64_t now);
    bool LogCommand(std::string_view command);
    bool Flush();

    const Options& m_options;
    Terminal& m_terminal;
    SimWireServer m_wire;
    std::mt19937_64 m_random;
    uint64_t m_garbageLeft;
    bool m_garbageOn = false;
    uint64_t m_commands = 0;
    std::chrono::steady_clock::time_point m_start;
    std::FILE* m_log; // the command log, or null
    std::string m_out;
    size_t m_outPos = 0;
    std::string m_answer;
    uint64_t m_framesSent = 0;
    uint64_t m_answersDiscarded = 0;
};

void Server::Fill(int64_t now)
{
    while (Pending() < kOutHighWater) {
        const size_t n = m_wire.TakeFrames(now, m_out, (kOutHighWater - Pending()) / kMaxFrameText + 1);
        m_framesSent += n;
        if (n == 0)
            break;
    }
    // Burst traffic keeps to the clock: what the terminal cannot take now is lost now, counted against
    // the rate, rather than let out later above it.
    if (m_options.rate > 0)
        m_wire.DropFrames(now);
    if (m_garbageOn && m_garbageLeft > 0 && Pending() < kOutHighWater) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kGarbageChunk, m_garbageLeft));
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t bits = m_random();
            for (size_t j = 0; j < 8 && i + j < n; ++j)
                m_out.push_back(static_cast<char>(bits >> (8 * j)));
        }
        m_garbageLeft -= n;
    }
}

// A command is logged before it runs, so the log holds every command the simulator acted on.
bool Server::LogCommand(std::string_view command)
{
    std::fwrite(command.data(), 1, command.size(), m_log);
    std::fputc('\n', m_log);
    if (std::fflush(m_log) == 0 && !std::ferror(m_log))
        return true;
    std::fprintf(stderr, "kestrelbus-sim: cannot write the log %s: %s\n", m_options.log->c_str(), std::strerror(errno));
    return false;
}

Server::Input Server::HandleInput(int64_t now)
{
    while (m_wire.HasCommand()) {
        if (m_options.hangupAfter && m_commands >= *m_options.hangupAfter)
            return Input::kHangUp;
        // A log with a gap would let a test that reads it conclude a command never arrived; better the
        // host sees the line drop and the run fail than go on with a record that is no longer whole.
        if (m_log && !LogCommand(m_wire.NextCommand()))
            return Input::kLogFailed;
        m_answer.clear();
        m_wire.HandleCommand(now, m_answer);
        if (Pending() + m_answer.size() <= kAnswerBacklog)
            m_out += m_answer;
        else if (!m_answer.empty())
            ++m_answersDiscarded;
        ++m_commands;
        m_garbageOn = m_options.garbage && m_commands >= m_options.garbageAfter;
    }
    return Input::kServed;
}

bool Server::Flush()
{
    while (Pending() > 0) {
        const ssize_t n = write(m_terminal.master, m_out.data() + m_outPos, Pending());
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        m_outPos += static_cast<size_t>(n);
    }
    m_out.clear();
    m_outPos = 0;
    return true;
}

int Server::Run()
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        int64_t now = NowMs();
        Fill(now);
        if (!Flush())
            return 1;
        if (m_outPos > kOutHighWater) {
            m_out.erase(0, m_outPos);
            m_outPos = 0;
        }

        int timeout = -1;
        if (Pending() > 0) {
            timeout = 100; // waiting for the host to read; the bus keeps its own time meanwhile
        } else if (m_garbageOn && m_garbageLeft > 0) {
            timeout = 0;
        } else if (const auto next = m_wire.NextFrameMs()) {
            timeout = static_cast<int>(std::clamp<int64_t>(*next - now, 0, 1000));
        }
        pollfd fds[2] = {{m_terminal.master, static_cast<short>(POLLIN | (Pending() > 0 ? POLLOUT : 0)), 0},
                         {g_signalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("kestrelbus-sim: poll");
            return 1;
        }
        if (fds[1].revents & POLLIN)
            return 0;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            std::fprintf(stderr, "kestrelbus-sim: the terminal failed\n");
            return 1;
        }
        if ((fds[0].revents & (POLLHUP | POLLIN)) == POLLHUP)
            usleep(10000); // no slave side open (cannot happen while we hold ours): do not spin
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(m_terminal.master, buffer.data(), buffer.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::perror("kestrelbus-sim: read");
                return 1;
            }
            if (n > 0) {
                now = NowMs();
                m_wire.Receive(std::string_view(buffer.data(), static_cast<size_t>(n)));
                const Input input = HandleInput(now);
                if (input != Input::kServed) {
                    CloseTerminal(m_terminal);
                    return input == Input::kHangUp ? 0 : 1;
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kestrelbus-sim: %s (see --help)\n", e.reason.c_str());
        return 2;
    }
    std::FILE* log = nullptr;
    if (options.log && !(log = std::fopen(options.log->c_str(), "ab"))) {
        std::fprintf(stderr, "kestrelbus-sim: cannot open the log %s: %s\n", options.log->c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kestrelbus-sim: pipe");
        return 1;
    }
    InstallSignalHandlers();

#ifdef KESTREL_HAVE_CAN_INTERFACES
    if (options.virtualCan) {
        const VirtualCanFeedResult fed =
            RunVirtualCanFeed(argc, argv, *options.virtualCan, options.seed, options.rate, g_signalPipe[0], options.fd);
        if (fed.status == 2)
            return 2; // a refused name: said, and nothing sent to count
        std::fprintf(stderr, "kestrelbus-sim: %llu frames sent, %llu dropped\n",
                     static_cast<unsigned long long>(fed.framesSent),
                     static_cast<unsigned long long>(fed.framesDropped));
        return fed.status;
    }
#endif

    Terminal terminal;
    std::string error;
    if (!OpenTerminal(terminal, error)) {
        std::fprintf(stderr, "kestrelbus-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", terminal.path.c_str());
    std::fflush(stdout);

    Server server(options, terminal, log);
    const int status = server.Run();
    // For benchmarks and tests: what went onto the line, what the bus had to drop because the host fell
    // behind, and the answers thrown away because the host did not read them.
    std::fprintf(stderr, "kestrelbus-sim: %llu frames sent, %llu dropped, %llu answers discarded\n",
                 static_cast<unsigned long long>(server.FramesSent()),
                 static_cast<unsigned long long>(server.FramesDropped()),
                 static_cast<unsigned long long>(server.AnswersDiscarded()));
    CloseTerminal(terminal);
    if (log && std::fclose(log) != 0 && status == 0) {
        std::fprintf(stderr, "kestrelbus-sim: cannot write the log %s: %s\n", options.log->c_str(),
                     std::strerror(errno));
        return 1;
    }
    return status;
}

/*
 * Runs a child program with its stdout, and on request its stderr, on pipes, and takes the first
 * line it prints as the path callers connect to. The constructor blocks until that line arrives or
 * fails with a message in m_error, leaving m_path empty. WaitExit is the one place that reaps the
 * child; Stop and the destructor go through it, so m_pid above zero means a child not yet reaped.
 */
#include "SimProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

SimProcess::SimProcess(const std::vector<std::string>& args, SimStderr stderrMode)
{
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the new program; the copies dup2 makes
    // lack the flag, so only those survive execv.
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    int err[2] = {-1, -1};
    if (stderrMode == SimStderr::Capture && pipe2(err, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return;
    }
    std::vector<std::string> argv = {KESTREL_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into argv's strings, so argv must not change from here until execv.
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The simulator must not outlive a test that dies (a watchdog, a crash).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        if (err[1] >= 0)
            dup2(err[1], STDERR_FILENO);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // With a write end still open here, read would never report end of file after the child exits.
    close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    m_stderr = err[0];
    if (m_pid < 0) {
        close(out[0]);
        m_error = std::string("fork: ") + std::strerror(errno);
        return;
    }
    m_stdout = out[0];

    // The first line is the terminal's path.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos) {
        // Recomputed each round, so a path arriving in pieces still shares one 10 s limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            m_error = "kestrelbus-sim printed no path in time";
            return;
        }
        char buf[256];
        const ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0) {
            m_error = "kestrelbus-sim ended before printing its path";
            return;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    m_path = line.substr(0, line.find('\n'));
}

SimProcess::~SimProcess()
{
    Stop();
    if (m_stdout >= 0)
        close(m_stdout);
    if (m_stderr >= 0)
        close(m_stderr);
}

const std::string& SimProcess::Stderr()
{
    // Whatever is there now; the end of the pipe once the process (its only writer) has gone.
    for (pollfd fd{m_stderr, POLLIN, 0}; m_stderr >= 0 && poll(&fd, 1, 0) > 0;) {
        char buf[4096];
        const ssize_t n = read(m_stderr, buf, sizeof buf);
        if (n <= 0)
            break;
        m_stderrText.append(buf, static_cast<size_t>(n));
    }
    return m_stderrText;
}

bool SimProcess::WaitExit(std::chrono::milliseconds timeout, int* status)
{
    if (m_pid <= 0) {
        if (status)
            *status = m_status;
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(m_pid, &raw, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            // Exit code 3 gives 3; death by signal or a failed waitpid gives -1.
            m_status = done == m_pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            // Once reaped, the pid may be reused, so Stop must not signal it again.
            m_pid = -1;
            if (status)
                *status = m_status;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

int SimProcess::Stop(int signal)
{
    if (m_pid > 0) {
        kill(m_pid, signal);
        if (!WaitExit(5s)) {
            kill(m_pid, SIGKILL);
            WaitExit(5s);
        }
    }
    return m_status;
}

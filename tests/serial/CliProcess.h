/*
 * Constructing a CliProcess starts the program at once; Wait then polls for its exit and keeps the
 * status, and Out and Err read what it has written so far. The output files last as long as the
 * object, so they must be read before it is destroyed. RunToEnd does these steps in order for a
 * run that needs no signal.
 */
#pragma once
// One kestrelbus-cli run in the background (KESTREL_CLI_PATH), its stdout and stderr in files, so a
// test can signal it, plus small helpers for what it wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli_process {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    return lines;
}

class CliProcess
{
public:
    // The prefix goes before the program's path, so a non-empty prefix names the program that
    // execvp looks up, and the CLI's path becomes one of its arguments.
    explicit CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {})
        : m_out(Temp("out")), m_err(Temp("err"))
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(KESTREL_CLI_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> raw;
            for (std::string& a : argv)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            // Reached when execvp fails. _exit skips the exit handlers and stdio buffers that fork
            // copied from the test process, which would otherwise run or flush twice.
            _exit(127);
        }
    }
    ~CliProcess()
    {
        // A child that Wait has already reaped is skipped, since its pid may by then belong to
        // another process.
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_out.c_str());
        std::remove(m_err.c_str());
    }

    void Signal(int signal) const { kill(m_pid, signal); }
    // The exit status, or nothing while it still runs after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout)
    {
        const auto until = Clock::now() + timeout;
        while (!m_status) {
            int raw = 0;
            // The poll comes before the deadline check, so even a zero timeout notices a child
            // that has already ended. A death by signal is reported as in a shell: SIGTERM, 15,
            // gives 143.
            const pid_t done = waitpid(m_pid, &raw, WNOHANG);
            if (done == m_pid)
                m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else if (Clock::now() >= until)
                break;
            else
                std::this_thread::sleep_for(2ms);
        }
        return m_status;
    }
    std::string Out() const { return ReadFile(m_out); }
    std::string Err() const { return ReadFile(m_err); }

private:
    static std::string Temp(const char* what)
    {
        // The pid keeps test processes running in parallel apart, the counter the files within one
        // process.
        static int n = 0;
        return testing::TempDir() + "kestrel_cli_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
    }

    std::string m_out, m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct Finished
{
    int status = -1;
    std::string out, err;
};

inline Finished RunToEnd(const std::vector<std::string>& args)
{
    CliProcess cli(args);
    const std::optional<int> status = cli.Wait(60s);
    return {status.value_or(-1), cli.Out(), cli.Err()};
}

} // namespace cli_process

using cli_process::CliProcess;
using cli_process::Finished;
using cli_process::Lines;
using cli_process::ReadFile;
using cli_process::RunToEnd;

#pragma once
// A kestrelbus-sim child process for one test: started with its options, its terminal's path read
// from the first line of its stdout. Stopped with SIGTERM (SIGKILL if it does not end) when the
// object goes; it also dies with the test process. Its stderr goes to the test's, or, for tests of
// what it reports, into a pipe read by Stderr().

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

enum class SimStderr
{
    Inherit,
    Capture,
};

class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string>& args, SimStderr stderrMode = SimStderr::Inherit);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    // Why it did not start (empty when it did).
    const std::string& Error() const { return m_error; }
    // Ends it (SIGTERM, or SIGKILL after a grace period) and returns its exit status, -1 if killed.
    int Stop(int signal = 15);
    // Waits for it to exit by itself; its exit status, or nothing when it still runs at the timeout.
    bool WaitExit(std::chrono::milliseconds timeout, int* status = nullptr);
    // With SimStderr::Capture: everything it wrote to stderr so far (all of it once it has exited).
    const std::string& Stderr();

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_stderrText;
    std::string m_path;
    std::string m_error;
    int m_status = -1;
};

#pragma once
// A kestrelbus-sim child process for one test: started with its options, its terminal's path read
// from the first line of its stdout. Stopped with SIGTERM (SIGKILL if it does not end) when the
// object goes; it also dies with the test process.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string>& args);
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

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_path;
    std::string m_error;
    int m_status = -1;
};

// Saving the trace where it cannot be written: SaveTrace says no, with the system's reason, claims no
// file, and the trace stays as it was (a later save to a good path writes every row).

#include "trace/TraceLog.h"
#include "trace/TraceRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct UnwritableCase
{
    const char* name;
    std::function<std::string(const std::string& dir)> path; // dir: an empty directory of the test's own
    int error;
    bool createsNothing; // nothing may appear at the path
};

// Names the row in test listings (GoogleTest would print the object's bytes).
void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceSaveFaultTest : public testing::TestWithParam<UnwritableCase>
{
protected:
    void SetUp() override
    {
        m_dir = testing::TempDir() + "kestrel_fault_save_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(m_dir.c_str(), 0700), 0) << std::strerror(errno);
        std::ofstream(m_dir + "/file.txt") << "a file, not a directory";
        for (int i = 0; i < 1000; ++i)
            log.AppendTraceText(L"t1232AABB\rT1ABCDEF01FF\r");
        log.AppendTraceText(L"garbage \x01\x7F");
    }
    void TearDown() override
    {
        std::remove((m_dir + "/file.txt").c_str());
        std::remove((m_dir + "/trace.txt").c_str());
        rmdir(m_dir.c_str());
    }

    std::string m_dir;
    TraceLog log;
};

TEST_P(TraceSaveFaultTest, SaysNoWithTheReasonAndKeepsTheTrace)
{
    const std::string path = GetParam().path(m_dir);
    if (path == "/dev/full" && access(path.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    const size_t rows = log.RowCount();
    const Status failed = SaveTraceFile(log, path);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Reason(), std::strerror(GetParam().error));
    struct stat info = {};
    if (GetParam().createsNothing) {
        EXPECT_NE(stat(path.c_str(), &info), 0) << "no file is claimed";
    }

    ASSERT_EQ(log.RowCount(), rows);
    const std::string good = m_dir + "/trace.txt";
    const Status done = SaveTraceFile(log, good);
    ASSERT_TRUE(done) << done.Reason();
    std::ifstream in(good, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    const std::string text = saved.str();
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\r')), rows) << "one line per row";
    EXPECT_NE(text.find("garbage \x01\x7F"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TraceSaveFaultTest,
    testing::Values(UnwritableCase{"missing_directory",
                                   [](const std::string& dir) { return dir + "/no-such-dir/trace.txt"; }, ENOENT, true},
                    UnwritableCase{"a_directory", [](const std::string& dir) { return dir; }, EISDIR, false},
                    UnwritableCase{"below_a_file", [](const std::string& dir) { return dir + "/file.txt/trace.txt"; },
                                   ENOTDIR, true},
                    // Opens, then every write fails: the short write must be seen, not only a failed open.
                    UnwritableCase{"full_device", [](const std::string&) { return std::string("/dev/full"); }, ENOSPC,
                                   false}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

} // namespace

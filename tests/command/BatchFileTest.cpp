#include "command/BatchFile.h"
#include "device/BatchLines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;

// ---- Line rules ---------------------------------------------------------------------------------

struct SplitCase
{
    const char* name;
    std::string bytes;
    Lines lines;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplitBatchLinesTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitBatchLinesTest, GivesTheCommandLines)
{
    EXPECT_EQ(SplitBatchLines(GetParam().bytes), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitBatchLinesTest,
    ::testing::Values(SplitCase{"EmptyLineSkipped", "t1232AABB\n\nT123456781FF\n", {L"t1232AABB", L"T123456781FF"}},
                      SplitCase{"TrailingSpacesKept", "t1232AABB  \n", {L"t1232AABB  "}},
                      SplitCase{"LeadingSpacesKept", "  t1230\n", {L"  t1230"}},
                      SplitCase{"BlankLineIsNotEmpty", "   \n", {L"   "}},
                      SplitCase{"InnerCrSplitsAndTrims", "t1230\r   r1238\n", {L"t1230", L"r1238"}},
                      SplitCase{"CrLfEndings", "t1230\r\nr1238\r\n", {L"t1230", L"r1238"}},
                      SplitCase{"CrOnlySeparators", "t1230\rr1238\rv", {L"t1230", L"r1238", L"v"}},
                      // Trailing white space goes before a CR, leading white space after it; the last piece keeps
                      // its trailing spaces.
                      SplitCase{"EmptyPiecesSkipped", "t1230  \r  \r\t r1238  \n", {L"t1230", L"r1238  "}},
                      SplitCase{"LeadingCr", "\r  t1230\n", {L"t1230"}},
                      SplitCase{"OnlyOneCrBelongsToTheLineEnd", "t1230 \r\r\n", {L"t1230"}},
                      SplitCase{"LastLineWithoutLineFeed", "t1230\nr1238", {L"t1230", L"r1238"}},
                      SplitCase{"OnlyLineEnds", "\r\n\n\r\n", {}}, SplitCase{"EmptyFile", "", {}},
                      SplitCase{"BinaryBytes",
                                std::string("\x00\x80\xFF"
                                            "t\x1A\n",
                                            6),
                                {std::wstring(L"\x00\x80\xFFt\x1A", 5)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files --------------------------------------------------------------------------------------

class BatchFileTest : public ::testing::Test
{
protected:
    BatchFileTest()
    {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() /
                ("kestrel-batch-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
    }
    ~BatchFileTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path m_dir;
};

TEST_F(BatchFileTest, ReadsTheFileInBinary)
{
    const std::string path = Write("batch.txt", "t1232AABB\r\n\r\nT123456781FF\r\x1A\n");
    const Result<Lines> lines = ReadBatchFile(path);
    ASSERT_TRUE(lines) << lines.Reason();
    EXPECT_EQ(*lines, (Lines{L"t1232AABB", L"T123456781FF", L"\x1A"}));
}

TEST_F(BatchFileTest, UnreadableFileReportsWhy)
{
    struct Case
    {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"missing", (m_dir / "missing.txt").string(), ENOENT},
        {"directory", m_dir.string(), EISDIR},
    };
    for (const Case& c : cases) {
        const Result<Lines> lines = ReadBatchFile(c.path);
        EXPECT_FALSE(lines) << c.name;
        EXPECT_EQ(lines.Reason(), std::strerror(c.error)) << c.name;
    }
}

TEST_F(BatchFileTest, FileWithoutReadPermissionFails)
{
    const std::string path = Write("locked.txt", "t1230\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    if (std::ifstream(path).is_open())
        GTEST_SKIP() << "permissions do not apply to this user";
    const Result<Lines> lines = ReadBatchFile(path);
    EXPECT_FALSE(lines);
    EXPECT_EQ(lines.Reason(), std::strerror(EACCES));
}

TEST_F(BatchFileTest, LoadReplacesTheLinesOnlyOnSuccess)
{
    Lines lines;
    ASSERT_TRUE(LoadBatchFile(Write("first.txt", "t1230\nr1238\n"), lines));
    EXPECT_EQ(lines, (Lines{L"t1230", L"r1238"}));

    EXPECT_FALSE(LoadBatchFile((m_dir / "missing.txt").string(), lines));
    EXPECT_FALSE(LoadBatchFile(m_dir.string(), lines));
    EXPECT_EQ(lines, (Lines{L"t1230", L"r1238"}));

    ASSERT_TRUE(LoadBatchFile(Write("empty.txt", "\n\n"), lines));
    EXPECT_EQ(lines, Lines{});
}

// ---- Handing lines out --------------------------------------------------------------------------

struct NextCase
{
    const char* name;
    Lines lines;
    bool wrap;
    std::vector<bool> resets; // one call each
    Lines results;
};

void PrintTo(const NextCase& c, std::ostream* os)
{
    *os << c.name;
}

class NextBatchLineTest : public ::testing::TestWithParam<NextCase>
{
};

TEST_P(NextBatchLineTest, HandsOutTheLinesInOrder)
{
    const NextCase& c = GetParam();
    int pos = 0;
    Lines results;
    for (const bool reset : c.resets)
        results.push_back(NextBatchLine(c.lines, c.wrap, pos, reset));
    EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NextBatchLineTest,
    ::testing::Values(
        NextCase{"WithoutWrapRunsOut", {L"a", L"b"}, false, {true, false, false, false}, {L"a", L"b", L"", L""}},
        NextCase{
            "WrapStartsAgain", {L"a", L"b"}, true, {true, false, false, false, false}, {L"a", L"b", L"a", L"b", L"a"}},
        NextCase{"ResetStartsAtTheFirstLine", {L"a", L"b", L"c"}, false, {true, false, true}, {L"a", L"b", L"a"}},
        NextCase{"ResetAfterRunningOut", {L"a"}, false, {true, false, true}, {L"a", L"", L"a"}},
        NextCase{"WrapWithNoLines", {}, true, {true, false}, {L"", L""}},
        NextCase{"WithoutResetContinuesFromThePosition", {L"a", L"b"}, false, {false, false}, {L"a", L"b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchFileTest, WrapAfterTheLinesShrankStartsAgain)
{
    const Lines lines{L"a", L"b"};
    int pos = 5; // left over from a longer file
    EXPECT_EQ(NextBatchLine(lines, true, pos, false), L"a");
    EXPECT_EQ(pos, 1);
}

} // namespace

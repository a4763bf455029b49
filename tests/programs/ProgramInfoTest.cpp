// The three programs before any run: --version prints the project's version, and each man page
// describes exactly the options the program's --help lists. Both answer without a display, so they
// run here with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Program
{
    const char* name;
    const char* path;
};

const Program kPrograms[] = {
    {"kestrelbus-cli", KESTREL_CLI_PATH},
    {"kestrelbus-sim", KESTREL_SIM_PATH},
#ifdef KESTREL_APP_PATH
    {"kestrelbustool", KESTREL_APP_PATH},
#endif
};

// Test names show the program, not its bytes.
void PrintTo(const Program& program, std::ostream* os)
{
    *os << program.name;
}

struct ProgramRun
{
    int status = -1;
    std::string out;
};

ProgramRun RunWithoutDisplay(const Program& program, const std::string& args)
{
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + program.path + " " + args;
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        run.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The options --help lists: its entry lines start with two spaces and the option
// ("  --port NAME        port to open ..."); continuation lines are indented further.
std::set<std::string> HelpOptions(const std::string& help)
{
    static const std::regex entry(R"(^  (--[a-z0-9][a-z0-9-]*))");
    std::set<std::string> options;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        if (std::smatch m; std::regex_search(line, m, entry))
            options.insert(m[1]);
    }
    return options;
}

// The options the man page's OPTIONS section describes: the line after each .TP names one
// (".BI \-\-port \" NAME\"", ".B \-\-ext").
std::set<std::string> ManOptions(const std::string& page)
{
    static const std::regex name(R"(^\.BI? \\-\\-([a-z0-9][a-z0-9\\-]*))");
    std::set<std::string> options;
    std::istringstream in(page);
    bool inOptions = false;
    bool tagNext = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line == ".SH OPTIONS";
        } else if (inOptions && line == ".TP") {
            tagNext = true;
            continue;
        } else if (tagNext) {
            if (std::smatch m; std::regex_search(line, m, name))
                options.insert("--" + std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-"));
        }
        tagNext = false;
    }
    return options;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Missing(const std::set<std::string>& from, const std::set<std::string>& in)
{
    std::string missing;
    for (const auto& option : from) {
        if (!in.count(option))
            missing += " " + option;
    }
    return missing;
}

class ProgramInfo : public testing::TestWithParam<Program>
{
};

TEST_P(ProgramInfo, VersionPrintsTheProjectVersion)
{
    const ProgramRun run = RunWithoutDisplay(GetParam(), "--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(GetParam().name) + " " KESTREL_PROJECT_VERSION "\n");
}

TEST_P(ProgramInfo, ManPageDescribesTheOptionsOfHelp)
{
    const ProgramRun run = RunWithoutDisplay(GetParam(), "--help");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out.rfind(std::string("Usage: ") + GetParam().name, 0), 0u) << run.out;
    const std::set<std::string> help = HelpOptions(run.out);
    const std::string pagePath = std::string(KESTREL_MAN_DIR "/") + GetParam().name + ".1";
    const std::set<std::string> man = ManOptions(ReadFile(pagePath));
    // Every program has these two; without them the entries were not found at all.
    EXPECT_TRUE(help.count("--help") && help.count("--version")) << run.out;
    EXPECT_EQ(Missing(help, man), "") << "in --help but not in " << pagePath;
    EXPECT_EQ(Missing(man, help), "") << "in " << pagePath << " but not in --help";
}

std::string ProgramName(const testing::TestParamInfo<Program>& info)
{
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramInfo, testing::ValuesIn(kPrograms), ProgramName);

} // namespace

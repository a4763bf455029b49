// An independent check: canmatrix (python3-canmatrix) decodes the fixture's frames, and what it
// reads must be what we read: the same signals present, the same raw and physical values and labels.
// Skipped where python3 or canmatrix is missing.

#include "SignalTestSupport.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Debian's interpreter, the one python3-canmatrix installs into (a python3 earlier on PATH may be another).
constexpr const char* kPython = "/usr/bin/python3";

struct Frame
{
    uint32_t id;
    bool extended;
    const char* data; // every byte of the message: canmatrix refuses other lengths
};

const Frame kFrames[] = {
    {0x100, false, "10 27 2C 8F 01 E2 AB CD"},
    {0x100, false, "FF FF FF FF FF FF FF FF"},
    {0x100, false, "00 00 00 70 00 D8 00 00"},
    {0x200, false, "7F"},
    {0x200, true, "01 02 03 04"},
    {0x300, false, "00 05 88 13 00 00 00 00"},
    {0x300, false, "01 05 18 FC 10 00 00 00"},
    {0x400, false, "21 7F 00 00 00 00 00 00"},
    {0x400, false, "51 7F 00 00 00 00 00 00"},
    {0x400, false, "25 34 12 00 00 00 00 00"},
    {0x400, false, "08 34 12 00 00 00 00 00"},
    {0x500, false, "00 00 C0 3F C0 02 00 00 00 00 00 00"},
    {0x500, false, "CD CC 4C C1 40 59 0C CC CC CC CC CD"},
    {0x701, false, "05 5A FF 00 12 34 56 78"},
    {0x701, false, "0F FF FF FF FF FF FF FF"},
};

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out = "exit " + std::to_string(status) + ": " + out;
    return out;
}

std::string Hex(std::string_view spaced)
{
    std::string hex;
    for (const char c : spaced)
        if (c != ' ')
            hex += c;
    return hex;
}

TEST(CanmatrixCheckTest, DecodesTheFixtureAsCanmatrixDoes)
{
    if (access(kPython, X_OK) != 0 || RunCommand(std::string(kPython) + " -c 'import canmatrix' 2>/dev/null") != "")
        GTEST_SKIP() << "python3-canmatrix is not installed";
    const std::string framesPath = ::testing::TempDir() + "canmatrix_frames.txt";
    {
        std::ofstream frames(framesPath);
        for (const Frame& frame : kFrames)
            frames << std::hex << frame.id << ' ' << (frame.extended ? 1 : 0) << ' ' << Hex(frame.data) << '\n';
    }
    // canmatrix says on standard error which of its optional formats it lacks: kept apart, shown on failure.
    const std::string errPath = ::testing::TempDir() + "canmatrix_errors.txt";
    const std::string out =
        RunCommand(std::string(kPython) + " " + KESTREL_SOURCE_DIR "/tests/signals/canmatrix_decode.py " +
                   SignalFixture("vehicle.dbc") + " < " + framesPath + " 2>" + errPath);
    std::ifstream errFile(errPath);
    const std::string errors((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());

    // canmatrix's reading: per frame, signal -> raw, physical, label.
    std::map<std::pair<size_t, std::string>, std::tuple<std::string, double, std::string>> theirs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        size_t index = 0;
        std::string name, raw, label;
        double physical = 0;
        ASSERT_TRUE(fields >> index >> name >> raw >> physical >> label) << out << errors;
        theirs[{index, name}] = {raw, physical, label};
    }
    ASSERT_FALSE(theirs.empty()) << out << errors;

    const SignalDatabase database = LoadFixture("vehicle.dbc");
    size_t compared = 0;
    for (size_t index = 0; index < std::size(kFrames); ++index) {
        const Frame& f = kFrames[index];
        const CanFrame frame = FrameOf(f.id, f.extended, f.data);
        const MessageDefinition* message = database.Find(frame);
        ASSERT_NE(message, nullptr);
        const std::vector<DecodedSignal> ours = DecodeFrame(database, frame);
        for (size_t s = 0; s < ours.size(); ++s) {
            const SignalDefinition& signal = message->signalList[s];
            const auto it = theirs.find({index, signal.name});
            SCOPED_TRACE("frame " + std::to_string(index) + " signal " + signal.name);
            ASSERT_EQ(ours[s].present, it != theirs.end());
            if (!ours[s].present)
                continue;
            const auto& [raw, physical, label] = it->second;
            const bool isFloat =
                signal.valueType == SignalValueType::kFloat32 || signal.valueType == SignalValueType::kFloat64;
            if (isFloat)
                EXPECT_EQ(ours[s].Float(), std::stod(raw));
            else if (signal.valueType == SignalValueType::kSigned)
                EXPECT_EQ(std::to_string(ours[s].Signed()), raw);
            else
                EXPECT_EQ(std::to_string(ours[s].Unsigned()), raw);
            EXPECT_NEAR(ours[s].physical, physical, std::abs(physical) * 1e-12);
            EXPECT_EQ(ours[s].label ? *ours[s].label : "-", label);
            ++compared;
        }
    }
    EXPECT_EQ(compared, theirs.size());
}

} // namespace

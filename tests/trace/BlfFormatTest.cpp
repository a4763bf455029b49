// BLF: the file header's statistics, a recording that streams containers as it flushes, many
// containers, and files made to hurt the reader (every corruption named by its record, objects it does
// not carry skipped and counted, every cut and flipped byte survived).

#include "capture/BlfFormat.h"
#include "capture/CaptureReaders.h"
#include "trace/TraceExport.h"
#include "trace/TraceRecorder.h"

#include "ExportSample.h"
#include "support/TestFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

// ---- bytes of BLF files, made here without the writer ---------------------------------------------------

void Put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

uint32_t Get32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t Get16(const std::string& in, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}

std::string FileHeader(uint32_t size = 144)
{
    std::string out = "LOGG";
    Put32(out, size);
    out.resize(std::max<size_t>(size, 8), '\0');
    return out;
}

struct ObjectOptions
{
    uint64_t time = 0;
    uint32_t timeFlags = 2; // nanoseconds
    uint16_t version = 1;
    uint16_t headerSize = 32;
    bool pad = true; // (size % 4) zeros after it
};

// An object: the version 1 header (or another version's, by its size) and the body.
std::string Object(uint32_t type, const std::string& body, const ObjectOptions& o = {})
{
    std::string out = "LOBJ";
    Put16(out, o.headerSize);
    Put16(out, o.version);
    const auto size = static_cast<uint32_t>(std::max<size_t>(o.headerSize, 32) + body.size());
    Put32(out, size);
    Put32(out, type);
    Put32(out, o.timeFlags);
    Put16(out, 0);
    Put16(out, 0);
    Put64(out, o.time);
    out.resize(std::max<size_t>(o.headerSize, 32), '\0');
    out += body;
    if (o.pad)
        out.append(size % 4, '\0');
    return out;
}

std::string CanMessage(uint32_t id, uint8_t flags, uint8_t dlc, const std::string& data = "")
{
    std::string body;
    Put16(body, 1);
    body += static_cast<char>(flags);
    body += static_cast<char>(dlc);
    Put32(body, id);
    body += data;
    body.resize(16, '\0');
    return body;
}

std::string CanFd64(uint32_t id, uint8_t dlc, uint8_t valid, uint32_t flags, const std::string& data)
{
    std::string body;
    body += '\1';
    body += static_cast<char>(dlc);
    body += static_cast<char>(valid);
    body += '\0';
    Put32(body, id);
    Put32(body, 0);
    Put32(body, flags);
    body.append(22, '\0');
    body.append(4, '\0');
    body.resize(40, '\0');
    return body + data;
}

std::string Compress(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

// A log container of objects: zlib (method 2) or stored (0); the stated uncompressed size may lie.
std::string Container(const std::string& objects, uint16_t method = 2, int64_t stated = -1,
                      const std::string* compressed = nullptr)
{
    std::string body;
    Put16(body, method);
    body.append(6, '\0');
    Put32(body, stated >= 0 ? static_cast<uint32_t>(stated) : static_cast<uint32_t>(objects.size()));
    body.append(4, '\0');
    body += compressed ? *compressed : method == 2 ? Compress(objects) : objects;
    std::string out = "LOBJ";
    Put16(out, 16);
    Put16(out, 1);
    Put32(out, static_cast<uint32_t>(16 + body.size()));
    Put32(out, 10);
    out += body;
    out.append((16 + body.size()) % 4, '\0');
    return out;
}

const std::string kFrame = Object(1, CanMessage(0x123, 0, 2, "\xAA\xBB"), {1000000});
const std::string kBlf = FileHeader() + Container(kFrame + kFrame);

// ---- the corruption table -------------------------------------------------------------------------------

struct BlfCase
{
    const char* name;
    std::string bytes;
    std::string error; // the whole message, the file being called "capture"; empty: the read succeeds
    std::string skips;
    size_t frames;
};

void PrintTo(const BlfCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlfHostileTest : public ::testing::TestWithParam<BlfCase>
{
};

TEST_P(BlfHostileTest, SaysWhatItDidNotRead)
{
    const BlfCase& c = GetParam();
    std::istringstream in(c.bytes);
    CaptureReadResult result;
    size_t frames = 0;
    const bool ok = ReadCaptureStream(
        CaptureFormat::kBlf, in, "capture",
        [&](const CaptureRecord& capture) {
            EXPECT_EQ(capture.frame.id, 0x123u);
            ++frames;
            return true;
        },
        result);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(CaptureSkipSummary(result), c.skips);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(result.frames, c.frames);
}

std::string Corrupted(std::string bytes, size_t at, char value)
{
    bytes[at] = value;
    return bytes;
}

const std::string kCompressed = Compress(kFrame + kFrame);

INSTANTIATE_TEST_SUITE_P(
    Files, BlfHostileTest,
    ::testing::Values(
        BlfCase{"Good", kBlf, "", "", 2},
        BlfCase{"EmptyFile", "", "capture: empty file", "", 0},
        BlfCase{"NotBlf", "LOGX" + kBlf.substr(4), "capture: record 0: not a BLF file", "", 0},
        BlfCase{"HeaderOf10Bytes", FileHeader(10) + Container(kFrame), "capture: record 0: file header of 10 bytes",
                "", 0},
        BlfCase{"HeaderCutShort", kBlf.substr(0, 100), "capture: record 0: file header cut short", "", 0},
        BlfCase{"NoObjects", FileHeader(), "capture: no CAN frames in it", "", 0},
        BlfCase{"ObjectSignature", Corrupted(kBlf, 147, 'X'), "capture: record 1: no object signature (LOBJ)", "", 0},
        BlfCase{"ObjectOf8Bytes", Corrupted(kBlf, 152, 8), "capture: record 1: object of 8 bytes", "", 0},
        BlfCase{"ObjectOf2GiB", Corrupted(kBlf, 155, 0x7F), "capture: record 1: object of 2130706507 bytes", "", 0},
        BlfCase{"ObjectHeaderCutShort", kBlf.substr(0, 150), "capture: record 1: object header cut short", "", 0},
        BlfCase{"ContainerCutShort", kBlf.substr(0, kBlf.size() - 10), "capture: record 1: object cut short", "", 0},
        BlfCase{"UnknownCompression", FileHeader() + Container(kFrame, 5),
                "capture: record 1: log container compressed by unknown method 5", "", 0},
        BlfCase{"ZlibHeaderCorrupt", Corrupted(kBlf, 144 + 32, '\0'),
                "capture: record 1: log container's compressed data corrupt (zlib: incorrect header check)", "", 0},
        BlfCase{"InflatesShortOfItsSize", FileHeader() + Container(kFrame + kFrame, 2, 200),
                "capture: record 1: log container inflates to 96 bytes, not the 200 it states", "", 0},
        BlfCase{"InflatesPastItsSize", FileHeader() + Container(kFrame + kFrame, 2, 60),
                "capture: record 1: log container inflates to more than 60 bytes, not the 60 it states", "", 0},
        BlfCase{"CompressedDataCutShort",
                [] {
                    const std::string half = kCompressed.substr(0, kCompressed.size() / 2);
                    return FileHeader() + Container(kFrame + kFrame, 2, -1, &half);
                }(),
                "capture: record 1: log container's compressed data cut short", "", 0},
        BlfCase{"StoredShortOfItsSize", FileHeader() + Container(kFrame, 0, 100),
                "capture: record 1: log container holds 48 bytes, not the 100 it states", "", 0},
        BlfCase{"ContainerOver16MiB", FileHeader() + Container(kFrame, 2, 17 * 1024 * 1024),
                "capture: record 1: log container of 17825792 bytes uncompressed (at most 16 MiB)", "", 0},
        // ---- objects inside containers: their records follow the container's
        BlfCase{"InnerObjectOf4Bytes", FileHeader() + Container(kFrame + Corrupted(kFrame, 8, 4)),
                "capture: record 3: object of 4 bytes", "", 1},
        BlfCase{"InnerGarbage", FileHeader() + Container(kFrame + "garbage!" + kFrame),
                "capture: record 3: no object signature (LOBJ)", "", 1},
        BlfCase{"InnerObjectCutAtTheEnd", FileHeader() + Container(kFrame + kFrame.substr(0, 30)),
                "capture: record 3: object cut short at the end of the file", "", 1},
        BlfCase{"ClassicLengthNine", FileHeader() + Container(kFrame + Object(1, CanMessage(0x123, 0, 9))),
                "capture: record 3: frame length 9 (0 to 8)", "", 1},
        BlfCase{"CanMessageTooShort", FileHeader() + Container(Object(86, CanMessage(0x123, 0, 2).substr(0, 8))),
                "capture: record 2: CAN message of 8 bytes", "", 0},
        BlfCase{"StandardIdOutOfRange", FileHeader() + Container(Object(1, CanMessage(0x800, 0, 0))),
                "capture: record 2: standard identifier out of range", "", 0},
        BlfCase{"FdValidOver64", FileHeader() + Container(Object(101, CanFd64(0x123, 15, 65, 0x1000, std::string(65, 'a')))),
                "capture: record 2: 65 valid data bytes in a CAN FD message of 105 bytes", "", 0},
        BlfCase{"FdValidBeyondTheObject", FileHeader() + Container(Object(101, CanFd64(0x123, 9, 12, 0x1000, "12345678"))),
                "capture: record 2: 12 valid data bytes in a CAN FD message of 48 bytes", "", 0},
        BlfCase{"FdValidBesideLengthCode",
                FileHeader() + Container(Object(101, CanFd64(0x123, 10, 12, 0x1000, std::string(12, 'a')))),
                "capture: record 2: 12 data bytes for length code 10 (16 bytes)", "", 0},
        BlfCase{"FdRemote", FileHeader() + Container(Object(101, CanFd64(0x123, 0, 0, 0x1010, ""))),
                "capture: record 2: remote CAN FD frame", "", 0},
        BlfCase{"TimePast63Bits", FileHeader() + Container(Object(1, CanMessage(0x123, 0, 0), {uint64_t{1} << 62, 1})),
                "capture: record 2: time stamp beyond 2^63 microseconds", "", 0},
        BlfCase{"ObjectHeaderTooSmall", FileHeader() + Container(Object(1, CanMessage(0x123, 0, 0), {0, 2, 1, 16})),
                "capture: record 2: object header of 16 bytes", "", 0},
        BlfCase{"ContainerInAContainer", FileHeader() + Container(Container(kFrame)),
                "capture: record 2: log container inside a log container", "", 0},
        // ---- what the tool does not carry: skipped, counted, the first named
        BlfCase{"OtherObjectsSkipped",
                FileHeader() + Container(Object(96, std::string(40, 'm')) + Object(73, std::string(32, '\0')) +
                                         Object(1, CanMessage(0x123, 0, 0), {0, 2, 3, 40}) + kFrame),
                "", "3 records skipped (first: capture: record 2: object of type 96)", 1},
        BlfCase{"OnlyErrorFrames", FileHeader() + Container(Object(2, std::string(8, '\0'))),
                "capture: no CAN frames in it", "1 record skipped (first: capture: record 2: error frame)", 0},
        // ---- layouts other writers use
        BlfCase{"ObjectsOutsideContainers", FileHeader() + kFrame + Container(kFrame), "", "", 2},
        BlfCase{"StoredContainersCutMidObject",
                FileHeader() + Container((kFrame + kFrame).substr(0, 70), 0) + Container((kFrame + kFrame).substr(70), 0),
                "", "", 2},
        // An FD frame of 1 byte (73 bytes): padded to alignment (3 zeros) rather than by size % 4 (1).
        BlfCase{"PaddedToAlignment",
                FileHeader() + Container(Object(101, CanFd64(0x123, 1, 1, 0x1000, "x"), {0, 2, 1, 32, false}) +
                                         std::string(3, '\0') + kFrame),
                "", "", 2},
        BlfCase{"HeaderVersion2", FileHeader() + Container(Object(1, CanMessage(0x123, 0, 0), {0, 2, 2, 40})), "", "",
                1},
        // A stored container of 106 bytes: 2 of padding, which the file leaves out.
        BlfCase{"FileEndsBeforeTheLastPadding",
                [] {
                    const std::string file =
                        FileHeader() + Container(Object(101, CanFd64(0x123, 1, 1, 0x1000, "x")), 0);
                    return file.substr(0, file.size() - 2);
                }(),
                "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every cut of a good file, and bytes flipped at random: an error that names a record, or a read that
// still succeeds; never a crash or a hang.
TEST(BlfHostile, EveryCutAndFlippedBytesEndInAnErrorOrTheFrames)
{
    const std::string good =
        FileHeader() + Container(kFrame + Object(101, CanFd64(0x123, 15, 64, 0x3000, std::string(64, 'f'))) + kFrame) +
        Container(kFrame, 0);
    auto read = [](const std::string& bytes, CaptureReadResult& result) {
        std::istringstream in(bytes);
        return ReadCaptureStream(
            CaptureFormat::kBlf, in, "capture", [](const CaptureRecord&) { return true; }, result);
    };
    CaptureReadResult whole;
    ASSERT_TRUE(read(good, whole)) << whole.error;
    ASSERT_EQ(whole.frames, 4u);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CaptureReadResult result;
        const bool ok = read(good.substr(0, cut), result);
        EXPECT_NE(ok, !result.error.empty()) << "cut at " << cut;
        EXPECT_LE(result.frames, whole.frames) << "cut at " << cut;
        if (!ok && cut > 0) {
            EXPECT_NE(result.error.find("capture: "), std::string::npos) << result.error;
        }
    }
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = good;
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
            bytes[random() % bytes.size()] = static_cast<char>(random());
        CaptureReadResult result;
        const bool ok = read(bytes, result);
        EXPECT_NE(ok, !result.error.empty()) << "iteration " << i;
    }
}

// ---- many containers, inflated ahead on other threads ------------------------------------------------

// A classic frame whose (extended) id and time tell its place in the file.
std::string NumberedFrame(uint32_t n)
{
    return Object(1, CanMessage(n | kBlfExtendedId, 0, 4, std::string(reinterpret_cast<const char*>(&n), 4)),
                  {uint64_t{n} * 1000});
}

// The objects as one stream, cut into containers of 1 to 400 bytes, zlib and stored by turns: objects
// are cut between two containers, and the long ones between many.
std::string CutIntoContainers(const std::string& objects)
{
    std::string file = FileHeader();
    std::mt19937 random(7);
    for (size_t at = 0, n = 0; at < objects.size(); ++n) {
        const size_t size = std::min<size_t>(1 + random() % 400, objects.size() - at);
        file += Container(objects.substr(at, size), n % 3 == 2 ? 0 : 2);
        at += size;
    }
    return file;
}

std::vector<uint32_t> ReadIds(const std::string& bytes, CaptureReadResult& result, size_t stopAfter = SIZE_MAX)
{
    std::istringstream in(bytes);
    std::vector<uint32_t> ids;
    ReadCaptureStream(
        CaptureFormat::kBlf, in, "capture",
        [&](const CaptureRecord& capture) {
            EXPECT_EQ(capture.timeUs, int64_t{capture.frame.id});
            ids.push_back(capture.frame.id);
            return ids.size() < stopAfter;
        },
        result);
    return ids;
}

std::vector<uint32_t> Counting(uint32_t count)
{
    std::vector<uint32_t> ids(count);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = i;
    return ids;
}

// Frames come in file order whichever thread inflated their container, also where an object is cut
// between containers; longer objects than a container's room for one (8 KiB, 20 KiB) run over several.
TEST(BlfContainers, FramesComeInFileOrderAcrossManyContainers)
{
    std::string objects;
    for (uint32_t n = 0; n < 3000; ++n) {
        objects += NumberedFrame(n);
        if (n == 700)
            objects += Object(96, std::string(8 * 1024, 'x'));
        if (n == 1500)
            objects += Object(96, std::string(20 * 1024, 'y'));
    }
    CaptureReadResult result;
    EXPECT_EQ(ReadIds(CutIntoContainers(objects), result), Counting(3000));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.skipped, 2u);
}

// A visitor's stop ends the read at once, with containers still being inflated.
TEST(BlfContainers, AStopEndsTheReadWhileContainersAreInflated)
{
    std::string objects;
    for (uint32_t n = 0; n < 3000; ++n)
        objects += NumberedFrame(n);
    CaptureReadResult result;
    EXPECT_EQ(ReadIds(CutIntoContainers(objects), result, 10), Counting(10));
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.error, "");
}

// A fault in the 41st of 60 containers, each of two frames: every frame before it is read first, and
// the fault names its record (the container is record 121), whether the reading ahead or the parsing
// found it.
struct LateFaultCase
{
    const char* name;
    std::string container; // the 41st container, or what stands in its place
    std::string error;
    size_t frames;
    bool fileEnds;
};

void PrintTo(const LateFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlfLateFaultTest : public ::testing::TestWithParam<LateFaultCase>
{
};

std::string TwoFrames(uint32_t first)
{
    return NumberedFrame(first) + NumberedFrame(first + 1);
}

TEST_P(BlfLateFaultTest, ComesAfterEveryFrameBeforeIt)
{
    const LateFaultCase& c = GetParam();
    std::string file = FileHeader();
    for (uint32_t n = 0; n < 40; ++n)
        file += Container(TwoFrames(2 * n));
    file += c.container;
    if (!c.fileEnds)
        for (uint32_t n = 41; n < 60; ++n)
            file += Container(TwoFrames(2 * n));
    CaptureReadResult result;
    EXPECT_EQ(ReadIds(file, result), Counting(static_cast<uint32_t>(c.frames)));
    EXPECT_EQ(result.error, c.error);
}

const std::string kLateFrames = TwoFrames(80);
const std::string kLateCompressed = Compress(kLateFrames);

INSTANTIATE_TEST_SUITE_P(
    Faults, BlfLateFaultTest,
    ::testing::Values(
        LateFaultCase{"ZlibCorrupt", Container(kLateFrames, 2, -1, &kLateFrames),
                      "capture: record 121: log container's compressed data corrupt (zlib: incorrect header check)", 80,
                      false},
        LateFaultCase{"InflatesShort", Container(kLateFrames, 2, 200),
                      "capture: record 121: log container inflates to 96 bytes, not the 200 it states", 80, false},
        LateFaultCase{"UnknownMethod", Container(kLateFrames, 7),
                      "capture: record 121: log container compressed by unknown method 7", 80, false},
        LateFaultCase{"NoSignature", Corrupted(Container(kLateFrames), 0, 'X'),
                      "capture: record 121: no object signature (LOBJ)", 80, false},
        LateFaultCase{"FileCutInside", Container(kLateFrames).substr(0, 40), "capture: record 121: object cut short",
                      80, true},
        LateFaultCase{"InnerObjectFault", Container(NumberedFrame(80) + Object(1, CanMessage(0x800, 0, 0))),
                      "capture: record 123: standard identifier out of range", 81, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO is read one object at a time: a container's frames come out while the writer has not yet
// written the next, and nothing waits for more to be read ahead.
TEST(BlfContainers, AFifoHandsOutEachContainerAsItArrives)
{
    ExportScratchDir scratch;
    const std::string path = scratch / "live.blf";
    TestFifo fifo(path);
    const std::atomic<bool> never{false};
    ASSERT_TRUE(fifo.Write(FileHeader() + Container(TwoFrames(0)), never));
    std::vector<uint32_t> ids;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CaptureReadResult result;
    ReadCaptureFile(
        CaptureFormat::kBlf, path,
        [&](const CaptureRecord& capture) {
            ids.push_back(capture.frame.id);
            return true;
        },
        result, [&] { return ids.size() == 2 || std::chrono::steady_clock::now() > giveUp; });
    EXPECT_EQ(ids, Counting(2));
    EXPECT_TRUE(result.stopped);
}

// ---- what the writer writes --------------------------------------------------------------------------

// A trace of the sample and some CAN FD frames.
void BuildTrace(TraceLog& log, int fdFrames)
{
    BuildSampleTrace(log);
    for (int i = 0; i < fdFrames; ++i)
        log.AppendReceivedFrame(10000 + i, CanFrame::MakeFd(static_cast<uint32_t>(i) & 0x7FF, false, true, 64));
}

std::tm Start()
{
    std::tm start{};
    start.tm_year = 124;
    start.tm_mon = 2;
    start.tm_mday = 6;
    start.tm_wday = 3;
    start.tm_hour = 14;
    start.tm_min = 5;
    start.tm_sec = 9;
    return start;
}

// The container objects of a file: their uncompressed sizes, walked from the header.
std::vector<uint32_t> ContainerSizes(const std::string& file)
{
    std::vector<uint32_t> sizes;
    for (size_t at = 144; at + 32 <= file.size();) {
        EXPECT_EQ(file.substr(at, 4), "LOBJ");
        EXPECT_EQ(Get32(file, at + 12), 10u);
        sizes.push_back(Get32(file, at + 24));
        const uint32_t size = Get32(file, at + 8);
        at += size + size % 4;
    }
    return sizes;
}

TEST(BlfWriter, HeaderCountsTheFile)
{
    ExportScratchDir scratch;
    TraceLog log;
    BuildTrace(log, 3000); // 3000 objects of 136 bytes: four containers
    const std::string path = scratch / "stats.blf";
    TraceExportResult result;
    ASSERT_TRUE(ExportTrace(log, CaptureFormat::kBlf, path, Start(), result)) << result.error;
    const std::string file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 144u);
    EXPECT_EQ(file.substr(0, 4), "LOGG");
    EXPECT_EQ(Get32(file, 4), 144u);
    EXPECT_EQ(Get32(file, 16), file.size()); // file size (64 bits)
    EXPECT_EQ(Get32(file, 20), 0u);
    const std::vector<uint32_t> containers = ContainerSizes(file);
    EXPECT_EQ(containers.size(), 4u);
    uint64_t uncompressed = 144;
    for (const uint32_t size : containers) {
        EXPECT_LE(size, 128u * 1024 + 136);
        uncompressed += 32 + size;
    }
    EXPECT_EQ(Get32(file, 24), uncompressed);
    EXPECT_EQ(Get32(file, 32), SampleFrames().size() + 3000); // objects
    // Start: 2024-03-06 (a Wednesday) 14:05:09.000; stop: the last frame, 12999 ms later.
    const std::vector<uint16_t> start{2024, 3, 3, 6, 14, 5, 9, 0};
    const std::vector<uint16_t> stop{2024, 3, 3, 6, 14, 5, 21, 999};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Get16(file, 40 + 2 * i), start[i]) << "start field " << i;
        EXPECT_EQ(Get16(file, 56 + 2 * i), stop[i]) << "stop field " << i;
    }

    size_t frames = 0;
    CaptureReadResult read;
    ASSERT_TRUE(ReadCaptureFile(
        CaptureFormat::kBlf, path,
        [&](const CaptureRecord& capture) {
            if (frames++ >= SampleFrames().size()) {
                EXPECT_EQ(capture.frame.size, 64u);
                EXPECT_EQ(capture.timeUs,
                          int64_t{10000 + static_cast<int>(frames) - 1 - static_cast<int>(SampleFrames().size())} *
                              1000);
            }
            return true;
        },
        read))
        << read.error;
    EXPECT_EQ(frames, SampleFrames().size() + 3000);
}

// A recording streams: each flush closes a container, so what it wrote can be read while it goes on;
// at its end the header counts the whole file.
TEST(BlfWriter, RecordingFlushesWholeContainers)
{
    ExportScratchDir scratch;
    TraceLog log;
    BuildSampleTrace(log);
    const std::string path = scratch / "recording.blf";
    TraceRecorder recorder(CaptureFormat::kBlf, path, BufferedFile::Mode::kStream, Start());
    ASSERT_TRUE(recorder.IsOpen());
    auto frames = [&] {
        size_t count = 0;
        CaptureReadResult result;
        ReadCaptureFile(
            CaptureFormat::kBlf, path, [&](const CaptureRecord&) { return ++count > 0; }, result);
        return count;
    };
    recorder.Append(log, 6); // three frames among three rows that are none
    ASSERT_TRUE(recorder.Flush());
    EXPECT_EQ(frames(), 3u);
    recorder.Append(log, log.RowCount());
    ASSERT_TRUE(recorder.Flush());
    EXPECT_EQ(frames(), SampleFrames().size());
    EXPECT_TRUE(recorder.Flush()); // nothing held: no empty container
    ASSERT_TRUE(recorder.Finish());
    const std::string file = ReadFileBytes(path);
    EXPECT_EQ(ContainerSizes(file).size(), 2u);
    EXPECT_EQ(Get32(file, 16), file.size());
    EXPECT_EQ(Get32(file, 32), SampleFrames().size());
    EXPECT_EQ(recorder.Exported(), SampleFrames().size());
    EXPECT_EQ(recorder.Skipped(), kSampleSkippedRows);
}

} // namespace

// The trace's rows beyond the resident budget: moved to the store file and read back, changed there,
// cleared, kept in memory when the file cannot be written, and released for good.

#include "trace/TraceLog.h"
#include "trace/TraceRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Direction = TraceRows::Direction;
using TextCell = TraceRows::TextCell;

// A little over three record blocks: most of a test's rows end up in the store.
constexpr size_t kSmallBudget = 160 * 1024;

class ScratchDir
{
public:
    ScratchDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kestrel-store-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }
    bool IsEmpty() const { return std::filesystem::is_empty(m_path); }

private:
    std::filesystem::path m_path;
};

// Files this process holds open that were made in folder (unlinked ones included: "... (deleted)").
int OpenFilesIn(const std::filesystem::path& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder.string() + "/", 0) == 0)
            ++count;
    }
    return count;
}

std::string HexText(std::mt19937& rng, size_t length)
{
    std::string text(length, '0');
    for (char& c : text)
        c = "0123456789ABCDEF"[rng() % 16];
    return text;
}

// Rows as the trace makes them, and then some: hex and other identifiers, one- and two-character
// lengths, packed, plain and odd-length data, cells larger than an arena block, rows without cells,
// and late changes to rows well before the last.
void AppendRows(TraceRows& rows, size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    for (size_t i = 0; i < count; ++i) {
        const size_t row = rows.Append();
        const unsigned pick = rng() % 100;
        if (pick < 3)
            rows.WriteLastRowCell(TextCell::kData, std::string_view("Connected to KestrelBus,FW1.04"));
        else if (pick < 5)
            ; // a time-only row
        else {
            rows.WriteLastRowCell(TextCell::kId, pick % 7 ? HexText(rng, pick % 2 ? 3 : 8) : "1g\r");
            rows.WriteLastRowCell(TextCell::kDlc, pick % 11 ? std::to_string(rng() % 9) : "12");
            rows.WriteLastRowCell(TextCell::kData, pick % 13 ? HexText(rng, rng() % 17) : "c3 plain\x01");
        }
        if (i % 4099 == 17)
            rows.WriteLastRowCell(TextCell::kData, i % 2 ? HexText(rng, 140000) : std::string(70001, 'q'));
        if (rng() % 10)
            rows.SetTime(row, static_cast<int32_t>(i * 3));
        rows.SetDirection(row, static_cast<Direction>(rng() % 3));
        rows.SetFrameKind(row, static_cast<int>(rng() % 5) - 1);
        if (i % 97 == 0 && row > 0) {
            // A sent frame's stamp, late: sometimes near the end, sometimes far back.
            const size_t back = rng() % 2 ? rng() % std::min<size_t>(row, 3000) : rng() % row;
            rows.SetTime(row - back, -static_cast<int32_t>(i));
            rows.SetFrameKind(row - back, 1);
        }
    }
}

// Everything a reader can ask of a row, in one text.
std::string RowText(const TraceRows& rows, size_t row)
{
    std::string text;
    std::string cell;
    for (int column = 0; column < TraceRows::kColumnCount; ++column) {
        rows.CellInto(row, column, cell);
        text += cell.size() > 64 ? std::to_string(std::hash<std::string>{}(cell)) + "#" + std::to_string(cell.size())
                                 : cell;
        text += '|';
    }
    text += std::to_string(rows.HasTime(row)) + "|" + std::to_string(rows.Time(row)) + "|" +
            std::to_string(static_cast<int>(rows.RowDirection(row))) + "|" + std::to_string(rows.FrameKind(row)) + "|" +
            std::to_string(rows.IdLength(row));
    return text;
}

// Compares rows [from, Count()); stops at the first difference.
void ExpectSameRows(const TraceRows& expected, const TraceRows& actual, size_t from = 0)
{
    ASSERT_EQ(actual.Count(), expected.Count());
    for (size_t row = from; row < expected.Count(); ++row)
        ASSERT_EQ(RowText(actual, row), RowText(expected, row)) << "row " << row;
}

class TraceRowsStoreTest : public ::testing::Test
{
protected:
    TraceRowsStoreTest() { stored.SetStoreFolder(folder.Path().string()); }

    ScratchDir folder;
    TraceRows plain;
    TraceRows stored{kSmallBudget};
};

TEST_F(TraceRowsStoreTest, RowsBeyondTheBudgetReadBackAsInMemory)
{
    AppendRows(plain, 30000, 1);
    AppendRows(stored, 30000, 1);
    stored.SettleStore();
    EXPECT_LE(stored.ResidentBytes(), kSmallBudget + 200000); // the last blocks and one large cell
    EXPECT_GT(plain.ResidentBytes(), 4 * kSmallBudget);
    EXPECT_EQ(stored.StoreError(), "");
    ExpectSameRows(plain, stored);
    // Backwards too: every read misses the store's small cache.
    for (size_t row = stored.Count(); row-- > 0;)
        ASSERT_EQ(RowText(stored, row), RowText(plain, row)) << "row " << row;
}

TEST_F(TraceRowsStoreTest, ChangesToMovedRowsAreWrittenThrough)
{
    AppendRows(plain, 20000, 2);
    AppendRows(stored, 20000, 2);
    for (TraceRows* rows : {&plain, &stored}) {
        for (const size_t row : {size_t{0}, size_t{4095}, size_t{4096}, size_t{12345}}) {
            rows->SetTime(row, 777);
            rows->SetDirection(row, Direction::kOut);
            rows->SetFrameKind(row, 3);
        }
        rows->SetFrameKind(9000, -1);
        rows->SetDirection(9001, Direction::kNone);
    }
    // Read the whole store in between, so the changed blocks leave the cache and come from the file.
    ExpectSameRows(plain, stored, 13000);
    ExpectSameRows(plain, stored);
}

TEST_F(TraceRowsStoreTest, TheFileHasNoNameAndGoesWithClearAndTheRows)
{
    {
        TraceRows rows{kSmallBudget};
        rows.SetStoreFolder(folder.Path().string());
        AppendRows(rows, 20000, 3);
        EXPECT_EQ(OpenFilesIn(folder.Path()), 1);
        EXPECT_TRUE(folder.IsEmpty()); // nothing is left behind, even by a crash

        rows.Clear();
        EXPECT_EQ(rows.Count(), 0u);
        EXPECT_EQ(rows.ResidentBytes(), 0u);
        EXPECT_EQ(OpenFilesIn(folder.Path()), 0);
        std::string cell = "stale";
        rows.CellInto(5, TraceRows::kColData, cell);
        EXPECT_EQ(cell, "");

        // After Clear the trace moves rows out again, into a new file.
        AppendRows(plain, 20000, 4);
        AppendRows(rows, 20000, 4);
        EXPECT_EQ(OpenFilesIn(folder.Path()), 1);
        ExpectSameRows(plain, rows);
    }
    EXPECT_EQ(OpenFilesIn(folder.Path()), 0);
    EXPECT_TRUE(folder.IsEmpty());
}

TEST_F(TraceRowsStoreTest, AFolderThatCannotBeWrittenFallsBackToTheTemporaryFolder)
{
    ScratchDir temp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", temp.Path().c_str(), 1);
    stored.SetStoreFolder("/proc/kestrel-no-such-folder");
    AppendRows(plain, 20000, 5);
    AppendRows(stored, 20000, 5);
    EXPECT_EQ(OpenFilesIn(temp.Path()), 1);
    EXPECT_EQ(stored.StoreError(), "");
    ExpectSameRows(plain, stored);
    stored.Clear();
    EXPECT_EQ(OpenFilesIn(temp.Path()), 0);
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---- A store that cannot be written ----------------------------------------------------------------

struct FailureCase
{
    const char* name;
    int goodWrites;  // writes that succeed before the disk is full
    bool shortWrite; // the first failing write still takes half its bytes
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoreFailureTest : public TraceRowsStoreTest, public ::testing::WithParamInterface<FailureCase>
{
protected:
    void SetUp() override
    {
        stored.SetStoreWriter([this](int fd, const iovec* iov, int count, off_t offset) -> ssize_t {
            // On the store's writing thread, and on this one for a change written through.
            if (writes++ < GetParam().goodWrites)
                return ::pwritev(fd, iov, count, offset);
            if (GetParam().shortWrite && writes == GetParam().goodWrites + 1 && iov[0].iov_len > 1) {
                const iovec half{iov[0].iov_base, iov[0].iov_len / 2};
                return ::pwritev(fd, &half, 1, offset);
            }
            errno = ENOSPC;
            return -1;
        });
    }

    std::atomic<int> writes{0};
};

TEST_P(StoreFailureTest, KeepsEveryRowAndSaysWhy)
{
    AppendRows(plain, 30000, 6);
    AppendRows(stored, 30000, 6);
    stored.SettleStore();
    EXPECT_NE(stored.StoreError().find("No space left on device"), std::string::npos) << stored.StoreError();
    EXPECT_GT(stored.ResidentBytes(), kSmallBudget);
    ExpectSameRows(plain, stored);

    // A change to a row in the file that cannot be written through brings its block back.
    for (TraceRows* rows : {&plain, &stored}) {
        rows->SetTime(1, 4242);
        rows->SetDirection(2, Direction::kIn);
    }
    ExpectSameRows(plain, stored);

    // Clear starts over: a new file, no error.
    stored.SetStoreWriter(nullptr);
    stored.Clear();
    EXPECT_EQ(stored.StoreError(), "");
    plain.Clear();
    AppendRows(plain, 20000, 7);
    AppendRows(stored, 20000, 7);
    stored.SettleStore();
    EXPECT_LE(stored.ResidentBytes(), kSmallBudget + 200000);
    ExpectSameRows(plain, stored);
}

// Blocks are written out while rows go on coming; a row whose block is under way is changed only
// once it is in the store, and the change is kept.
TEST_F(TraceRowsStoreTest, RowsGoOnWhileTheirOlderBlocksAreWrittenAndChangesToThemAreKept)
{
    // A budget of many blocks, so that a batch under way leaves room for more rows.
    TraceRows moving(size_t{4} << 20);
    moving.SetStoreFolder(folder.Path().string());
    // The store's writing thread copies its bytes out, then is held up until the gate opens: a change
    // made to those rows in memory meanwhile would be lost.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> gaveUp{false};
    const auto testThread = std::this_thread::get_id();
    moving.SetStoreWriter([&](int fd, const iovec* iov, int count, off_t offset) -> ssize_t {
        const ssize_t written = ::pwritev(fd, iov, count, offset);
        if (std::this_thread::get_id() != testThread) {
            entered = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!open && !gaveUp)
                if (std::chrono::steady_clock::now() > giveUp)
                    gaveUp = true;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return written;
    });
    size_t n = 0;
    auto appendRow = [&n](TraceRows& rows) {
        const size_t row = rows.Append();
        rows.WriteLastRowCell(TextCell::kId, std::to_string(100 + n % 900));
        rows.WriteLastRowCell(TextCell::kData, std::string(2 * (n % 9), 'A'));
        rows.SetTime(row, static_cast<int32_t>(n));
    };
    for (; !entered && n < 1000000; ++n) {
        appendRow(plain);
        appendRow(moving);
    }
    ASSERT_TRUE(entered) << "a first batch goes to the store";
    for (const size_t end = n + 5000; n < end; ++n) {
        appendRow(plain);
        appendRow(moving);
    }
    EXPECT_FALSE(gaveUp) << "appends waited for the write under way";
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = true;
    });
    for (TraceRows* rows : {&plain, static_cast<TraceRows*>(&moving)}) {
        rows->SetTime(1, 777); // row 1's block is the first written
        rows->SetDirection(2, Direction::kOut);
    }
    opener.join();
    moving.SettleStore();
    EXPECT_FALSE(gaveUp);
    EXPECT_EQ(moving.StoreError(), "");
    EXPECT_LE(moving.ResidentBytes(), size_t{4} << 20);
    ExpectSameRows(plain, moving);
    moving.SetStoreWriter(nullptr);
    AppendRows(plain, 20000, 12);
    AppendRows(moving, 20000, 12);
    ExpectSameRows(plain, moving);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreFailureTest,
                         ::testing::Values(FailureCase{"FullFromTheStart", 0, false},
                                           FailureCase{"FullAfterSomeBlocksMoved", 2, false},
                                           FailureCase{"FullInTheMiddleOfAWrite", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Released rows ---------------------------------------------------------------------------------

TEST_F(TraceRowsStoreTest, ReleasedRowsLeaveMemoryAndTheCountGoesOn)
{
    TraceRows released;
    AppendRows(plain, 40000, 8);
    AppendRows(released, 40000, 8);
    const size_t before = released.ResidentBytes();
    released.ReleaseBefore(36000);
    EXPECT_LT(released.ResidentBytes(), before / 3);
    EXPECT_EQ(released.Count(), 40000u);

    // Whole blocks only: the rows of the block that holds row 36000 are all still there.
    const size_t firstKept = 36000 / 4096 * 4096;
    ExpectSameRows(plain, released, firstKept);
    for (const size_t row : {size_t{0}, size_t{17}, firstKept - 1}) {
        EXPECT_EQ(RowText(released, row), "|||||0|0|0|-1|0") << "row " << row;
        released.SetTime(row, 5); // nobody reads it again; it is not kept
        EXPECT_FALSE(released.HasTime(row));
    }

    // Appending goes on at the same indices, and a capture of any length stays small.
    AppendRows(plain, 200000, 9);
    AppendRows(released, 200000, 9);
    released.ReleaseBefore(released.Count() - 1000);
    ExpectSameRows(plain, released, released.Count() - 1000);
    EXPECT_LT(released.ResidentBytes(), before / 3);
}

TEST_F(TraceRowsStoreTest, ReleasingRowsInTheStoreAndBeyondTheLastRow)
{
    AppendRows(plain, 30000, 10);
    AppendRows(stored, 30000, 10);
    stored.ReleaseBefore(20000);
    ExpectSameRows(plain, stored, 20000 / 4096 * 4096);
    EXPECT_EQ(RowText(stored, 0), "|||||0|0|0|-1|0");

    // Beyond the last row: everything but the last row's block goes; that row can still be written.
    stored.ReleaseBefore(SIZE_MAX);
    plain.WriteLastRowCell(TextCell::kData, std::string_view("tail"));
    stored.WriteLastRowCell(TextCell::kData, std::string_view("tail"));
    ExpectSameRows(plain, stored, (stored.Count() - 1) / 4096 * 4096);
    EXPECT_LE(stored.ResidentBytes(), kSmallBudget);
}

// ---- What a record keeps small ----------------------------------------------------------------------

// A row's time is kept after its block's first time; one too far from it for 32 bits is kept whole
// beside. Times far and near, in one block, read back whole: in memory, moved to the store, changed
// there from near to far and back, and after the rows before them are released.
TEST_F(TraceRowsStoreTest, TimesFarFromTheirBlocksFirstReadBackWhole)
{
    const int64_t wall = int64_t{1765800000000};
    const std::vector<int64_t> times = {wall,
                                        wall + 1,
                                        wall - 1,
                                        wall + INT32_MAX,
                                        wall + INT32_MAX + 1,
                                        wall + INT32_MIN + 1,
                                        wall + INT32_MIN,
                                        0,
                                        -1,
                                        INT64_MAX,
                                        INT64_MIN,
                                        wall + 86400000 * int64_t{30}};
    // Twice, a block apart, then enough rows for the first blocks to move to the store.
    for (size_t block = 0; block < 2; ++block)
        for (size_t i = 0; i < 4096; ++i) {
            const size_t row = stored.Append();
            stored.WriteLastRowCell(TextCell::kId, std::string_view("123"));
            stored.SetTime(row, times[i % times.size()]);
        }
    for (size_t i = 0; i < 30000; ++i) {
        const size_t row = stored.Append();
        stored.WriteLastRowCell(TextCell::kData, std::string_view("AABB"));
        stored.SetTime(row, static_cast<int64_t>(i));
    }
    stored.SettleStore();
    ASSERT_EQ(stored.StoreError(), "");
    ASSERT_LT(stored.ResidentBytes(), kSmallBudget + 100000) << "the first blocks are in the store";
    for (size_t row = 0; row < 2 * 4096; ++row)
        ASSERT_EQ(stored.Time(row), times[row % 4096 % times.size()]) << "row " << row;
    EXPECT_EQ(RowText(stored, 9), "9223372036854775807||123|||1|9223372036854775807|0|-1|3");

    // Changed in the store: a near time made far, a far one made near.
    stored.SetTime(1, INT64_MIN);
    stored.SetTime(4, wall + 5);
    EXPECT_EQ(stored.Time(1), INT64_MIN);
    EXPECT_EQ(stored.Time(4), wall + 5);
    stored.SetTime(1, wall + 2);
    EXPECT_EQ(stored.Time(1), wall + 2);

    // The first block released: the second's far times stay.
    stored.ReleaseBefore(4096);
    EXPECT_FALSE(stored.HasTime(4));
    for (size_t row = 4096; row < 2 * 4096; ++row)
        ASSERT_EQ(stored.Time(row), times[row % 4096 % times.size()]) << "row " << row;
}

// The cells' lengths take one byte for an id of 1 to 8 characters and data of up to 31, and varints
// otherwise: cells on either side of those bounds, hex and not, with one- and two-character lengths,
// read back exactly from memory and from the store.
TEST_F(TraceRowsStoreTest, CellsEitherSideOfTheShortLengthsReadBackExactly)
{
    struct Cells
    {
        std::string id;
        std::string dlc;
        std::string data;
    };
    std::vector<Cells> cases;
    for (const size_t idLength : {size_t{0}, size_t{1}, size_t{3}, size_t{8}, size_t{9}, size_t{20}})
        for (const size_t dataLength :
             {size_t{0}, size_t{1}, size_t{16}, size_t{30}, size_t{31}, size_t{32}, size_t{33}, size_t{128}})
            for (const bool hex : {true, false})
                for (const char* dlc : {"", "8", "12"}) {
                    std::string id(idLength, hex ? 'A' : 'g');
                    std::string data(dataLength, hex ? 'F' : 'x');
                    for (size_t i = 0; i < data.size(); ++i)
                        data[i] = hex ? "0123456789ABCDEF"[i % 16] : static_cast<char>('a' + i % 26);
                    cases.push_back({id, dlc, data});
                }
    for (TraceRows* rows : {&plain, &stored}) {
        for (size_t round = 0; round < 20; ++round)
            for (const Cells& cells : cases) {
                rows->Append();
                rows->WriteLastRowCell(TextCell::kId, cells.id);
                rows->WriteLastRowCell(TextCell::kDlc, cells.dlc);
                rows->WriteLastRowCell(TextCell::kData, cells.data);
            }
        rows->Append(); // the last row stays staged
    }
    stored.SettleStore();
    ASSERT_EQ(stored.StoreError(), "");
    ASSERT_LT(stored.ResidentBytes(), plain.ResidentBytes()) << "the store holds the first rows";
    std::string cell;
    for (const TraceRows* rows : {&plain, &stored})
        for (size_t row = 0; row + 1 < rows->Count(); ++row) {
            const Cells& cells = cases[row % cases.size()];
            rows->CellInto(row, TraceRows::kColId, cell);
            ASSERT_EQ(cell, cells.id) << "row " << row;
            rows->CellInto(row, TraceRows::kColDlc, cell);
            ASSERT_EQ(cell, cells.dlc) << "row " << row;
            rows->CellInto(row, TraceRows::kColData, cell);
            ASSERT_EQ(cell, cells.data) << "row " << row;
            ASSERT_EQ(rows->IdLength(row), cells.id.size()) << "row " << row;
        }
}

// ---- Through the trace log --------------------------------------------------------------------------

class TraceLogStoreTest : public ::testing::Test
{
protected:
    // Received frames each with their stamp, sent frames stamped after later rows, status rows. The
    // received stamps rise past 2^32 ms halfway, so the moved rows' times need their 64 bits.
    static void Capture(TraceLog& log)
    {
        constexpr int64_t kFirstStamp = (int64_t{1} << 32) - 15000;
        for (int i = 0; i < 30000; ++i) {
            log.StampTraceRow(kFirstStamp + i, 1);
            log.AppendTraceText(i % 3 ? L"t1238AABBCCDDEEFF0011\r" : L"T1ABCDEF03A0B0C\rr7FF2\r");
            if (i % 500 == 0) {
                std::wstring sent = L"t0011122";
                log.ParseIntoTrace(sent, TraceDirection::kOutgoing);
                log.m_lastSentRow = static_cast<int>(log.RowCount() - 1);
                log.AppendTraceText(L"t2000\r");
                log.StampTraceRow(-i, 0);
            }
            if (i % 7777 == 0)
                log.AddStatusRow("Bus error: stuff");
        }
    }
};

TEST_F(TraceLogStoreTest, ALogBeyondItsBudgetHoldsTheSameRowsAsOneInMemory)
{
    ScratchDir folder;
    TraceLog plain;
    TraceLog stored;
    stored.SetResidentBudget(kSmallBudget);
    stored.SetStoreFolder(folder.Path().string());
    Capture(plain);
    Capture(stored);
    EXPECT_LT(stored.Rows().ResidentBytes(), plain.Rows().ResidentBytes() / 2);
    ExpectSameRows(plain.Rows(), stored.Rows());
    for (size_t row = 0; row < plain.RowCount(); ++row) {
        TraceLog::RowFrameInfo expected;
        TraceLog::RowFrameInfo actual;
        ASSERT_EQ(stored.RowFrame(row, actual), plain.RowFrame(row, expected)) << "row " << row;
        ASSERT_EQ(actual.frameKind, expected.frameKind) << "row " << row;
        ASSERT_EQ(actual.outgoing, expected.outgoing) << "row " << row;
        ASSERT_EQ(actual.time, expected.time) << "row " << row;
    }
    EXPECT_EQ(stored.Cell(0, TraceLog::kColTime), "4294952296");
    EXPECT_EQ(stored.Cell(stored.RowCount() - 1, TraceLog::kColTime), "4294982295");
    stored.ClearTrace();
    EXPECT_EQ(OpenFilesIn(folder.Path()), 0);
}

} // namespace

// The trace list and its model: what the model publishes as the log changes, row colours, the
// "Trace" popup, and the gestures that must leave the rows alone.

#include "controls/TraceListView.h"
#include "device/LinkState.h"
#include "pages/trace/TraceTableModel.h"
#include "trace/TraceLog.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using TraceStep = std::function<void(TraceLog&)>;
// Lets a step be stored in a QVariant, which is how addColumn and QFETCH carry the test data.
Q_DECLARE_METATYPE(TraceStep)

namespace {

// The same green appears below as 0x00D5F0D1, with red in the lowest byte: 0xD1 = 209, 0xF0 = 240,
// 0xD5 = 213.
const QColor kGreen(209, 240, 213);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

// count standard data frames as the bridge sends them, in one text.
std::wstring Frames(int count)
{
    // Each frame reads as type t, Id 123, DLC 2, data AABB and a closing CR, and gives one trace
    // row. A count of 0 gives an empty text, which the empty-list menu rows rely on.
    std::wstring text;
    for (int i = 0; i < count; ++i)
        text += L"t1232AABB\r";
    return text;
}

TraceStep AddFrames(int count)
{
    // Nothing is appended here. The returned step does it when a test runs it on its own log, so
    // one data table can serve a fresh log per row.
    return [count](TraceLog& log) { log.AppendTraceText(Frames(count)); };
}

// Joins several steps into one that runs them in the given order on the same log.
TraceStep Steps(std::initializer_list<TraceStep> steps)
{
    // The steps are copied into a vector because the array behind an initializer_list is gone
    // before the test calls the returned function.
    return [list = std::vector<TraceStep>(steps)](TraceLog& log) {
        for (const TraceStep& step : list)
            step(log);
    };
}

// A real function that does nothing; calling an empty std::function would throw.
const TraceStep kNothing = [](TraceLog&) {};
const TraceStep kClear = [](TraceLog& log) { log.ClearTrace(); };

TraceStep SetLastSentRow(int row)
{
    // Sets the log's field directly, so a test can have a "sent" row without sending a frame. A
    // later Stamp() with newRow 0 goes to this row.
    return [row](TraceLog& log) { log.m_lastSentRow = row; };
}

// With newRow 1 the stamp opens a row of its own; with 0 it writes the time into the last sent
// row, if that row exists.
TraceStep Stamp(int32_t ms, int32_t newRow)
{
    return [ms, newRow](TraceLog& log) { log.StampTraceRow(ms, newRow); };
}

// Writes what the model tells its views, in order, as one line: "reset insert(0,1) appended".
class ModelEventLog
{
public:
    // Only what happens after construction is recorded, so create it after the rows that should
    // not count have been published. The connections hang on m_context and end with this object.
    explicit ModelEventLog(TraceTableModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context, [this] { Add("reset"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             Add(QStringLiteral("insert(%1,%2)").arg(first).arg(last));
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             // A change must span the full width of the row. If it does not, the
                             // check fails the test and leaves the lambda before the event is
                             // added.
                             QCOMPARE_EQ(topLeft.column(), 0);
                             QCOMPARE_EQ(bottomRight.column(), TraceLog::kColumnCount - 1);
                             Add(QStringLiteral("changed(%1-%2)").arg(topLeft.row()).arg(bottomRight.row()));
                         });
        QObject::connect(&model, &TraceTableModel::rowsAppended, &m_context, [this] { Add("appended"); });
    }

    // Hands over the text and empties it, so the next call shows only events that came in between.
    QString Take() { return std::exchange(m_events, QString()); }

private:
    void Add(const QString& event)
    {
        if (!m_events.isEmpty())
            m_events += QLatin1Char(' ');
        m_events += event;
    }

    QObject m_context;
    QString m_events;
};

// Compares each cell of the model with the log. A failure returns from this helper only; a caller
// that must not go on has to ask QTest::currentTestFailed().
void CompareModelWithLog(const TraceTableModel& model, const TraceLog& log)
{
    // Checked first, so the loops run only when both sides have the same number of rows.
    QCOMPARE_EQ(static_cast<size_t>(model.rowCount()), log.RowCount());
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < TraceLog::kColumnCount; ++column) {
            const std::string cell = log.Cell(static_cast<size_t>(row), column);
            // The log holds bytes and the model text. Latin-1 turns each byte into the character
            // of the same number, and passing the size keeps bytes after a zero byte.
            QCOMPARE(model.index(row, column).data().toString(),
                     QString::fromLatin1(cell.data(), static_cast<qsizetype>(cell.size())));
        }
    }
}

// Chooses from the popup by caption instead of waiting for a user, and remembers what it was shown.
class ScriptedList : public TraceListView
{
public:
    using TraceListView::TraceListView;

    QString m_pick; // caption to choose; empty dismisses the menu
    int m_menusShown = 0;
    QString m_title;
    QStringList m_captions;
    QPoint m_shownAtPoint;
    // A QPointer turns null when the menu is deleted, so a test can see that the popup did not
    // outlive its use.
    QPointer<QMenu> m_lastMenu;

protected:
    // Stands in for the call that would block until a user chooses. It returns the action whose
    // caption equals m_pick, or null if there is none, and does so at once, so the whole popup is
    // over when the triggering event returns.
    QAction* ExecMenu(QMenu& menu, const QPoint& globalPos) override
    {
        ++m_menusShown;
        m_title = menu.title();
        m_captions.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            m_captions << action->text();
            if (action->text() == m_pick)
                chosen = action;
        }
        m_shownAtPoint = globalPos;
        m_lastMenu = &menu;
        return chosen;
    }
};

// The two ways to open the popup. They differ in the event sent and in the widget that gets it:
// the press goes to the viewport, the key event to the list itself.
enum class MenuTrigger
{
    kRightPress,
    kMenuKey
};

enum class Gesture
{
    kHeaderClick,
    kHeaderDoubleClick,
    kRowDoubleClick,
    kEditKey,
    kTyping
};

// The result is in viewport coordinates, so the mouse events must be sent to view.viewport() and
// not to the view. The cell has to be scrolled into view for a click to land on it.
QPoint CellCentre(const QTableView& view, int row, int column)
{
    return view.visualRect(view.model()->index(row, column)).center();
}

// The sequence a windowing system delivers; QTest's double-click on a widget sends the second press only.
void DoubleClick(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    // Ends the second press, so the widget is not left with a button held down.
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace

// Has to stand outside the unnamed namespace, because the macro specializes a Qt template at
// global scope.
Q_DECLARE_METATYPE(MenuTrigger)
Q_DECLARE_METATYPE(Gesture)

class ListCtrlTest : public QObject
{
    Q_OBJECT

private slots:

    // Qt Test pairs a test with its table by name: the function ending in _data fills the rows,
    // then the test runs once per row. Renaming one without the other leaves the test without
    // data.
    void modelPublishesLogChanges_data();
    void modelPublishesLogChanges();
    void burstOfRowsIsOneInsert();
    void timerPublishesWithoutCalls();
    void cellsAreTheLogsBytes_data();
    void cellsAreTheLogsBytes();
    void headingsAndCentredCells();

    void rowColours_data();
    void rowColours();
    void rowColoursArePainted();
    void resolveRowColors_data();
    void resolveRowColors();
    void defaultColoursTakenWhenAttached();

    void traceMenuSendsCommand_data();
    void traceMenuSendsCommand();
    void gesturesLeaveRowsAlone_data();
    void gesturesLeaveRowsAlone();
    void selectionIsOneFullRow();
    void newestRowIsScrolledIntoView();
    void accessibleAsTable();
};

// Each row is a log that has been published, a change to it, and the exact signals one Sync() must
// send for that change.
void ListCtrlTest::modelPublishesLogChanges_data()
{
    QTest::addColumn<TraceStep>("before"); // published before the change
    QTest::addColumn<TraceStep>("change");
    QTest::addColumn<QString>("expected"); // what the next Sync tells the views, in order

    QTest::newRow("nothing new") << AddFrames(2) << kNothing << "";
    QTest::newRow("frames into an empty trace") << kNothing << AddFrames(2) << "insert(0,1) appended";
    // Rows 0 and 1 are published, so three more frames become rows 2 to 4.
    QTest::newRow("frames after published rows") << AddFrames(2) << AddFrames(3) << "insert(2,4) appended";
    QTest::newRow("link state row") << kNothing << TraceStep([](TraceLog& log) { log.AddLinkStateRow(LinkState{}); })
                                    << "insert(0,0) appended";
    // A sent frame's time arrives after its row was published; the rows from it on repaint.
    QTest::newRow("sent row stamped in place")
        << Steps({AddFrames(3), SetLastSentRow(1)}) << Stamp(777, 0) << "changed(1-2)";
    // A time stamp opens a row; the frame that follows fills that same row.
    QTest::newRow("stamped row filled by its frame") << Stamp(5, 1) << AddFrames(1) << "changed(0-0)";
    // The old rows are reported before the new ones: 0 to 2 repaint, then 3 and 4 are inserted.
    QTest::newRow("stamp in place and new rows")
        << Steps({AddFrames(3), SetLastSentRow(0)}) << Steps({Stamp(9, 0), AddFrames(2)})
        << "changed(0-2) insert(3,4) appended";
    // Only rows 0 and 1 exist, so a stamp for row 5 must change nothing and signal nothing.
    QTest::newRow("stamp for a row that does not exist")
        << Steps({AddFrames(2), SetLastSentRow(5)}) << Stamp(9, 0) << "";
    // A reset alone is not followed by "appended", because no row was added.
    QTest::newRow("clear") << AddFrames(3) << kClear << "reset";
    QTest::newRow("clear then fewer frames")
        << AddFrames(3) << Steps({kClear, AddFrames(2)}) << "reset insert(0,1) appended";
    // The row count alone would look like two appended rows.
    QTest::newRow("clear then more frames")
        << AddFrames(2) << Steps({kClear, AddFrames(4)}) << "reset insert(0,3) appended";
    // Two rows before and two after: a model that compared only the counts would say nothing and
    // leave the old rows on screen.
    QTest::newRow("clear then as many frames")
        << AddFrames(2) << Steps({kClear, AddFrames(2)}) << "reset insert(0,1) appended";
    // Both clears fall between two Syncs, so the views hear of one reset, and the single frame
    // between them never reaches them.
    QTest::newRow("two clears with frames between")
        << AddFrames(2) << Steps({kClear, AddFrames(1), kClear, AddFrames(3)}) << "reset insert(0,2) appended";
    // The views have nothing to drop, so not even a reset is sent.
    QTest::newRow("clear of an empty trace") << kNothing << kClear << "";
    // The stamped row is gone by the time of the Sync; the reset covers it and no "changed" may
    // name it.
    QTest::newRow("stamp in place then clear")
        << Steps({AddFrames(3), SetLastSentRow(0)}) << Steps({Stamp(9, 0), kClear, AddFrames(1)})
        << "reset insert(0,0) appended";
}

void ListCtrlTest::modelPublishesLogChanges()
{
    QFETCH(TraceStep, before);
    QFETCH(TraceStep, change);
    QFETCH(QString, expected);

    TraceLog log;
    TraceTableModel model(log);
    // Watches the model from its empty state on and reports broken model rules, such as a row
    // count that disagrees with the signals, as failures of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    before(log);
    model.Sync();
    CompareModelWithLog(model, log);
    // The helper's failed check returned only from the helper. Going on from a wrong starting
    // state would just add misleading failures.
    if (QTest::currentTestFailed())
        return;

    // Attached after the first Sync, so the signals for the rows from "before" are not in the
    // text.
    ModelEventLog events(model);
    change(log);
    model.Sync();
    QCOMPARE(events.Take(), expected);
    CompareModelWithLog(model, log);

    model.Sync();
    QCOMPARE(events.Take(), QString()); // everything was told once
}

void ListCtrlTest::burstOfRowsIsOneInsert()
{
    TraceLog log;
    TraceTableModel model(log);
    // Five published rows make the burst start at row 5 instead of 0, so a wrong first index
    // shows.
    log.AppendTraceText(Frames(5));
    model.Sync();

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    log.AppendTraceText(Frames(10'000));
    model.Sync();

    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last row; argument 0 is the parent.
    // 10,000 rows after the first five are rows 5 to 10,004.
    QCOMPARE(inserted.at(0).at(1).toInt(), 5);
    QCOMPARE(inserted.at(0).at(2).toInt(), 10'004);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.rowCount(), 10'005);
}

void ListCtrlTest::timerPublishesWithoutCalls()
{
    TraceLog log;
    TraceTableModel model(log);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.StartAutoSync();

    // Rows added between two ticks reach the views in one insert.
    log.AppendTraceText(Frames(3'000));
    // The waiting macro runs the event loop, without which the model's timer could not fire. No
    // test code calls Sync() here.
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3'000, 10'000);
    QCOMPARE(inserted.count(), 1);

    // Clear and the new frames happen before the event loop runs again, so one tick publishes
    // both: one reset and one more insert, which makes two inserts in all.
    log.ClearTrace();
    log.AppendTraceText(Frames(2));
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 10'000);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(inserted.count(), 2);
    CompareModelWithLog(model, log);

    model.StopAutoSync();
    log.AppendTraceText(Frames(1));
    // Long enough for several ticks if the timer were still running. The log has three rows by
    // then, but the model must stay at two.
    QTest::qWait(3 * TraceTableModel::kSyncIntervalMs);
    QCOMPARE(model.rowCount(), 2);
}

void ListCtrlTest::cellsAreTheLogsBytes_data()
{
    QTest::addColumn<TraceStep>("fill");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected"); // row 0

    const TraceStep frame = AddFrames(1);
    // The casts give each value the exact type the column was declared with; Qt Test does not
    // convert between types here.
    QTest::newRow("Type") << frame << int(TraceLog::kColType) << "IN";
    QTest::newRow("Id") << frame << int(TraceLog::kColId) << "123";
    QTest::newRow("DLC") << frame << int(TraceLog::kColDlc) << "2";
    QTest::newRow("Data") << frame << int(TraceLog::kColData) << "AABB";
    // The time is signed, so a negative stamp must show its minus sign and not a huge number.
    QTest::newRow("negative time") << Stamp(-5, 1) << int(TraceLog::kColTime) << "-5";
    // Text that does not parse lands whole in Data, its CR included.
    QTest::newRow("CR kept in Data") << TraceStep([](TraceLog& log) { log.AppendTraceText(L"t12\r"); })
                                     << int(TraceLog::kColData) << "t12\r";
    // One byte is one character: 0xE9 is e-acute, not the start of a UTF-8 sequence.
    QTest::newRow("byte above 127") << TraceStep([](TraceLog& log) { log.AppendTraceText(L"t1\u00E9\r"); })
                                    << int(TraceLog::kColData) << QStringLiteral("t1\u00E9\r");
    // The third value of the link state comes out behind "FW" in the text of the status row.
    QTest::newRow("status row") << TraceStep([](TraceLog& log) {
        log.AddLinkStateRow(LinkState{true, false, "0102", ""});
    }) << int(TraceLog::kColData)
                                << "Connected to KestrelBus,FW0102";
}

void ListCtrlTest::cellsAreTheLogsBytes()
{
    QFETCH(TraceStep, fill);
    QFETCH(int, column);
    QFETCH(QString, expected);

    TraceLog log;
    TraceTableModel model(log);
    fill(log);
    model.Sync();
    // Read through the model's display role, so this is the text a view would paint.
    QCOMPARE(model.index(0, column).data().toString(), expected);
}

void ListCtrlTest::headingsAndCentredCells()
{
    TraceLog log;
    TraceTableModel model(log);
    log.AppendTraceText(Frames(1));
    model.Sync();

    QStringList headings;
    // Goes by the model's own column count, so an extra column would show up as an extra heading
    // in the comparison below.
    for (int column = 0; column < model.columnCount(); ++column) {
        headings << model.headerData(column, Qt::Horizontal).toString();
        QCOMPARE(model.index(0, column).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }
    QCOMPARE(headings, QStringList({"Time(ms)", "Type", "Id", "DLC", "Data"}));
}

void ListCtrlTest::rowColours_data()
{
    QTest::addColumn<TraceStep>("fill");
    QTest::addColumn<int>("row");
    QTest::addColumn<QColor>("background");

    // Rows alternate from green at row 0, whatever kind of row it is.
    QTest::newRow("row 0 green") << AddFrames(3) << 0 << kGreen;
    QTest::newRow("row 1 white") << AddFrames(3) << 1 << kWhite;
    QTest::newRow("row 2 green") << AddFrames(3) << 2 << kGreen;
    // Two stamps open rows 0 and 1 before the frame arrives, and row 1 must already have its place
    // in the pattern.
    QTest::newRow("row a stamp opened counts") << Steps({Stamp(1, 1), Stamp(2, 1), AddFrames(1)}) << 1 << kWhite;
    QTest::newRow("status row takes its turn")
        << Steps({AddFrames(1), [](TraceLog& log) { log.AddLinkStateRow(LinkState{}); }}) << 1 << kWhite;
    // After Clear the pattern starts again, whatever the count was.
    QTest::newRow("row 0 after clearing an odd count") << Steps({AddFrames(3), kClear, AddFrames(2)}) << 0 << kGreen;
    // Clearing after two rows and after three must both restart at green; a running counter would
    // get one of the two cases wrong.
    QTest::newRow("row 0 after clearing an even count") << Steps({AddFrames(2), kClear, AddFrames(2)}) << 0 << kGreen;
    QTest::newRow("row 1 after clear") << Steps({AddFrames(3), kClear, AddFrames(2)}) << 1 << kWhite;
}

// Works without showing the list: it asks for the row's record and resolves it, the two steps that
// decide a colour. rowColoursArePainted() checks the pixels.
void ListCtrlTest::rowColours()
{
    QFETCH(TraceStep, fill);
    QFETCH(int, row);
    QFETCH(QColor, background);

    TraceLog log;
    TraceTableModel model(log);
    TraceListView list;
    list.setModel(&model);
    fill(log);
    model.Sync();

    // Each cell of the row has to give the same colours, or the row would not look like one band.
    for (int column = 0; column < model.columnCount(); ++column) {
        TraceListView::ItemData record;
        QVERIFY(TraceListView::RowRecord(model.index(row, column), record));
        // The list's defaults are passed in as well, so the check also shows that the record's
        // colours win over them.
        const TraceListView::RowColors colors =
            TraceListView::ResolveRowColors(&record, list.DefaultBackground(), list.DefaultTextColor());
        QCOMPARE(colors.bkColor, background);
        QCOMPARE(colors.textColor, kBlack);
    }
}

void ListCtrlTest::rowColoursArePainted()
{
    TraceLog log;
    TraceTableModel model(log);
    // Its rows carry no colour record, so the list showing it must fall back to its default
    // background.
    QStandardItemModel plain(2, 2); // no row records
    QWidget page;
    TraceListView traced(&page);
    TraceListView untraced(&page);
    traced.setGeometry(0, 0, 300, 150);
    untraced.setGeometry(0, 150, 300, 150);
    traced.setModel(&model);
    untraced.setModel(&plain);
    log.AppendTraceText(Frames(2));
    model.Sync();
    page.resize(300, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    // Sampled beside the centred text, away from any focus frame on the current cell.
    const auto pixel = [](const TraceListView& list, int row) {
        // The viewport is grabbed, not the list, so the header does not shift the coordinates used
        // below.
        const QImage image = list.viewport()->grab().toImage();
        // Three pixels into column 1 and halfway down the row.
        const QPoint at(list.columnViewportPosition(1) + 3, list.rowViewportPosition(row) + list.rowHeight(row) / 2);
        // The image is in device pixels and the point is not. On a display with ratio 2 the point
        // (103, 15) is pixel (206, 30).
        const QPoint scaled = at * image.devicePixelRatio();
        // QColor equality also compares the colour model, so both sides are brought to RGB.
        return image.pixelColor(scaled).toRgb();
    };
    QCOMPARE(pixel(traced, 0), kGreen);
    QCOMPARE(pixel(traced, 1), kWhite);
    QCOMPARE(pixel(untraced, 0), untraced.DefaultBackground().toRgb());
}

// Colours in a record are numbers with red in the lowest byte, then green, then blue. A colour
// that is not set is taken from the defaults, for background and text separately.
void ListCtrlTest::resolveRowColors_data()
{
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<uint>("bkColor");
    QTest::addColumn<uint>("textColor");
    QTest::addColumn<QColor>("defBk");
    QTest::addColumn<QColor>("defText");
    QTest::addColumn<QColor>("expectedBk");
    QTest::addColumn<QColor>("expectedText");

    // The mark for "not set" has to differ from 0, because 0 is black.
    const uint notSet = TraceListView::kColorNotSet;
    const QColor defBk(10, 20, 30);
    const QColor defText(40, 50, 60);
    QTest::newRow("no record") << false << notSet << notSet << defBk << defText << defBk << defText;
    QTest::newRow("record with neither set") << true << notSet << notSet << defBk << defText << defBk << defText;
    // 0x000000FF has only its lowest byte filled, which is red: QColor(255, 0, 0). The background
    // comes from the default.
    QTest::newRow("only text set") << true << notSet << 0x000000FFu << defBk << defText << defBk << QColor(255, 0, 0);
    // 0x00D5F0D1 read from the low end is 0xD1, 0xF0, 0xD5, that is 209, 240, 213.
    QTest::newRow("only background set") << true << 0x00D5F0D1u << notSet << defBk << defText << kGreen << defText;
    QTest::newRow("both set") << true << 0x00FFFFFFu << 0x00000000u << defBk << defText << kWhite << kBlack;
    // Zero is black, not "not set".
    QTest::newRow("black both") << true << 0u << 0u << defBk << defText << kBlack << kBlack;
    // Background and text use different bytes, so swapping red and blue would be noticed.
    QTest::newRow("blue in the third byte")
        << true << 0x00FF0000u << 0x0000FF00u << defBk << defText << QColor(0, 0, 255) << QColor(0, 255, 0);
    // No default either: the platform's own colours stay.
    QTest::newRow("nothing set anywhere") << true << notSet << notSet << QColor() << QColor() << QColor() << QColor();
    QTest::newRow("record over missing defaults")
        << true << 0x00D5F0D1u << 0u << QColor() << QColor() << kGreen << kBlack;
}

void ListCtrlTest::resolveRowColors()
{
    QFETCH(bool, hasRecord);
    QFETCH(uint, bkColor);
    QFETCH(uint, textColor);
    QFETCH(QColor, defBk);
    QFETCH(QColor, defText);
    QFETCH(QColor, expectedBk);
    QFETCH(QColor, expectedText);

    const TraceListView::ItemData record{bkColor, textColor};
    const TraceListView::RowColors colors =
        TraceListView::ResolveRowColors(hasRecord ? &record : nullptr, defBk, defText);
    QCOMPARE(colors.bkColor, expectedBk);
    QCOMPARE(colors.textColor, expectedText);
}

void ListCtrlTest::defaultColoursTakenWhenAttached()
{
    QWidget page;
    QPalette palette = page.palette();
    palette.setColor(QPalette::Base, QColor(1, 2, 3));
    palette.setColor(QPalette::Text, QColor(4, 5, 6));
    // Set before the list is created: the child takes its palette from the page, and the defaults
    // are read from that.
    page.setPalette(palette);

    TraceListView list(&page);
    QCOMPARE(list.DefaultBackground(), QColor(1, 2, 3));
    QCOMPARE(list.DefaultTextColor(), QColor(4, 5, 6));

    // Taken once: a later palette does not move them.
    palette.setColor(QPalette::Base, QColor(7, 8, 9));
    // The new palette reaches the page's children too, so an unchanged default shows that the list
    // kept its own copy.
    page.setPalette(palette);
    QCOMPARE(list.DefaultBackground(), QColor(1, 2, 3));
}

// The last two columns are the number of clear and save requests expected from one popup.
void ListCtrlTest::traceMenuSendsCommand_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<MenuTrigger>("trigger");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<int>("clears");
    QTest::addColumn<int>("saves");

    QTest::newRow("Clear over rows") << 3 << MenuTrigger::kRightPress << "Clear" << 1 << 0;
    QTest::newRow("Save over rows") << 3 << MenuTrigger::kRightPress << "Save to .txt" << 0 << 1;
    // The popup must work where there is no row under the pointer, so the empty list is tested for
    // both commands.
    QTest::newRow("Clear over an empty list") << 0 << MenuTrigger::kRightPress << "Clear" << 1 << 0;
    QTest::newRow("Save over an empty list") << 0 << MenuTrigger::kRightPress << "Save to .txt" << 0 << 1;
    QTest::newRow("menu dismissed") << 3 << MenuTrigger::kRightPress << "" << 0 << 0;
    QTest::newRow("menu key, Save") << 3 << MenuTrigger::kMenuKey << "Save to .txt" << 0 << 1;
    QTest::newRow("menu key on an empty list, Clear") << 0 << MenuTrigger::kMenuKey << "Clear" << 1 << 0;
}

void ListCtrlTest::traceMenuSendsCommand()
{
    QFETCH(int, rows);
    QFETCH(MenuTrigger, trigger);
    QFETCH(QString, pick);
    QFETCH(int, clears);
    QFETCH(int, saves);

    TraceLog log;
    TraceTableModel model(log);
    ScriptedList list;
    list.resize(300, 200);
    list.setModel(&model);
    // Must be set before the event is sent, because ExecMenu() reads it while the event is being
    // handled.
    list.m_pick = pick;
    log.AppendTraceText(Frames(rows));
    model.Sync();
    // As the page answers Clear.
    QObject::connect(&list, &TraceListView::clearRequested, &model, [&] {
        log.ClearTrace();
        model.Sync();
    });
    QSignalSpy clearSpy(&list, &TraceListView::clearRequested);
    QSignalSpy saveSpy(&list, &TraceListView::saveRequested);

    const QPoint at(40, 10);
    if (trigger == MenuTrigger::kRightPress) {
        // The popup opens on the press, not on the release, so its position can be checked right
        // after this line.
        QTest::mousePress(list.viewport(), Qt::RightButton, {}, at);
        QCOMPARE(list.m_shownAtPoint, list.viewport()->mapToGlobal(at));
        // The windowing system follows the press with a context-menu event: no second menu.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, at);
    } else {
        // A keyboard event goes to the list, which has the focus in real use, and not to the
        // viewport.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list.mapToGlobal(at));
        QApplication::sendEvent(&list, &event);
    }

    QCOMPARE(list.m_menusShown, 1);
    QCOMPARE(list.m_title, "Trace");
    QCOMPARE(list.m_captions, QStringList({"Clear", "Save to .txt", "Export", "Record to file...", "", "Open..."}));
    // The menu must have been deleted by now, although only a guarded pointer to it was kept.
    QVERIFY(list.m_lastMenu.isNull()); // built for this press only
    QCOMPARE(clearSpy.count(), clears);
    QCOMPARE(saveSpy.count(), saves);
    // Clear empties the model; saving or dismissing leaves the rows as they were.
    QCOMPARE(model.rowCount(), clears ? 0 : rows);
}

void ListCtrlTest::gesturesLeaveRowsAlone_data()
{
    QTest::addColumn<Gesture>("gesture");

    QTest::newRow("header click") << Gesture::kHeaderClick;
    QTest::newRow("header double-click") << Gesture::kHeaderDoubleClick;
    QTest::newRow("row double-click") << Gesture::kRowDoubleClick;
    QTest::newRow("edit key") << Gesture::kEditKey;
    QTest::newRow("typing") << Gesture::kTyping;
}

void ListCtrlTest::gesturesLeaveRowsAlone()
{
    QFETCH(Gesture, gesture);

    // A model that would sort and accept edits, so a list that allowed either would show it.
    QStandardItemModel model(0, 2);
    // The order b, c, a is neither ascending nor descending, so a sort in either direction would
    // move a row.
    for (const char* text : {"b", "c", "a"})
        model.appendRow({new QStandardItem(text), new QStandardItem(text)});
    TraceListView list;
    list.resize(300, 200);
    list.setModel(&model);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // F2 and typed keys act on the current cell. Without one, no editor could open and the test
    // would pass for the wrong reason.
    list.setCurrentIndex(model.index(1, 0));

    QHeaderView* header = list.horizontalHeader();
    const QPoint onHeading(header->sectionViewportPosition(0) + 5, header->height() / 2);
    switch (gesture) {
    case Gesture::kHeaderClick:
        // Clicked twice because a sortable header changes direction on the second click.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onHeading);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onHeading);
        break;
    case Gesture::kHeaderDoubleClick:
        DoubleClick(header->viewport(), onHeading);
        break;
    case Gesture::kRowDoubleClick:
        DoubleClick(list.viewport(), CellCentre(list, 1, 0));
        break;
    case Gesture::kEditKey:
        QTest::keyClick(&list, Qt::Key_F2);
        break;
    case Gesture::kTyping:
        QTest::keyClicks(&list, "zz");
        // Return would commit an edit, so a text changed by typing would show in the model.
        QTest::keyClick(&list, Qt::Key_Return);
        break;
    }
    QCoreApplication::processEvents();

    // An open cell editor for text is a QLineEdit inside the view, so finding none means that
    // editing did not start.
    QVERIFY(list.findChildren<QLineEdit*>().isEmpty());
    QVERIFY(!list.isSortingEnabled());
    QVERIFY(!header->isSortIndicatorShown());
    // The model may be untouched while the view shows its rows in another order; this checks the
    // order on screen.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(list.verticalHeader()->logicalIndex(row), row);
    QCOMPARE(model.item(0)->text(), "b");
    QCOMPARE(model.item(1)->text(), "c");
    QCOMPARE(model.item(2)->text(), "a");
}

void ListCtrlTest::selectionIsOneFullRow()
{
    TraceLog log;
    TraceTableModel model(log);
    TraceListView list;
    list.resize(400, 200);
    list.setModel(&model);
    log.AppendTraceText(Frames(3));
    model.Sync();
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // The click is on column 3, yet the whole row must be selected.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CellCentre(list, 1, 3));
    // selectedRows() lists a row only when all its columns are selected, and names it by its
    // column 0.
    QCOMPARE(list.selectionModel()->selectedRows(), QModelIndexList({model.index(1, 0)}));
    QCOMPARE(list.selectionModel()->selectedIndexes().size(), TraceLog::kColumnCount);

    // A ctrl-click does not add a second row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(list, 2, 0));
    QCOMPARE(list.selectionModel()->selectedRows(), QModelIndexList({model.index(2, 0)}));
}

void ListCtrlTest::newestRowIsScrolledIntoView()
{
    TraceLog log;
    TraceTableModel model(log);
    TraceListView list;
    list.resize(300, 150);
    list.setModel(&model);
    // As the trace page wires them.
    QObject::connect(&model, &TraceTableModel::rowsAppended, &list, &QAbstractItemView::scrollToBottom);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // These are totals, not additions: the first pass adds 500 rows to an empty list, the second
    // 510 - 500 = 10 to a list that is already scrolled.
    for (int rows : {500, 510}) {
        log.AppendTraceText(Frames(rows - static_cast<int>(log.RowCount())));
        model.Sync();
        const QRect newest = list.visualRect(model.index(rows - 1, 0));
        // The centre is tested, so a last row cut off slightly at the edge still counts as
        // visible.
        QVERIFY(list.viewport()->rect().contains(newest.center()));
        // Shows that the rows did not simply fit: the list really had to scroll.
        QVERIFY(list.verticalScrollBar()->value() > 0);
    }
    // Every row is as tall as the first, whatever its content.
    QCOMPARE(list.rowHeight(509), list.rowHeight(0));
}

// Checks what a screen reader is told: the list's name, its role as a table, its size, a column
// heading and a cell's text.
void ListCtrlTest::accessibleAsTable()
{
    TraceLog log;
    TraceTableModel model(log);
    TraceListView list;
    list.setModel(&model);
    log.AppendTraceText(Frames(2));
    model.Sync();

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    // The query can return null, so it is checked before the pointer is used.
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), "Trace");
    QCOMPARE(accessible->role(), QAccessible::Table);
    QAccessibleTableInterface* table = accessible->tableInterface();
    QVERIFY(table);
    // Only the data rows count; the heading is not a row.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), TraceLog::kColumnCount);
    QCOMPARE(table->columnDescription(TraceLog::kColId), "Id");
    QAccessibleInterface* cell = table->cellAt(1, TraceLog::kColData);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), "AABB");
}

// Supplies main() with the QApplication that widgets need. The .moc file is included because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ListCtrlTest)
#include "ListCtrlTest.moc"

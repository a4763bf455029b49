// The Monitor page: its rows fed through the trace log as the front ends feed it, the changed-byte
// marks, Clear, sorting that holds through refreshes, names for screen readers, and the page inside
// the main window (its button, its keyboard reach, the live refresh from the simulated bridge).

#include "pages/monitor/MonitorPage.h"
#include "app/MainWindow.h"
#include "command/NumberText.h"
#include "controls/ImageButton.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/trace/TracePage.h"
#include "support/MonitorPageTestBase.h"
#include "trace/TraceLog.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

// Feeds CAN frames as serial text into the trace log with hand-picked millisecond stamps,
// refreshes the Monitor page at a chosen time, and compares the model's cells and the strip's
// fields with worked-out values. The base class supplies the page and the log, which each test
// function, and each data row, gets through init() and gives up in cleanup(). Apart from the
// window test, nothing here waits for a timer: a frame shows up in the table only after an
// explicit Refresh(). The window test instead runs a whole MainWindow against the simulated bridge
// and waits on the event loop.
class MonitorPageTest : public MonitorPageTestBase
{
    Q_OBJECT

private:
    // Stamps before it appends, passing 1, whereas a sent frame is parsed first and then stamped
    // with 0. Keep that pairing when adding frames. The text must end in a carriage return, which
    // closes the frame.
    void Receive(int32_t ms, const char* text)
    {
        m_log->StampTraceRow(ms, 1);
        m_log->AppendTraceText(WidenBytes(text));
    }
    // Reads the model directly and not the view, so the sorting tests see a new order only because
    // the model itself reorders its rows.
    QString Cell(int row, int column, int role = Qt::DisplayRole) const
    {
        const MonitorTableModel* model = m_page->Model();
        return model->data(model->index(row, column), role).toString();
    }
    // One column of the table, top to bottom.
    QStringList Column(int column) const
    {
        QStringList cells;
        for (int r = 0; r < m_page->Model()->rowCount(); ++r)
            cells << Cell(r, column);
        return cells;
    }
    // Sends a real click, so the header's own sort handling runs. The point is the middle of the
    // section, away from the edges where a press would start a resize, and it is in viewport
    // coordinates because the viewport receives the mouse events.
    void ClickHeader(int column)
    {
        QHeaderView* header = m_page->Table()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    // Runs once, before the first init(), so the resource directory is already set when a page is
    // built. The hook discards the message text.
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([](const QString&) {});
    }

    // The 125K bit rate is what the bus load figure in the first test is worked out from.
    void init() { MakePage(L"125K"); }
    void cleanup() { DropPage(); }

    void rowsAppearWithTheirCountsAndTheStrip()
    {
        // In "t1232AA00" the t marks a standard frame, 123 is the identifier, 2 the length and
        // AA00 the data. A capital T takes an eight-digit extended identifier, and r is a remote
        // request, which has a length but no data.
        Receive(0, "t1232AA00\r");
        Receive(100, "t1232AA00\r");
        Receive(150, "T18DAF1100\r");
        std::wstring sent = L"r7FF4";
        QVERIFY(m_log->ParseIntoTrace(sent, TraceDirection::kOutgoing));
        m_log->StampTraceRow(160, 0);
        QCOMPARE(m_page->Model()->rowCount(), 0); // nothing before the refresh
        m_page->Refresh(200);
        QCOMPARE(m_page->Model()->rowCount(), 3);
        // Rows stand in order of first arrival. The repeated 123 is one row with count 2 and a
        // cycle of 100 - 0 = 100.0 ms; identifiers seen once have no interval to show, so their
        // cycle is empty. The last column is the stamp of the newest frame.
        const QStringList expected[] = {
            {"123", "Std", "IN", "2", "AA 00", "2", "100.0", "100"},
            {"18DAF110", "Ext", "IN", "0", "", "1", "", "150"},
            {"7FF", "Std RTR", "OUT", "4", "", "1", "", "160"},
        };
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < MonitorTableModel::kColumnCount; ++c)
                QCOMPARE(Cell(r, c), expected[r][c]);
        QCOMPARE(Cell(0, MonitorTableModel::kColCycle, Qt::ToolTipRole), QStringLiteral("Min 100 ms, max 100 ms"));
        QCOMPARE(m_page->Model()->headerData(MonitorTableModel::kColCycle, Qt::Horizontal).toString(),
                 QStringLiteral("Cycle(ms)"));
        QCOMPARE(m_page->StripEdit(StripField::kFramesIn)->text(), QStringLiteral("3"));
        QCOMPARE(m_page->StripEdit(StripField::kFramesOut)->text(), QStringLiteral("1"));
        QCOMPARE(m_page->StripEdit(StripField::kTotal)->text(), QStringLiteral("4"));
        // 2 x 75 + 80 + 55 bits at 125K.
        QCOMPARE(m_page->StripEdit(StripField::kBusLoad)->text(), QStringLiteral("0.2"));
    }

    // One quiet mark on screen (the delegate's tint, from the changed-bytes role), no brackets in the
    // text, and the change in words for a screen reader.
    void changedBytesAreMarkedForTheLastSecondOnly_data()
    {
        QTest::addColumn<int>("now");
        QTest::addColumn<QString>("data");
        // Bit n stands for data byte n, so 5 (binary 101) means bytes 0 and 2.
        QTest::addColumn<qulonglong>("changed");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("description");
        QTest::newRow("first frame: nothing to compare") << 0 << "01 02 03" << 0ull << "01 02 03"
                                                         << "No byte changed in the last second";
        QTest::newRow("bytes 0 and 2 just changed") << 500 << "11 02 33" << 5ull << "11 02 33, bytes 0 and 2 changed"
                                                    << "Changed in the last second: bytes 0 and 2";
        // The change came at 500, so 1499 is 999 ms later and still marked, while 1500 is exactly
        // 1000 ms later and no longer is. The two rows pin the limit from both sides.
        QTest::newRow("still within the second") << 1499 << "11 02 33" << 5ull << "11 02 33, bytes 0 and 2 changed"
                                                 << "Changed in the last second: bytes 0 and 2";
        QTest::newRow("a second later the marks go") << 1500 << "11 02 33" << 0ull << "11 02 33"
                                                     << "No byte changed in the last second";
    }

    void changedBytesAreMarkedForTheLastSecondOnly()
    {
        QFETCH(int, now);
        QFETCH(QString, data);
        QFETCH(qulonglong, changed);
        QFETCH(QString, spoken);
        QFETCH(QString, description);
        // The second frame turns 01 02 03 into 11 02 33, leaving byte 1 alone. The row with now at
        // 0 skips it, so that identifier has no earlier data to compare with.
        Receive(0, "t1003010203\r");
        if (now > 0)
            Receive(500, "t1003110233\r");
        m_page->Refresh(now);
        QCOMPARE(Cell(0, MonitorTableModel::kColData), data);
        const QModelIndex cell = m_page->Model()->index(0, MonitorTableModel::kColData);
        QCOMPARE(m_page->Model()->data(cell, MonitorTableModel::kChangedBytesRole).toULongLong(), changed);
        QVERIFY(!m_page->Model()->data(cell, Qt::FontRole).isValid()); // no bold, no underline
        QCOMPARE(Cell(0, MonitorTableModel::kColData, Qt::AccessibleTextRole), spoken);
        QCOMPARE(Cell(0, MonitorTableModel::kColData, Qt::AccessibleDescriptionRole), description);
    }

    void clearEmptiesTheTableAndTheStrip()
    {
        Receive(0, "t1000\r");
        // A status row raises the error count but adds no line to the table, which stays at one
        // row.
        m_log->AddStatusRow("Bus error");
        m_page->Refresh(0);
        QCOMPARE(m_page->Model()->rowCount(), 1);
        QCOMPARE(m_page->StripEdit(StripField::kErrors)->text(), QStringLiteral("1"));
        QTest::mouseClick(m_page->ClearButton(), Qt::LeftButton);
        QCOMPARE(m_page->Model()->rowCount(), 0);
        // Comparing as numbers lets fields with and without decimals share one check.
        for (int f = 0; f < static_cast<int>(StripField::kCount); ++f)
            QCOMPARE(m_page->StripEdit(static_cast<StripField>(f))->text().toDouble(), 0.0);
        // The two rows are the frame and the status line.
        QCOMPARE(m_log->RowCount(), size_t{2}); // the trace keeps its rows
        // Only 200 may appear after this refresh: the 100 frame is still in the trace but must not
        // be counted again.
        Receive(10, "t2000\r");
        m_page->Refresh(10);
        QCOMPARE(Column(MonitorTableModel::kColId), QStringList{"200"});
    }

    void sortingHoldsWhileValuesChange()
    {
        // Counts are now 300: 1, 100: 2 and 200: 1, and until a header is clicked the rows keep
        // their order of arrival.
        Receive(0, "t3000\r");
        Receive(1, "t1000\r");
        Receive(2, "t1000\r");
        Receive(3, "t2000\r");
        m_page->Refresh(3);
        QCOMPARE(Column(MonitorTableModel::kColId), (QStringList{"300", "100", "200"}));
        ClickHeader(MonitorTableModel::kColId);
        QCOMPARE(Column(MonitorTableModel::kColId), (QStringList{"100", "200", "300"}));
        // 200 and 300 both have count 1 and keep the order the identifier sort left them in, so
        // the sort has to be stable.
        ClickHeader(MonitorTableModel::kColCount); // then by count, ties in the order they stood
        QCOMPARE(Column(MonitorTableModel::kColId), (QStringList{"200", "300", "100"}));
        QCOMPARE(m_page->Table()->horizontalHeader()->sortIndicatorSection(), int(MonitorTableModel::kColCount));

        // 0x300 now has the highest count, and a new identifier comes: the refresh sorts again, the
        // newcomer after the row it ties with.
        for (int i = 0; i < 3; ++i)
            Receive(10 + i, "t3000\r");
        Receive(20, "t0500\r");
        m_page->Refresh(20);
        QCOMPARE(Column(MonitorTableModel::kColId), (QStringList{"200", "050", "100", "300"}));
        QCOMPARE(Column(MonitorTableModel::kColCount), (QStringList{"1", "1", "2", "4"}));
        ClickHeader(MonitorTableModel::kColCount); // the second click sorts the other way
        // Descending order is not the ascending list reversed: 200 and 050 tie at 1 and stay in
        // that order.
        QCOMPARE(Column(MonitorTableModel::kColId), (QStringList{"300", "100", "200", "050"}));
    }

    void everyControlIsNamedAndReachableByKeyboard()
    {
        QCOMPARE(m_page->accessibleName(), QStringLiteral("Monitor"));
        QCOMPARE(m_page->Table()->accessibleName(), QStringLiteral("Monitor"));
        QCOMPARE(m_page->ClearButton()->accessibleName(), QStringLiteral("Clear"));
        // Listed in the order of the StripField values, since the loop uses the same number for
        // both. A new field needs its name here at the same position.
        const QStringList strip{"Frames/s in", "Frames/s out", "Bus load (%)", "Total frames", "Frames lost", "Errors"};
        for (int f = 0; f < static_cast<int>(StripField::kCount); ++f)
            QCOMPARE(m_page->StripEdit(static_cast<StripField>(f))->accessibleName(), strip[f]);
        m_page->show();
        // Focus moves only work in a window that is on screen, so the test waits for it before
        // pressing Tab.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->ClearButton()->setFocus();
        QTest::keyClick(m_page->ClearButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_page->Table());
    }

    // In the window: the fourth page button opens the page, and while it is shown the timer brings
    // the simulated nodes' rows without anyone asking.
    void windowPageRefreshesFromTheSimulatedBridge()
    {
        MainWindow dlg;
        dlg.show();
        // Page numbers count from zero, so 3 is the fourth button.
        ImageButton* button = dlg.PageButton(3);
        QVERIFY(button->isVisible());
        QCOMPARE(button->accessibleName(), QStringLiteral("Monitor"));
        QVERIFY(!button->geometry().intersects(dlg.PageButton(2)->geometry()));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(dlg.PageIndex(), 3);
        QVERIFY(dlg.Monitor()->isVisible());
        QVERIFY(!dlg.Trace()->isVisible());

        dlg.OnConnect();
        // Connecting finishes later, through the event loop, which qWaitFor keeps running while it
        // polls. The limits of 10 and 5 seconds are upper bounds; each wait ends as soon as its
        // condition holds.
        QVERIFY(QTest::qWaitFor([&] { return dlg.Machine()->Connected(); }, 10000));
        MonitorTableModel* model = dlg.Monitor()->Model();
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount() >= 2; }, 5000));
        QCOMPARE(model->data(model->index(0, MonitorTableModel::kColId)).toString(), QStringLiteral("123"));
        // The same call disconnects when a connection is up. Waiting for it to finish means the
        // window is destroyed only once the machine is no longer connected.
        dlg.OnConnect();
        QVERIFY(QTest::qWaitFor([&] { return !dlg.Machine()->Connected(); }, 10000));
    }
};

// Supplies main() with an application object, which widgets need. The .moc include below is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(MonitorPageTest)
#include "MonitorPageTest.moc"

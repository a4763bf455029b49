// CAN FD frames in the two tables: the trace list's rows (Type, DLC code and 64 bytes, through the
// model, and columns that hold them) and the Monitor page's rows (their kind, 64 bytes with a tip
// holding all of them, the load at the link's data bit rate).

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/TraceListView.h"
#include "device/ReceiveBatch.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/trace/TracePage.h"
#include "pages/trace/TraceTableModel.h"
#include "trace/TraceLog.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>

#include <array>
#include <memory>

Q_DECLARE_METATYPE(CanFrame)

namespace {

std::array<uint8_t, 64> CountingBytes()
{
    std::array<uint8_t, 64> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// 00 01 02 ... as the trace writes bytes: two upper-case digits each, nothing between.
QString CountingDigits(int bytes)
{
    QString text;
    for (int i = 0; i < bytes; ++i)
        text += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

} // namespace

class FdRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([](const QString&) {});
    }

    // Each FD frame's row through the model: its Type text, its DLC as the length code, all its bytes,
    // and a tip that holds them 16 bytes a line.
    void traceModelShowsFdRows_data()
    {
        const auto bytes = CountingBytes();
        QTest::addColumn<CanFrame>("frame");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("dlc");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("tipLines"); // 0: no tip
        QTest::newRow("FD, 8 bytes") << CanFrame::MakeFd(0x123, false, false, 8, bytes.data()) << "IN FD"
                                     << "8" << 8 << 0;
        QTest::newRow("FD BRS, 12 bytes") << CanFrame::MakeFd(0x7FF, false, true, 12, bytes.data()) << "IN FD BRS"
                                          << "9" << 12 << 1;
        QTest::newRow("FD BRS ESI, 64 bytes, extended")
            << CanFrame::MakeFd(0x18DAF110, true, true, 64, bytes.data(), true) << "IN FD BRS ESI"
            << "F" << 64 << 4;
        QTest::newRow("FD, no data") << CanFrame::MakeFd(0x1, false, false, 0) << "IN FD"
                                     << "0" << 0 << 0;
        QTest::newRow("classic, 8 bytes") << CanFrame::Classic(0x123, false, false, 8, bytes.data()) << "IN"
                                          << "8" << 8 << 0;
    }

    void traceModelShowsFdRows()
    {
        QFETCH(CanFrame, frame);
        QFETCH(int, length);
        QFETCH(int, tipLines);
        TraceLog log;
        TraceTableModel model(log);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ReceiveBatch batch;
        batch.AddFrame(5, frame);
        batch.AddFrame(6, frame); // the first row is then final, the second still the last
        log.AppendReceived(batch);
        model.Sync();
        QCOMPARE(model.rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            const auto cell = [&](int column, int role = Qt::DisplayRole) {
                return model.data(model.index(row, column), role).toString();
            };
            QTEST(cell(TraceLog::kColType), "type");
            QTEST(cell(TraceLog::kColDlc), "dlc");
            QCOMPARE(cell(TraceLog::kColData), CountingDigits(length));
            const QString tip = cell(TraceLog::kColData, Qt::ToolTipRole);
            if (tipLines == 0) {
                QVERIFY(tip.isEmpty());
                continue;
            }
            const QStringList lines = tip.split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), tipLines);
            QCOMPARE(lines.join(QString()), CountingDigits(length));
            QVERIFY(lines[0].size() <= 32);
            QVERIFY(cell(TraceLog::kColType, Qt::ToolTipRole).isEmpty());
        }
    }

    // In the window: the Type column holds the longest type whole, the Data column keeps its place
    // in the list, and a list of 64-byte rows scrolls from end to end.
    void traceListHoldsFdRows()
    {
        MainWindow dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        TracePage* page = dlg.Trace();
        TraceListView* list = page->List();
        const QFontMetrics metrics(list->font());
        QVERIFY(list->columnWidth(TraceLog::kColType) > metrics.horizontalAdvance(QStringLiteral("OUT FD BRS ESI")));
        const int dataLeft = list->columnViewportPosition(TraceLog::kColData);
        QVERIFY(dataLeft >= 0 && dataLeft < list->viewport()->width() / 2);

        const auto bytes = CountingBytes();
        ReceiveBatch batch;
        for (int i = 0; i < 20000; ++i)
            batch.AddFrame(i, CanFrame::MakeFd(static_cast<uint32_t>(i & 0x7FF), false, true, 64, bytes.data()));
        page->AppendReceived(batch);
        page->Model()->Sync();
        QCOMPARE(page->Model()->rowCount(), 20000);
        list->scrollToBottom();
        QCoreApplication::processEvents();
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        QVERIFY(list->indexAt(QPoint(1, list->viewport()->height() - 2)).row() >= 19990);
        list->scrollToTop();
        QCoreApplication::processEvents();
        QCOMPARE(list->indexAt(QPoint(1, 1)).row(), 0);
        // The cells of a 64-byte row are cut short in the view, never wrapped over other rows.
        QCOMPARE(list->rowHeight(0), list->rowHeight(19999));
        QCOMPARE(dlg.Trace()->List()->columnViewportPosition(TraceLog::kColData), dataLeft);
        dlg.StopThreads();
    }

    // The Monitor page: an FD row's kind, its code and its 64 bytes, all in the tip; the load at the
    // link's data bit rate.
    void monitorPageShowsFdRows()
    {
        TraceLog log;
        MonitorPage page(log.Monitor());
        page.SetBitRate(L"500K");
        page.resize(900, 500);
        QAbstractItemModelTester tester(page.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto bytes = CountingBytes();
        ReceiveBatch batch;
        for (int i = 0; i < 10; ++i)
            batch.AddFrame(1000 + 10 * i, CanFrame::MakeFd(0x123, false, true, 64, bytes.data()));
        batch.AddFrame(1100, CanFrame::MakeFd(0x18DAF110, true, false, 12, bytes.data()));
        log.AppendReceived(batch);

        page.SetDataBitsPerSecond(2000000);
        page.Refresh(1100);
        const MonitorTableModel* model = page.Model();
        QCOMPARE(model->rowCount(), 2);
        const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
            return model->data(model->index(row, column), role).toString();
        };
        QCOMPARE(cell(0, MonitorTableModel::kColType), QStringLiteral("Std FD BRS"));
        QCOMPARE(cell(1, MonitorTableModel::kColType), QStringLiteral("Ext FD"));
        QCOMPARE(cell(0, MonitorTableModel::kColDlc), QStringLiteral("15"));
        QString spaced;
        for (int i = 0; i < 64; ++i)
            spaced += (i ? QStringLiteral(" ") : QString()) + CountingDigits(64).mid(2 * i, 2);
        QCOMPARE(cell(0, MonitorTableModel::kColData), spaced);
        const QStringList tip = cell(0, MonitorTableModel::kColData, Qt::ToolTipRole).split(QLatin1Char('\n'));
        QCOMPARE(tip.size(), 4);
        QCOMPARE(tip.join(QLatin1Char(' ')), spaced);
        QCOMPARE(cell(1, MonitorTableModel::kColData, Qt::ToolTipRole).count(QLatin1Char(' ')), 11);
        QVERIFY(page.Table()->columnWidth(MonitorTableModel::kColType) >
                page.Table()->fontMetrics().horizontalAdvance(QStringLiteral("Ext FD BRS")));

        // 10 x (34 at 500K + 678 at 2M) + (57 + 154) at 500K.
        const double load = 100.0 * (10 * (34.0 / 500000 + 678.0 / 2000000) + 211.0 / 500000);
        QCOMPARE(page.StripEdit(StripField::kBusLoad)->text(), QString::number(load, 'f', 1));
        page.SetDataBitsPerSecond(0); // unknown: the data phases count at the nominal rate
        page.Refresh(1100);
        const double slow = 100.0 * (10 * 712.0 + 211.0) / 500000;
        QCOMPARE(page.StripEdit(StripField::kBusLoad)->text(), QString::number(slow, 'f', 1));
    }
};

QTEST_MAIN(FdRowsTest)
#include "FdRowsTest.moc"

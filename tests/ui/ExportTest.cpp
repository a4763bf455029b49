// Trace exports from the desktop tool: the Export submenu's entries, the page writing the chosen
// format through its save dialog, failures in a message box, and a captured trace exported as a batch
// file and sent again in LoopBack mode.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/TraceListView.h"
#include "device/BridgeLibrary.h"
#include "pages/trace/TracePage.h"
#include "support/TracePageTestBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Chooses the entry with the caption m_pick, in the popup or in its submenus, and records what the
// popup offered.
class PickingList : public TraceListView
{
public:
    QString m_pick;
    QStringList m_topCaptions;
    QStringList m_exportCaptions;

protected:
    QAction* ExecMenu(QMenu& menu, const QPoint&) override
    {
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            m_topCaptions << action->text();
            const QList<QAction*> entries = action->menu() ? action->menu()->actions() : QList<QAction*>{action};
            for (QAction* entry : entries) {
                if (action->menu())
                    m_exportCaptions << entry->text();
                if (!m_pick.isEmpty() && entry->text() == m_pick)
                    chosen = entry;
            }
        }
        return chosen;
    }
};

// The Export submenu's entries in their order.
constexpr int kCandumpLogEntry = 0;
constexpr int kVectorAscEntry = 1;
constexpr int kPcapngEntry = 2;
constexpr int kBlfEntry = 3;
constexpr int kBatchFileEntry = 4;

QByteArray ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return QByteArray::fromStdString({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

} // namespace

class ExportTest : public TracePageTestBase
{
    Q_OBJECT

private:
    void Disconnect()
    {
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return !m_dlg->Machine()->Connected(); }, 10000));
    }

    // Id, DLC and Data of the rows that carry a frame, of the given direction ("" for both).
    QStringList FrameRows(const char* type)
    {
        QStringList rows;
        const TraceLog& log = m_page->Log();
        for (size_t r = 0; r < log.RowCount(); ++r) {
            const std::string rowType = log.Cell(r, TraceLog::kColType);
            if (rowType.empty() || log.Cell(r, TraceLog::kColId).empty() || log.Cell(r, TraceLog::kColDlc).empty())
                continue;
            if (*type && rowType != type)
                continue;
            rows << QString::fromStdString(log.Cell(r, TraceLog::kColId) + log.Cell(r, TraceLog::kColDlc) +
                                           log.Cell(r, TraceLog::kColData));
        }
        return rows;
    }

private slots:
    void initTestCase() { InstallHooks(); }

    void init() { OpenWindow(); }

    void cleanup() { CloseWindow(); }

    void menuEntriesRequestTheirExport_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<int>("format"); // the entry's index; -1: no export requested

        QTest::newRow("candump log") << "candump log (.log)..." << kCandumpLogEntry;
        QTest::newRow("Vector ASC") << "Vector ASC (.asc)..." << kVectorAscEntry;
        QTest::newRow("pcapng") << "pcapng (.pcapng)..." << kPcapngEntry;
        QTest::newRow("Vector BLF") << "Vector BLF (.blf)..." << kBlfEntry;
        QTest::newRow("batch file") << "Export as batch file..." << kBatchFileEntry;
        QTest::newRow("Clear") << "Clear" << -1;
        QTest::newRow("dismissed") << "" << -1;
    }

    void menuEntriesRequestTheirExport()
    {
        QFETCH(QString, pick);
        QFETCH(int, format);
        // The page's entries, in a list that picks for the test.
        PickingList list;
        list.SetExportEntries(m_page->List()->ExportEntries());
        list.m_pick = pick;
        QSignalSpy exports(&list, &TraceListView::exportRequested);
        QSignalSpy clears(&list, &TraceListView::clearRequested);
        list.ShowTraceMenu(QPoint(10, 10));

        // Clear and Save to .txt stay as they were; Export follows them, then Record to file... and Open... (Replay...
        // only while the page allows it).
        QCOMPARE(list.m_topCaptions,
                 (QStringList{"Clear", "Save to .txt", "Export", "Record to file...", "", "Open..."}));
        QCOMPARE(list.m_exportCaptions,
                 (QStringList{"candump log (.log)...", "Vector ASC (.asc)...", "pcapng (.pcapng)...",
                              "Vector BLF (.blf)...", "", "Export as batch file..."}));
        QCOMPARE(exports.count(), format < 0 ? 0 : 1);
        if (format >= 0)
            QCOMPARE(exports.first().first().toInt(), format);
        QCOMPARE(clears.count(), pick == "Clear" ? 1 : 0);
    }

    void pageWritesTheChosenFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("start"); // how the file begins

        QTest::newRow("candump log") << kCandumpLogEntry << QByteArray("(0000000001.234000) can0 123#AABB R\n");
        QTest::newRow("Vector ASC") << kVectorAscEntry << QByteArray("date ");
        QTest::newRow("pcapng") << kPcapngEntry << QByteArray("\x0A\x0D\x0D\x0A", 4);
        QTest::newRow("Vector BLF") << kBlfEntry << QByteArray("LOGG", 4);
        QTest::newRow("batch file") << kBatchFileEntry << QByteArray("t1232AABB\nr7FF0\n");
    }

    void pageWritesTheChosenFormat()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, start);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export"));
        m_page->StampTraceRow(1234, 1);
        m_page->AppendTraceText(L"t1232AABB\rr7FF0\r");
        m_page->AddLinkStateRow(LinkState{});
        int asked = 0;
        m_page->m_saveFileChooser = [&] {
            ++asked;
            return path;
        };

        emit m_page->List()->exportRequested(format);
        QCOMPARE(asked, 1);
        QVERIFY(ReadAll(path).startsWith(start));
        QVERIFY(m_messages.isEmpty());
        if (format == kVectorAscEntry)
            QVERIFY(ReadAll(path).contains("   1.234000 1  123             Rx   d 2 AA BB\n"));
    }

    void cancelledExportWritesNothing()
    {
        QTemporaryDir dir;
        m_page->AppendTraceText(L"t1230\r");
        m_page->m_saveFileChooser = [] { return QString(); };
        emit m_page->List()->exportRequested(kCandumpLogEntry);
        QVERIFY(QDir(dir.path()).isEmpty());
        QVERIFY(m_messages.isEmpty());
    }

    void failedExportShowsThePathAndTheReason()
    {
        const QString path = QStringLiteral("/nonexistent-kestrel-folder/trace.asc");
        m_page->AppendTraceText(L"t1230\r");
        m_page->m_saveFileChooser = [&] { return path; };
        emit m_page->List()->exportRequested(kVectorAscEntry);
        QCOMPARE(m_messages, QStringList{QStringLiteral("The trace could not be exported: %1: %2")
                                             .arg(path, QString::fromLocal8Bit(std::strerror(ENOENT)))});
    }

    // Frames received from the simulated nodes, plus remote, extended and empty ones, exported as a
    // batch file; sent again in LoopBack mode, the OUT rows are those frames, in order.
    void exportedBatchFileReplaysTheTrace()
    {
        Connect(QStringLiteral("Normal"));
        QVERIFY(QTest::qWaitFor([this] { return FrameRows("IN").size() >= 6; }, 10000));
        Disconnect();
        m_page->AppendTraceText(L"r1234\rR1ABCDEF08\rt7FF0\rT1FFFFFFF2AABB\r");
        const QStringList original = FrameRows("");
        QVERIFY(original.size() >= 10);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("replay.txt"));
        m_page->m_saveFileChooser = [&] { return path; };
        emit m_page->List()->exportRequested(kBatchFileEntry);
        QVERIFY(m_messages.isEmpty());

        m_page->ClearTrace();
        Connect(QStringLiteral("LoopBack"));
        m_page->m_openFileChooser = [&] { return path; };
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton);
        QCOMPARE(m_page->BatchLines().size(), size_t(original.size()));
        Type(m_page->FramesField(), QString::number(original.size()));
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(FrameRows("OUT").size(), original.size(), 20000);
        QVERIFY(QTest::qWaitFor([this] { return !m_dlg->Machine()->Busy(); }, 20000));
        QCOMPARE(FrameRows("OUT"), original);
        QVERIFY(m_messages.isEmpty());
    }
};

QTEST_MAIN(ExportTest)
#include "ExportTest.moc"

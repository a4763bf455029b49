// Recording the trace to a file from the desktop tool: the menu entry that starts and stops it, rows
// on disk while the bus runs and equal to the trace's, the window saying where it records, a Clear
// that does not cut the recording, lost frames in the trace and the file, and a write error that
// stops the recording with a message while the trace keeps everything.

#include "device/BridgeLibrary.h"
#include "support/PickingList.h"
#include "support/TracePageTestBase.h"
#include "trace/TraceExport.h"
#include "trace/TraceFormats.h"
#include "trace/TraceLog.h"

#include "controls/TraceListView.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <iterator>
#include <thread>

namespace {

QByteArray ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return QByteArray::fromStdString({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// The trace file's rows as cells, the padding of Time and Id taken off.
QList<QStringList> TraceFileRows(const QByteArray& bytes)
{
    QList<QStringList> rows;
    for (const QByteArray& line : bytes.split('\r')) {
        if (line.isEmpty())
            continue;
        QStringList cells;
        for (const QByteArray& cell : line.split('\t'))
            cells << QString::fromLatin1(cell).trimmed();
        rows << cells;
    }
    return rows;
}

QList<QStringList> LogRows(const TraceLog& log)
{
    QList<QStringList> rows;
    for (size_t r = 0; r < log.RowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < TraceLog::kColumnCount; ++c)
            cells << QString::fromStdString(log.Cell(r, c)).trimmed();
        rows << cells;
    }
    return rows;
}

} // namespace

class RecordingTest : public TracePageTestBase
{
    Q_OBJECT

private:
    QLabel* RecordingLabel() const { return m_dlg->findChild<QLabel*>(QStringLiteral("RecordingLabel")); }

private slots:
    void initTestCase() { InstallHooks(); }
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    void theMenuOffersRecordOrStopAfterTheExports()
    {
        for (const bool recording : {false, true}) {
            PickingList list;
            list.SetRecording(recording);
            list.m_pick = recording ? QStringLiteral("Stop recording") : QStringLiteral("Record to file...");
            QSignalSpy requests(&list, &TraceListView::recordRequested);
            list.ShowTraceMenu(QPoint(10, 10));
            const qsizetype exportAt = list.m_captions.indexOf(QStringLiteral("Export"));
            QVERIFY(exportAt >= 0 && exportAt + 1 < list.m_captions.size());
            QCOMPARE(list.m_captions.at(exportAt + 1), list.m_pick);
            QCOMPARE(requests.count(), 1);
        }
    }

    void theEntryStartsAndStopsTheRecordingAndTheWindowSaysWhere()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.log"));
        m_page->m_saveFileChooser = [&] { return path; };
        QVERIFY(!RecordingLabel()->isVisible());

        emit m_page->List()->recordRequested();
        QVERIFY(m_page->IsRecording());
        QCOMPARE(m_page->RecordingPath(), path);
        QVERIFY(RecordingLabel()->isVisible());
        QVERIFY(RecordingLabel()->toolTip().contains(path));
        QVERIFY(RecordingLabel()->text().startsWith(QStringLiteral("Recording to")));
        QVERIFY(!RecordingLabel()->accessibleName().isEmpty());

        emit m_page->List()->recordRequested();
        QVERIFY(!m_page->IsRecording());
        QVERIFY(!RecordingLabel()->isVisible());
        QVERIFY(QFile::exists(path));
        QVERIFY(m_messages.isEmpty());

        // Cancelled in the file dialog: nothing starts.
        m_page->m_saveFileChooser = [] { return QString(); };
        emit m_page->List()->recordRequested();
        QVERIFY(!m_page->IsRecording());
    }

    // Frames of the simulated nodes reach the file while the bus runs; once stopped, the file holds
    // the same bytes as an export of the whole trace.
    void theRecordingHoldsTheTracesRowsAndIsWrittenAsTheBusRuns()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.log"));
        QVERIFY(m_page->StartRecording(path));
        Connect(QStringLiteral("Normal"));
        QVERIFY(QTest::qWaitFor([&] { return ReadAll(path).count('\n') >= 5; }, 20000));
        QVERIFY(m_page->IsRecording());
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return !m_dlg->Machine()->Connected(); }, 10000));
        m_page->StopRecording();

        const QString exported = dir.filePath(QStringLiteral("export.log"));
        TraceExportResult result;
        QVERIFY(ExportTrace(m_page->Log(), CaptureFormat::kCandumpLog, exported.toStdString(), LocalTimeNow(), result));
        QVERIFY(result.exported >= 5);
        QCOMPARE(ReadAll(path), ReadAll(exported));
        QVERIFY(m_messages.isEmpty());
    }

    // The trace file keeps every row, status rows too; a Clear empties the list, not the recording.
    void aTraceFileRecordingKeepsEveryRowAcrossAClear()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.txt"));
        m_page->AppendTraceText(L"t1230\r");
        QVERIFY(m_page->StartRecording(path));
        m_page->StampTraceRow(5, 1);
        m_page->AppendTraceText(L"T1ABCDEF0811223344556677\r");
        m_page->AddStatusRow("bus error");
        QList<QStringList> expected = LogRows(m_page->Log());
        m_page->ClearTrace();
        m_page->StampTraceRow(9, 1);
        m_page->AppendTraceText(L"r7FF0\r");
        expected << LogRows(m_page->Log());
        m_page->StopRecording();

        QCOMPARE(TraceFileRows(ReadAll(path)), expected);
        QCOMPARE(expected.size(), 4);
        QCOMPARE(m_page->Log().RowCount(), size_t{1});
    }

    // Frames lost on the way in are a row of the trace where they were lost, and of the recording.
    void lostFramesAreARowOfTheTraceAndOfTheRecording()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.txt"));
        Connect(QStringLiteral("LoopBack"));
        QVERIFY(m_page->StartRecording(path));
        // The bridge library's callbacks come from a thread of their own.
        std::thread lost([] { BridgeDeliverFramesLost(12); });
        QVERIFY(QTest::qWaitFor(
            [&] {
                const TraceLog& log = m_page->Log();
                return log.RowCount() > 0 && log.Cell(log.RowCount() - 1, TraceLog::kColData) == "12 frames lost";
            },
            10000));
        lost.join();
        m_page->StopRecording();
        QVERIFY(ReadAll(path).contains("\t12 frames lost\r"));
    }

    void aNameWithoutAKnownExtensionIsRefusedWithAMessage()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.bin"));
        QVERIFY(!m_page->StartRecording(path));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral(".log, .asc, .pcapng, .blf or .txt")),
                 qPrintable(m_messages.first()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!m_page->IsRecording());
    }

    void aFullDiskStopsTheRecordingWithAMessage()
    {
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("no /dev/full here");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("full.txt"));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), link));
        for (int i = 0; i < 100; ++i)
            m_page->AppendTraceText(L"t1232AABB\r");
        const size_t rows = m_page->Log().RowCount();
        QVERIFY(m_page->StartRecording(link));
        QVERIFY(QTest::qWaitFor([&] { return !m_page->IsRecording(); }, 10000));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(
            m_messages.first().startsWith(QStringLiteral("The recording stopped, the file could not be written: ")),
            qPrintable(m_messages.first()));
        QVERIFY(m_messages.first().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
        QVERIFY(!RecordingLabel()->isVisible());
        QCOMPARE(m_page->Log().RowCount(), rows);
    }
};

QTEST_MAIN(RecordingTest)
#include "RecordingTest.moc"

// Captures in the desktop tool: "Open..." loads one into the trace, a bad line is named in a message
// box with the frames before it kept, and "Replay..." (offered only while connected) sends one onto
// the bus as OUT rows through its dialog, with progress and Stop.

#include "app/MainWindow.h"
#include "controls/TraceListView.h"
#include "device/CaptureReplay.h"
#include "pages/trace/ReplayDialog.h"
#include "pages/trace/TracePage.h"
#include "pages/trace/TraceTableModel.h"
#include "support/PickingList.h"
#include "support/TracePageTestBase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

} // namespace

class CaptureTest : public TracePageTestBase
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString Write(const QString& name, const std::string& text)
    {
        const QString path = m_dir.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary) << text;
        return path;
    }

    QStringList Rows()
    {
        QStringList rows;
        const TraceLog& log = m_page->Log();
        for (size_t r = 0; r < log.RowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < TraceLog::kColumnCount; ++c)
                cells << QString::fromStdString(log.Cell(r, c));
            rows << cells.join('|');
        }
        return rows;
    }

private slots:
    void initTestCase() { InstallHooks(); }
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    void menuOffersReplayOnlyWhileConnected()
    {
        PickingList list;
        list.ShowTraceMenu(QPoint(10, 10));
        QVERIFY(!list.m_captions.contains("Replay..."));
        QVERIFY(list.m_captions.contains("Open..."));
        QVERIFY(!m_page->List()->ReplayAvailable());

        Connect(QStringLiteral("LoopBack"));
        QVERIFY(m_page->List()->ReplayAvailable());
        PickingList connected;
        connected.SetReplayAvailable(true);
        connected.m_pick = "Replay...";
        QSignalSpy picked(&connected, &TraceListView::replayRequested);
        connected.ShowTraceMenu(QPoint(10, 10));
        QCOMPARE(connected.m_captions,
                 (QStringList{"Clear", "Save to .txt", "Export", "Record to file...", "", "Open...", "Replay..."}));
        QCOMPARE(picked.count(), 1);

        bool shown = false;
        m_page->m_replayDialogHook = [&](ReplayDialog&) { shown = true; };
        m_page->OnReplay();
        QVERIFY(shown);
    }

    void openLoadsTheCaptureAfterTheRowsThere()
    {
        const QString path = Write("two.asc", "base hex  timestamps absolute\n"
                                              "   1.234000 1  123             Tx   d 2 AA BB\n"
                                              "   1.240000 1  1ABCDEF0x       Rx   r 4\n");
        m_page->AddStatusRow("kept");
        m_page->m_captureFileChooser = [&] { return path; };
        PickingList list; // the page's handler is what Open... reaches
        QObject::connect(&list, &TraceListView::openRequested, m_page, &TracePage::OpenCapture);
        list.m_pick = "Open...";
        list.ShowTraceMenu(QPoint(10, 10));
        QCOMPARE(Rows(), (QStringList{"||||kept", "1234|OUT|123|2|AABB", "1240|IN|1ABCDEF0|4|"}));
        QCOMPARE(m_page->Model()->rowCount(), 3);
        QVERIFY(m_messages.isEmpty());
    }

    void badLineIsNamedAndTheFramesBeforeItStay()
    {
        const QString path = Write("bad.log", "(1.000000) can0 123#11\n(1.001000) can0 123#1\n");
        QVERIFY(!m_page->OpenCaptureFrom(path));
        QCOMPARE(Rows(), (QStringList{"1000|IN|123|1|11"}));
        QCOMPARE(m_messages, (QStringList{path + ":2: bad data '1' (up to 8 bytes, two hex digits each)\n"
                                                 "1 frame before it was loaded into the trace."}));
    }

    void unknownExtensionIsRefused()
    {
        QVERIFY(!m_page->OpenCaptureFrom(Write("capture.mf4", "x")));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().contains(".log, .asc, .pcapng, .pcap, .blf or .txt"));
        QCOMPARE(m_page->Log().RowCount(), 0u);
    }

    void replayDialogSendsTheCaptureAsOutRows()
    {
        std::string text;
        for (int i = 0; i < 50; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "(0.%06d) can0 %03X#%02X\n", i * 2000, 0x100 + i, i);
            text += line;
        }
        const QString path = Write("fifty.log", text);
        Connect(QStringLiteral("LoopBack"));
        ReplayDialog* dialog = nullptr;
        m_page->m_replayDialogHook = [&](ReplayDialog& shown) {
            dialog = &shown;
            // Every control says what it is.
            for (QWidget* w : shown.findChildren<QWidget*>())
                if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) ||
                    qobject_cast<QProgressBar*>(w))
                    QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->metaObject()->className()));
            // Browse... takes the file the file dialog gives; the field shows its name.
            shown.m_fileChooser = [&] { return path; };
            QTest::mouseClick(shown.BrowseButton(), Qt::LeftButton);
            QCOMPARE(shown.FilePath(), path);
            QCOMPARE(shown.FileField()->text(), QStringLiteral("fifty.log"));
            shown.IdsField()->setText("100-11F");
            shown.SpeedBox()->setCurrentIndex(shown.SpeedBox()->findText("10x"));
            QVERIFY(shown.StartReplay());
            QVERIFY(QTest::qWaitFor([&] { return shown.Job()->m_finished.load(); }, 20000));
            QVERIFY(QTest::qWaitFor([&] { return shown.StartButton()->isEnabled(); }, 5000));
            QCOMPARE(shown.Status()->text(), QStringLiteral("Done: 32 frames sent"));
            QCOMPARE(shown.Progress()->value(), 1000);
        };
        m_page->OnReplay();
        QVERIFY(dialog);
        QStringList sent;
        const TraceLog& log = m_page->Log();
        for (size_t r = 0; r < log.RowCount(); ++r)
            if (log.Cell(r, TraceLog::kColType) == "OUT")
                sent << QString::fromStdString(log.Cell(r, TraceLog::kColId) + log.Cell(r, TraceLog::kColData));
        QStringList expected;
        for (int i = 0; i < 32; ++i)
            expected << QStringLiteral("%1%2")
                            .arg(0x100 + i, 3, 16, QChar('0'))
                            .toUpper()
                            .arg(i, 2, 16, QChar('0'))
                            .toUpper();
        QCOMPARE(sent, expected);
    }

    void stopEndsAReplayAtOnce()
    {
        // Ten frames a second apart: Stop must not wait for them.
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "(" + std::to_string(i) + ".000000) can0 123#\n";
        const QString path = Write("slow.log", text);
        Connect(QStringLiteral("LoopBack"));
        m_page->m_replayDialogHook = [&](ReplayDialog& shown) {
            shown.FileField()->setText(path);
            QVERIFY(shown.StartReplay());
            QVERIFY(QTest::qWaitFor([&] { return shown.Job()->m_sent.load() >= 1; }, 5000));
            QElapsedTimer stopping;
            stopping.start();
            QTest::mouseClick(shown.StopButton(), Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return shown.Job()->m_finished.load(); }, 5000));
            QVERIFY(stopping.elapsed() < 900);
            QCOMPARE(shown.Job()->m_sent.load(), size_t{1});
            QVERIFY(QTest::qWaitFor([&] { return shown.Status()->text().startsWith("Stopped"); }, 5000));
        };
        m_page->OnReplay();
    }

    // The file being recorded to, under its own name or through a link, is neither replayed nor
    // opened: either would read the rows the recording writes.
    void theRecordingsFileIsNeitherReplayedNorOpened()
    {
        const QString path = Write("recording.log", "(0.000000) can0 123#11\n");
        const QString link = m_dir.filePath(QStringLiteral("link.log"));
        QVERIFY(QFile::link(path, link));
        Connect(QStringLiteral("LoopBack"));
        QVERIFY(m_page->StartRecording(path));
        for (const QString& name : {path, link}) {
            m_messages.clear();
            bool shown = false;
            m_page->m_replayDialogHook = [&](ReplayDialog& dialog) {
                shown = true;
                dialog.FileField()->setText(name);
                QVERIFY(!dialog.StartReplay());
                QVERIFY(!dialog.Job());
            };
            m_page->OnReplay();
            QVERIFY(shown);
            QCOMPARE(m_messages.size(), 1);
            QVERIFY2(m_messages.first().contains(QStringLiteral("is the file the trace is being recorded to")),
                     qPrintable(m_messages.first()));
            const size_t rows = m_page->Log().RowCount();
            QVERIFY(!m_page->OpenCaptureFrom(name));
            QCOMPARE(m_page->Log().RowCount(), rows);
        }
        m_page->StopRecording();
    }
};

QTEST_MAIN(CaptureTest)
#include "CaptureTest.moc"

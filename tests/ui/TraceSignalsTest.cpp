// Signals in the main window's trace: a loaded DBC file names known frames after their identifier
// (and its Id column makes room), the decoded signals window follows the selected row, unloading takes
// the names away; and a remote frame's row says that it is one.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/TraceListView.h"
#include "device/ReceiveBatch.h"
#include "pages/signals/SignalsController.h"
#include "pages/trace/TracePage.h"
#include "pages/trace/TraceTableModel.h"
#include "trace/TraceLog.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TraceSignalsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_messages;

    static QString Cell(TracePage* page, int row, int column)
    {
        page->Model()->Sync();
        return page->Model()->index(row, column).data().toString();
    }

private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }

    void knownFramesAreNamedAndTheSelectedOneDecoded()
    {
        QFile dbc(m_dir.filePath("bus.dbc"));
        QVERIFY(dbc.open(QIODevice::WriteOnly));
        dbc.write("BO_ 256 EngineData: 8 ECU\n SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] \"rpm\" Gauge\n");
        dbc.close();

        MainWindow window;
        window.show();
        TracePage* trace = window.Trace();
        const uint8_t bytes[8] = {0x10, 0x27};
        ReceiveBatch batch;
        batch.AddFrame(5, CanFrame::Classic(0x100, false, false, 8, bytes));
        batch.AddFrame(6, CanFrame::Classic(0x200, false, false, 1, bytes));
        batch.AddFrame(7, CanFrame::Classic(0x100, false, true, 4));
        trace->AppendReceived(batch);
        QCOMPARE(Cell(trace, 0, TraceLog::kColId), QStringLiteral("100"));
        const int idWidth = trace->List()->columnWidth(TraceLog::kColId);

        QVERIFY(window.Signals()->Load(dbc.fileName()));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Cell(trace, 0, TraceLog::kColId), QStringLiteral("100 EngineData"));
        QCOMPARE(Cell(trace, 1, TraceLog::kColId), QStringLiteral("200"));
        QVERIFY(trace->List()->columnWidth(TraceLog::kColId) > idWidth);
        QCOMPARE(trace->Log().Cell(0, TraceLog::kColId), std::string("100")); // the trace file keeps the cell

        // A remote frame's empty Data cell says what it is; the cell itself stays empty.
        QCOMPARE(Cell(trace, 2, TraceLog::kColData), QStringLiteral("Remote request"));
        QCOMPARE(trace->Log().Cell(2, TraceLog::kColData), std::string());

        window.Signals()->DetailsWindow();
        trace->List()->setCurrentIndex(trace->Model()->index(0, 0));
        DecodedSignalsModel* decoded = window.Signals()->FrameModel();
        QCOMPARE(decoded->rowCount(), 1);
        QCOMPARE(decoded->index(0, DecodedSignalsModel::kColValue).data().toString(), QStringLiteral("2500"));
        trace->List()->setCurrentIndex(trace->Model()->index(1, 0));
        QCOMPARE(decoded->rowCount(), 0);

        window.Signals()->UnloadAll();
        QCOMPARE(Cell(trace, 0, TraceLog::kColId), QStringLiteral("100"));
        QCOMPARE(trace->List()->columnWidth(TraceLog::kColId), idWidth);
    }
};

QTEST_MAIN(TraceSignalsTest)
#include "TraceSignalsTest.moc"

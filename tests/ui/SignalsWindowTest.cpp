// Signals in the window: loading DBC files (and what a broken one says), the recent list, a trace
// row's decoded signals, the latest values for the Monitor page, the plot fed from the trace, and the
// CSV export with its failure said.

#include "pages/signals/SignalsController.h"

#include "controls/QtMessageBox.h"
#include "device/ReceiveBatch.h"
#include "trace/TraceLog.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr const char* kDatabase = R"(VERSION ""
BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Gauge
 SG_ Gear : 16|4@1+ (1,0) [0|15] "" Gauge
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_ "GenMsgCycleTime" BO_ 256 100;
VAL_ 256 Gear 0 "Neutral" 2 "Second" ;
)";

CanFrame Engine(uint16_t speedRaw, uint8_t gear, uint8_t length = 8)
{
    const uint8_t bytes[8] = {static_cast<uint8_t>(speedRaw), static_cast<uint8_t>(speedRaw >> 8), gear};
    return CanFrame::Classic(0x100, false, false, length, bytes);
}

} // namespace

class SignalsWindowTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<TraceLog> m_log;
    SignalsController* m_controller = nullptr;
    QStringList m_messages;

    QString Write(const QString& name, const QByteArray& text)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return file.fileName();
    }
    void Receive(int64_t ms, const CanFrame& frame)
    {
        ReceiveBatch batch;
        batch.AddFrame(ms, frame);
        m_log->AppendReceived(batch);
    }

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
    }

    void init()
    {
        QSettings().clear();
        m_messages.clear();
        m_log = std::make_unique<TraceLog>();
        m_window = std::make_unique<QWidget>();
        m_controller = new SignalsController(*m_log, m_window.get());
        QVERIFY(m_controller->Load(Write("bus.dbc", kDatabase)));
        QVERIFY(m_messages.isEmpty());
    }

    void cleanup()
    {
        m_window.reset(); // the controller with it
        m_log.reset();
    }

    void aRowShowsItsMessageAndDecodedSignals()
    {
        Receive(10, Engine(10000, 2));
        Receive(20, CanFrame::Classic(0x7FF, false, false, 0));
        Receive(30, Engine(4, 0, 2)); // shorter than its message: the gear is missing
        QCOMPARE(m_controller->MessageName(0), QStringLiteral("Engine"));
        QCOMPARE(m_controller->MessageName(1), QString());

        auto* title = m_controller->DetailsWindow()->findChild<QLabel*>();
        m_controller->ShowRow(0);
        DecodedSignalsModel* model = m_controller->FrameModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, DecodedSignalsModel::kColValue).data().toString(), QStringLiteral("2500"));
        QCOMPARE(model->index(0, DecodedSignalsModel::kColUnit).data().toString(), QStringLiteral("rpm"));
        QCOMPARE(model->index(1, DecodedSignalsModel::kColLabel).data().toString(), QStringLiteral("Second"));
        QCOMPARE(title->text(), QStringLiteral("Row 1: Engine (100, 8 of 8 bytes)"));

        m_controller->ShowRow(2);
        QCOMPARE(model->index(0, DecodedSignalsModel::kColValue).data().toString(), QStringLiteral("1"));
        QCOMPARE(model->index(1, DecodedSignalsModel::kColValue).data().toString(), QStringLiteral("missing"));
        m_controller->ShowRow(1);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(title->text().contains(QStringLiteral("no loaded DBC file knows this frame")));
    }

    void theLatestValuesFollowTheTraceAndMarkLateMessages()
    {
        Receive(100, Engine(400, 0));
        Receive(150, Engine(800, 2));
        Receive(160, CanFrame::Classic(0x7FF, false, false, 0));
        m_controller->Refresh();
        DecodedSignalsModel* latest = m_controller->LatestModel();
        QCOMPARE(latest->rowCount(), 2);
        QCOMPARE(latest->index(0, DecodedSignalsModel::kColValue).data().toString(), QStringLiteral("200"));
        QCOMPARE(latest->index(0, DecodedSignalsModel::kColAge).data().toString(), QStringLiteral("10 ms"));
        Receive(500, CanFrame::Classic(0x7FF, false, false, 0)); // 350 ms later: past twice its cycle
        m_controller->Refresh();
        QCOMPARE(latest->index(1, DecodedSignalsModel::kColAge).data().toString(), QStringLiteral("350 ms, late"));
    }

    void thePlotIsFedFromTheTrace()
    {
        for (int i = 0; i < 10; ++i)
            Receive(100 * i, Engine(static_cast<uint16_t>(4 * i), 1));
        PlotWindow* plot = m_controller->Plot();
        QListWidget* list = plot->SignalList();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Engine.Speed [rpm]"));
        list->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(plot->Plot()->Traces().size(), size_t{1});
        const PlotSeries* series = plot->Plot()->Traces()[0].series;
        QVERIFY(series);
        QCOMPARE(series->Size(), size_t{10});
        QCOMPARE(series->ValueAt(9), 9.0);
        QCOMPARE(plot->Plot()->ViewEnd(), 0.9);
    }

    void theCsvExportWritesEveryDecodedSignalOrSaysWhyNot()
    {
        Receive(1234, Engine(10000, 2));
        const QString path = m_dir.filePath("signals.csv");
        QVERIFY(m_controller->ExportCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("time,id,message,signal,value,unit,label\r\n"
                                            "1.234,100,Engine,Speed,2500,rpm,\r\n"
                                            "1.234,100,Engine,Gear,2,,Second\r\n"));
        QVERIFY(!m_controller->ExportCsv(m_dir.filePath("missing/signals.csv")));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(QStringLiteral("The decoded signals could not be exported to")));
    }

    void aBrokenFileIsSaidAndTheRecentListRemembersGoodOnes()
    {
        QVERIFY(!m_controller->Load(Write("broken.dbc", "BO_ 1 X: 8 ECU\n SG_ A : 0|8@1+ (1,0 [0|1] \"\" E\n")));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(QStringLiteral("broken.dbc:2:")), qPrintable(m_messages[0]));
        QCOMPARE(m_controller->Signals().Files().size(), size_t{1});
        QCOMPARE(m_controller->RecentFiles(), QStringList{m_dir.filePath("bus.dbc")});

        // A second file that defines the same message: loaded, with the warning that says which wins.
        QVERIFY(m_controller->Load(Write("second.dbc", kDatabase)));
        QCOMPARE(m_messages.size(), 2);
        QVERIFY2(m_messages[1].contains(QStringLiteral("bus.dbc")), qPrintable(m_messages[1]));
        QCOMPARE(m_controller->RecentFiles().first(), m_dir.filePath("second.dbc"));

        QSignalSpy changed(m_controller, &SignalsController::databasesChanged);
        m_controller->UnloadAll();
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_controller->Signals().Empty());
        Receive(1, Engine(4, 0));
        QCOMPARE(m_controller->MessageName(0), QString());
    }

    void theMenuOffersWhatCanBeDone()
    {
        QMenu menu;
        m_controller->AddMenu(menu);
        QMenu* signalsMenu = menu.findChild<QMenu*>();
        QVERIFY(signalsMenu);
        QStringList entries;
        for (const QAction* action : signalsMenu->actions())
            if (!action->isSeparator())
                entries << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        QCOMPARE(entries, (QStringList{"Load DBC...", "Recent DBC files", "Unload DBC files", "Decoded signals...",
                                       "Plot signals...", "Export decoded signals (.csv)..."}));
        m_controller->UnloadAll();
        QMenu empty;
        m_controller->AddMenu(empty);
        const QList<QAction*> actions = empty.findChild<QMenu*>()->actions();
        QVERIFY(!actions.last()->isEnabled());
    }
};

QTEST_MAIN(SignalsWindowTest)
#include "SignalsWindowTest.moc"

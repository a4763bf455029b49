// The main window against the simulated bridge: start-up state, connect and disconnect, pages,
// the trace list, saving, accessibility, and closing while traffic flows and a loop runs.

#include "app/MainWindow.h"
#include "app/DeviceWatcher.h"
#include "controls/ImageButton.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/TraceListView.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "device/ReceiveBatch.h"
#include "device/qtcan/QtPortSource.h"
#include "device/sim/SimBackend.h"
#include "pages/trace/TracePage.h"
#include "pages/trace/TraceTableModel.h"
#include "support/FakeBridgeBackend.h"
#include "trace/SendSettings.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// The COM list's entries in order.
static QStringList ComItems(MainWindow& dlg)
{
    // Entries are read by index, so the result has the order the user sees. An empty combo box
    // gives an empty list.
    QStringList list;
    for (int i = 0; i < dlg.ComList()->count(); ++i)
        list << dlg.ComList()->itemText(i);
    return list;
}

// Qt Test calls initTestCase() once and init() before each test slot. The tests share process-wide
// hooks and factories. init() resets the two backend settings and the message list, while the two
// tests that install a port source factory remove it themselves, as init() does not touch it.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Message box texts received through the hook since init() emptied the list. Tests compare it
    // both to prove that a message came and to prove that none did.
    QStringList m_messages;

    bool WaitConnected(MainWindow& dlg, bool connected)
    {
        // Both the machine's state and the button's caption must match, so a caption that lags
        // behind the state is waited for too. qWaitFor processes events between polls, which lets
        // work queued for the window's thread run, and gives up with false after 10000 ms.
        return QTest::qWaitFor(
            [&] {
                return dlg.Machine()->Connected() == connected &&
                       dlg.ConnectButton()->text() == (connected ? "Disconnect" : "Connect");
            },
            10000);
    }

    static QString LastData(TracePage* page)
    {
        // The index RowCount() - 1 needs a log with at least one row, so call this where a row is
        // known to exist.
        const TraceLog& log = page->Log();
        return QString::fromStdString(log.Cell(log.RowCount() - 1, TraceLog::kColData));
    }

private slots:
    void initTestCase()
    {
        // KESTREL_SOURCE_DIR has to expand to a string literal, since it is joined to "/resources"
        // at compile time.
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
    }

    void init()
    {
        // A failed check returns from its test at once and skips the clean-up at that test's end.
        // Resetting here keeps a leftover backend or message from reaching the next test.
        m_messages.clear();
        SetBridgeBackend(nullptr);
        SetSimulatedBackendFactory(nullptr);
    }

    void startUpState()
    {
        // Nothing is shown or clicked, so these values come from construction alone. LinkChoice()
        // is compared beside the lists to prove that the choice a connect would use is the one on
        // display.
        MainWindow dlg;
        QCOMPARE(dlg.BitRateList()->count(), 10);
        QCOMPARE(dlg.BitRateList()->currentText(), QStringLiteral("5K"));
        QCOMPARE(dlg.ModeList()->count(), 3);
        QCOMPARE(dlg.ModeList()->currentText(), QStringLiteral("Normal"));
        QCOMPARE(dlg.ComList()->currentText(), QStringLiteral("Simulated bridge"));
        QCOMPARE(dlg.LinkChoice().port, std::wstring(L"Simulated bridge"));
        QCOMPARE(dlg.LinkChoice().bitRate, std::wstring(L"5K"));
        QCOMPARE(dlg.LinkChoice().mode, std::wstring(L"Normal"));
        QCOMPARE(dlg.ConnectButton()->text(), QStringLiteral("Connect"));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("QM5172-x USB to CAN Bus Demo AP"));
        QVERIFY(m_messages.isEmpty());
    }

    // Without device notifications the tool still runs; the user is warned, with the warning icon.
    void deviceNotificationFailureIsAWarning()
    {
        // Declared ahead of the hook, whose lambda holds it by reference.
        QList<QPair<QString, QMessageBox::Icon>> shown;
        SetMessageBoxIconHook([&shown](const QString& text, QMessageBox::Icon icon) { shown.append({text, icon}); });
        // The failure has to be in place before the window is built, because the warning is
        // expected from construction and destruction alone: no event loop is run here.
        DeviceWatcher::SetStartFailure(QStringLiteral("udev is not available"));
        {
            MainWindow dlg;
            QCOMPARE(dlg.ComList()->currentText(), QStringLiteral("Simulated bridge"));
        }
        DeviceWatcher::SetStartFailure(QString());
        // Installs the collecting hook again, so that later tests find their messages in
        // m_messages.
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first, QStringLiteral("Can't register device notification: udev is not available"));
        QCOMPARE(shown.first().second, QMessageBox::Warning);
    }

    void connectAndDisconnect()
    {
        MainWindow dlg;
        dlg.show();
        // The same button connects and disconnects, so WaitConnected() has to succeed before the
        // second click; otherwise that click could land while the first request is still under
        // way.
        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        QVERIFY(WaitConnected(dlg, true));
        QVERIFY(!dlg.ComList()->isEnabled());
        QVERIFY(!dlg.BitRateList()->isEnabled());
        QVERIFY(!dlg.ModeList()->isEnabled());
        // Traffic from the simulated nodes may already follow the status row.
        QCOMPARE(QString::fromStdString(dlg.Trace()->Log().Cell(0, TraceLog::kColData)),
                 QStringLiteral("Connected to KestrelBus,FW0102"));

        QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
        QVERIFY(WaitConnected(dlg, false));
        QVERIFY(dlg.ComList()->isEnabled());
        // After the disconnect the last row is the right one to read, whereas the connect check
        // reads row 0 because traffic may already have been added behind it.
        QCOMPARE(LastData(dlg.Trace()), QStringLiteral("Disconnected"));
        QVERIFY(m_messages.isEmpty());
    }

    void busyChangeAddsNoStatusRow()
    {
        MainWindow dlg;
        const size_t before = dlg.Trace()->Log().RowCount();
        // The handler is called directly with the same default LinkState twice, and the second
        // argument makes the difference: with true the count stays at before, with false one
        // "Disconnected" row is added.
        dlg.OnMachineState(LinkState{}, true);
        QCOMPARE(dlg.Trace()->Log().RowCount(), before);
        dlg.OnMachineState(LinkState{}, false);
        QCOMPARE(dlg.Trace()->Log().RowCount(), before + 1);
        QCOMPARE(LastData(dlg.Trace()), QStringLiteral("Disconnected"));
    }

    void connectWithoutPortShowsMessage()
    {
        MainWindow dlg;
        // Index -1 leaves the combo box without a current item, even though it still has entries.
        // LinkChoice() must then report an empty port, which is the case OnConnect() answers with
        // a message.
        dlg.ComList()->setCurrentIndex(-1);
        QVERIFY(dlg.LinkChoice().port.empty());
        dlg.OnConnect();
        QCOMPARE(m_messages, QStringList{QStringLiteral("No Serial Port Selected")});
    }

    void failedConnectSaysWhyAndKeepsTheDisconnectedRow()
    {
        auto fake = std::make_shared<FakeBridgeBackend>();
        // Makes OpenCom return 0 with kErrPermission. The fake is installed before the window
        // exists, so the window's connect attempt meets it.
        fake->ScriptResult("OpenCom", 0, kErrPermission);
        SetBridgeBackend(fake);
        {
            // The inner block destroys the window before the fake backend is taken away below.
            MainWindow dlg;
            dlg.show();
            QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
            // The message is tested first, so LastData() is not evaluated until it has arrived.
            // Waiting for both avoids depending on how far apart the message and the row come.
            QVERIFY(QTest::qWaitFor(
                [&] { return !m_messages.isEmpty() && LastData(dlg.Trace()) == QStringLiteral("Disconnected"); },
                10000));
            QCOMPARE(m_messages, QStringList{QStringLiteral(
                                     "Cannot connect to Simulated bridge: permission denied. Join the dialout group "
                                     "(sudo usermod -aG dialout \"$USER\"), then log out and in again.")});
            QCOMPARE(LastData(dlg.Trace()), QStringLiteral("Disconnected"));
            QCOMPARE(dlg.ConnectButton()->text(), QStringLiteral("Connect"));
        }
        SetBridgeBackend(nullptr);
    }

    void closingTheWindowClosesTheChannel()
    {
        auto fake = std::make_shared<FakeBridgeBackend>();
        SetBridgeBackend(fake);
        {
            MainWindow dlg;
            dlg.show();
            QTest::mouseClick(dlg.ConnectButton(), Qt::LeftButton);
            QVERIFY(WaitConnected(dlg, true));
            // Drops the calls recorded while connecting, so that the comparison below sees just
            // what closing the window caused.
            fake->ClearCalls();
            // The recorded calls are checked straight after this with no wait, so the channel has
            // to be closed by the time close() returns. The window is still alive at that point,
            // which means its destructor cannot be what closes the channel.
            dlg.close();
            // A channel left open would keep the bridge sending at a line nobody reads.
            QCOMPARE(fake->Calls(), std::vector<std::string>{"CloseCanDevice()"});
        }
        SetBridgeBackend(nullptr);
    }

    void pageSelection()
    {
        MainWindow dlg;
        dlg.show();
        QVERIFY(dlg.Page(0)->isVisible());
        QVERIFY(!dlg.PageButton(1)->isVisible());
        // Clicking the button of the page already on display still emits clicked, but must leave
        // the page index at 0.
        QSignalSpy clicked(dlg.PageButton(0), &QAbstractButton::clicked);
        QTest::mouseClick(dlg.PageButton(0), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(dlg.PageIndex(), 0);
        QTest::mouseClick(dlg.PageButton(2), Qt::LeftButton);
        QCOMPARE(dlg.PageIndex(), 2);
        QVERIFY(dlg.Page(2)->isVisible());
        QVERIFY(!dlg.Page(0)->isVisible());
        QTest::mouseClick(dlg.PageButton(0), Qt::LeftButton);
        QVERIFY(dlg.Page(0)->isVisible());
        // Goes back and forth between the two reachable pages, ending on 2, to show that switching
        // does not bring up page 1 on the way.
        for (int i : {0, 2, 0, 2})
            QTest::mouseClick(dlg.PageButton(i), Qt::LeftButton);
        QVERIFY2(!dlg.Page(1)->isVisible(), "the User Command page is never shown");
        QVERIFY(dlg.Page(1)->geometry() == dlg.Page(0)->geometry());
    }

    void rowColoursAlternateAndRestartAfterClear()
    {
        MainWindow dlg;
        TracePage* page = dlg.Trace();
        // A record is t, three id digits, a length digit and the data, ended by a carriage return.
        // So t1230 is id 123 with no data, and this text makes three rows.
        page->AppendTraceText(L"t1230\rt4560\rt7890\r");
        // The colours are read through the model, so it must first catch up with the text just
        // appended.
        page->Model()->Sync();
        // A row without a record gives an invalid QColor, which equals none of the expected
        // colours and so fails the comparison. Black is passed to ResolveColor() for the same
        // reason: no check here expects it.
        auto bk = [&](int row) {
            TraceListView::ItemData record;
            if (!TraceListView::RowRecord(page->Model()->index(row, 0), record))
                return QColor();
            return TraceListView::ResolveColor(record.bkColor, QColor(Qt::black));
        };
        QCOMPARE(bk(0), QColor(209, 240, 213));
        QCOMPARE(bk(1), QColor(255, 255, 255));
        QCOMPARE(bk(2), QColor(209, 240, 213));
        page->ClearTrace();
        QCOMPARE(page->Model()->rowCount(), 0);
        // Three rows ended on green, so a count carried on across the clear would paint this one
        // white. Green proves that the alternation starts again.
        page->AppendTraceText(L"t1230\r");
        page->Model()->Sync();
        QCOMPARE(bk(0), QColor(209, 240, 213));
    }

    void saveWritesTheExactFile()
    {
        MainWindow dlg;
        TracePage* page = dlg.Trace();
        // The stamp applies to the text appended after it, so each StampTraceRow() call must come
        // before its record. The second argument 1 comes out as IN in the file.
        page->StampTraceRow(5, 1);
        page->AppendTraceText(L"t1232AABB\r");
        page->StampTraceRow(12345, 1);
        page->AppendTraceText(L"T123456781FF\r");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.txt"));
        // Stands in for the file dialog. The file lies in the temporary directory, which is
        // deleted when dir goes out of scope.
        page->m_saveFileChooser = [&] { return path; };
        page->SaveTrace();
        // Binary mode keeps the platform from converting line ends, since the comparison is exact
        // down to the carriage returns.
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // The time is padded to 5 characters and the id to 8, with tabs between the columns and a
        // carriage return after each row. t1232AABB gives id 123, length 2 and AABB; the capital T
        // record has eight id digits, giving 12345678, length 1 and FF.
        QCOMPARE(QString::fromStdString(ss.str()),
                 QStringLiteral("5    \tIN\t123     \t2\tAABB\r12345\tIN\t12345678\t1\tFF\r"));
        QVERIFY(m_messages.isEmpty());

        page->m_saveFileChooser = [] { return QString(); };
        page->SaveTrace(); // Cancel writes nothing and says nothing
        QVERIFY(m_messages.isEmpty());
    }

    void saveFailureIsReported()
    {
        MainWindow dlg;
        const QString path = QStringLiteral("/nonexistent-dir/trace.txt");
        // The parent directory is missing, so opening the file fails. The caller gets false, and
        // the user gets one message with both the path and the system's reason.
        QVERIFY(!dlg.Trace()->SaveTraceTo(path));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].contains(path));
        QVERIFY(m_messages[0].contains(QStringLiteral("No such file or directory")));
    }

    void everyControlHasAnAccessibleName()
    {
        MainWindow dlg;
        dlg.show();
        QStringList unnamed;
        // findChildren() searches the whole tree, so controls on hidden pages are checked as well.
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                                 qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<PageBase*>(w);
            // Parts of composite controls (a combo box's own line edit or list) are named by their owner.
            QWidget* parent = w->parentWidget();
            // The grandparent counts too, because widgets inside an item view are children of its
            // viewport and not of the view itself. The parent pointer is tested before it is
            // followed, as a widget may have none.
            if (!control || qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractItemView*>(parent) ||
                (parent && qobject_cast<QAbstractItemView*>(parent->parentWidget())))
                continue;
            if (w->accessibleName().isEmpty())
                unnamed << QString::fromLatin1(w->metaObject()->className()) + "/" + w->objectName();
        }
        // Names are collected first and reported together, so one run lists the class and object
        // name of all offenders.
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        QCOMPARE(dlg.Trace()->List()->accessibleName(), QStringLiteral("Trace"));
        QCOMPARE(dlg.ComList()->accessibleName(), QStringLiteral("COM"));
    }

    void comListFollowsTheBridgesArrivalAndRemoval()
    {
        struct Ports : IPortSource
        {
            // Points at the test's own vector, so changing that vector changes what the next
            // Enumerate() returns.
            std::vector<std::wstring>* names;
            std::optional<std::vector<std::wstring>> Enumerate() override { return *names; }
        };
        std::vector<std::wstring> present{L"COM3", L"COM10", L"COM2"};
        SetPortSourceFactory([&] {
            auto source = std::make_unique<Ports>();
            source->names = &present;
            return source;
        });
        MainWindow dlg;
        auto items = [&] { return ComItems(dlg); };
        // The order is by text and not by number: "COM10" comes before "COM2" because 1 sorts
        // before 2.
        QCOMPARE(items(), (QStringList{"COM10", "COM2", "COM3"}));
        QCOMPARE(dlg.ComList()->currentText(), QStringLiteral("COM10"));
        dlg.ComList()->setCurrentIndex(2);
        QCOMPARE(dlg.LinkChoice().port, std::wstring(L"COM3"));

        present = {L"COM1", L"COM3"};
        // The ports have already changed, but this event carries another vendor and product id, so
        // the list must stay at its three old entries.
        dlg.OnDeviceChanged(QStringLiteral("/devices/usb1#VID_0403&PID_6001"), true);
        QCOMPARE(items().size(), 3); // another device's event changes nothing
        // The ids are given in lower case here and must match all the same. COM3 then moves from
        // index 2 to index 1, so the selection has to be kept by name and not by position.
        dlg.OnDeviceChanged(QStringLiteral("/devices/usb1/1-1#vid_7a3e&pid_5172"), true);
        QCOMPARE(items(), (QStringList{"COM1", "COM3"}));
        QCOMPARE(dlg.ComList()->currentText(), QStringLiteral("COM3")); // the selection stays

        present = {L"COM1"};
        dlg.OnDeviceChanged(QStringLiteral("USB#VID_17A3E&PID_5172"), false);
        QCOMPARE(dlg.LinkChoice().port, std::wstring(L"COM1")); // a vanished port gives way to the first
        present.clear();
        dlg.OnDeviceChanged(QStringLiteral("USB#VID_7A3E&PID_5172"), false);
        // With no ports left there is nothing to select, and the link choice must have an empty
        // port instead of the last known name.
        QVERIFY(dlg.LinkChoice().port.empty());
        QCOMPARE(dlg.ConnectButton()->text(), QStringLiteral("Connect"));
        // The factory refers to a local variable, so it is removed before that variable goes out
        // of scope.
        SetPortSourceFactory(nullptr);
    }

    void comListShowsCanInterfacesAfterThePortsAndFollowsThem()
    {
        struct Ports : IPortSource
        {
            std::vector<std::wstring>* interfaces;
            std::optional<std::vector<std::wstring>> Enumerate() override
            {
                // Given in unsorted order: the list shows /dev/ttyACM0 first, because a slash
                // sorts before a capital S. The CAN interfaces are sorted among themselves and
                // follow the ports.
                return std::vector<std::wstring>{L"Simulated bridge", L"/dev/ttyACM0"};
            }
            std::vector<std::wstring> EnumerateCanInterfaces() override { return *interfaces; }
        };
        std::vector<std::wstring> interfaces{L"virtualcan:can0", L"socketcan:can0"};
        SetPortSourceFactory([&] {
            auto source = std::make_unique<Ports>();
            source->interfaces = &interfaces;
            return source;
        });
        MainWindow dlg;
        auto items = [&] { return ComItems(dlg); };
        QCOMPARE(items(), (QStringList{"/dev/ttyACM0", "Simulated bridge", "socketcan:can0", "virtualcan:can0"}));
        dlg.ComList()->setCurrentIndex(2);
        QCOMPARE(dlg.LinkChoice().port, std::wstring(L"socketcan:can0"));

        // A CAN interface coming or going is a network device event; the selection follows the rules
        // of the ports.
        interfaces = {L"socketcan:can0", L"socketcan:can1", L"virtualcan:can0"};
        // A network device path has no vendor or product id, yet it must refresh the list. Two
        // ports and three interfaces make the five entries.
        dlg.OnDeviceChanged(QStringLiteral("/devices/virtual/net/can1"), true);
        QCOMPARE(items().size(), 5);
        QCOMPARE(dlg.ComList()->currentText(), QStringLiteral("socketcan:can0"));
        interfaces = {L"virtualcan:can0"};
        // The selected socketcan:can0 is gone, so the choice falls back to the first entry of the
        // whole list, which is a port and not the remaining CAN interface.
        dlg.OnDeviceChanged(QStringLiteral("/devices/virtual/net/can0"), false);
        QCOMPARE(items(), (QStringList{"/dev/ttyACM0", "Simulated bridge", "virtualcan:can0"}));
        QCOMPARE(dlg.LinkChoice().port, std::wstring(L"/dev/ttyACM0"));
        SetPortSourceFactory(nullptr);
    }

    void statusTextFromTheLinkBecomesATraceRow()
    {
        MainWindow dlg;
        const size_t before = dlg.Trace()->Log().RowCount();
        ReceiveBatch status;
        status.AddStatus("socketcan:can0: bus off");
        BridgeDeliver(status); // on the window's own thread: handled at once

        const TraceLog& log = dlg.Trace()->Log();
        QCOMPARE(log.RowCount(), before + 1);
        // Rows count from 0, so the old row count is the index of the new row. Its type column is
        // empty, which sets a status row apart from a received frame.
        QCOMPARE(QString::fromStdString(log.Cell(before, TraceLog::kColData)),
                 QStringLiteral("socketcan:can0: bus off"));
        QVERIFY(log.Cell(before, TraceLog::kColType).empty());
    }

    void closingWhileStreamingAndLoopingEndsPromptly()
    {
        // Installed before the window is built. The backend name is ignored, so whichever one is
        // asked for gets a simulation with the high burst rate.
        SetSimulatedBackendFactory([](const std::string&) {
            SimConfig config;
            config.burstRate = 20000;
            return std::make_shared<SimBackend>(config);
        });
        // A deadlock must fail the test, not hang it.
        std::atomic<bool> finished{false};
        // Checks the flag every 100 ms up to 300 times, about 30 s from the thread's start. If the
        // main thread is stuck by then, _Exit ends the process without running destructors, which
        // could block as well.
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!finished) {
                std::fprintf(stderr, "closing the window did not end the event loop within the bound\n");
                std::_Exit(1);
            }
        });

        // Allocated on the heap because WA_DeleteOnClose makes closing delete it; a window on the
        // stack would be destroyed twice.
        auto* dlg = new MainWindow;
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->show();
        dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([dlg] { return dlg->Machine()->Connected(); }, 10000));
        SendSettings settings;
        // With -1 the send runs as a loop, so the machine is still busy when the window is closed.
        settings.sendTimes = -1;
        dlg->Machine()->PostSend(MakeSendJob(settings, L"t1230"));
        QVERIFY(QTest::qWaitFor([dlg] { return dlg->Machine()->Busy(); }, 10000));
        // Traffic and the loop both under way; on a loaded machine that takes longer than usual.
        QVERIFY(QTest::qWaitFor([&] { return dlg->Trace()->Log().RowCount() > 100; }, 20000));

        QElapsedTimer timer;
        timer.start();
        // The close is queued and runs inside loop.exec(), after destroyed has been connected to
        // quit. Closing directly could delete the window before the loop was there to be ended.
        QTimer::singleShot(0, dlg, &QWidget::close);
        QEventLoop loop;
        connect(dlg, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY2(timer.elapsed() < 5000, "the window closes promptly");
        // Set before join(), so that the watchdog leaves at its next look, within about 100 ms,
        // instead of running out its full time.
        finished = true;
        watchdog.join();
        SetSimulatedBackendFactory(nullptr);
    }
};

// QTEST_MAIN supplies main() and the QApplication that widgets need. The .moc include below is
// required because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

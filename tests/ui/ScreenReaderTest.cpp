// What a screen reader hears of the newer parts of the window, through Qt's accessibility interfaces
// and the events the accessibility bridge passes on: the drop-downs' current items as their values,
// the Replay dialog's status, progress and file, the window menu opening on its first item, the
// recording indicator, and the page buttons as the tabs of one tab list. The events are heard by an
// accessibility bridge plugin of the test's own, as the platform's screen reader bridge hears them.

// The listening bridge is a plugin linked into this program.
#define QT_STATICPLUGIN

#include "app/MainWindow.h"
#include "controls/ImageButton.h"
#include "controls/QtMessageBox.h"
#include "controls/RecordingIndicator.h"
#include "device/CaptureReplay.h"
#include "pages/trace/ReplayDialog.h"
#include "support/TracePageTestBase.h"

#include <QAccessible>
#include <QAccessibleBridgePlugin>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// One event as the accessibility bridge received it, with what the object said of itself then.
struct HeardEvent
{
    QAccessible::Event type;
    QObject* object;
    int child;
    QString name;
    QVariant value;
    QAccessible::State changed;
};

std::vector<HeardEvent>& Heard()
{
    static std::vector<HeardEvent> events;
    return events;
}

void Listen(QAccessibleEvent* event)
{
    HeardEvent heard{event->type(), event->object(), event->child(), {}, {}, {}};
    if (event->type() == QAccessible::NameChanged)
        if (QAccessibleInterface* iface = event->accessibleInterface())
            heard.name = iface->text(QAccessible::Name);
    if (event->type() == QAccessible::ValueChanged)
        heard.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    if (event->type() == QAccessible::StateChanged)
        heard.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    Heard().push_back(heard);
}

class ListeningBridge : public QAccessibleBridge
{
public:
    void setRootObject(QAccessibleInterface* /*object*/) override {}
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override { Listen(event); }
};

} // namespace

// Qt loads accessibility bridges as plugins; this one is linked in (Q_IMPORT_PLUGIN below).
class ListeningBridgePlugin : public QAccessibleBridgePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QAccessibleBridgeFactoryInterface" FILE "ScreenReaderTest.json")
public:
    QAccessibleBridge* create(const QString& /*key*/) override
    {
        // Qt keeps its bridges to the end of the process and never deletes them.
        auto* bridge = new ListeningBridge;
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(bridge);
#endif
        return bridge;
    }
};

Q_IMPORT_PLUGIN(ListeningBridgePlugin)

namespace {

QList<HeardEvent> HeardFor(QObject* object, QAccessible::Event type)
{
    QList<HeardEvent> found;
    for (const HeardEvent& event : Heard())
        if (event.object == object && event.type == type)
            found << event;
    return found;
}

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface");
    return iface;
}

} // namespace

class ScreenReaderTest : public TracePageTestBase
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

    // Frames `gap` seconds apart.
    static std::string Frames(int count, double gap)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "(%.6f) can0 %03X#%02X\n", i * gap, 0x100 + i, i & 0xFF);
            text += line;
        }
        return text;
    }

    QComboBox* List(ReplayDialog* replay, const QString& which) const
    {
        if (which == QLatin1String("Speed"))
            return replay->SpeedBox();
        return m_dlg->findChild<QComboBox*>(which);
    }

private slots:
    void initTestCase()
    {
        InstallHooks();
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        OpenWindow();
        Heard().clear();
    }
    void cleanup() { CloseWindow(); }

    // The closed list says its label as its name and its item as its value, in the Value text and
    // through the value interface; a new item is announced with its text, and a screen reader can
    // choose an item by its text.
    void dropDownsReportTheirItemAsTheirValue_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("current");
        QTest::newRow("COM") << "COM"
                             << "Simulated bridge";
        QTest::newRow("BitRate") << "BitRate"
                                 << "5K";
        QTest::newRow("Mode") << "Mode"
                              << "Normal";
        QTest::newRow("CMD") << "CMD"
                             << "t";
        QTest::newRow("Replay Speed") << "Speed"
                                      << "1x (original timing)";
    }

    void dropDownsReportTheirItemAsTheirValue()
    {
        QFETCH(QString, list);
        QFETCH(QString, current);
        ReplayDialog replay(nullptr, m_dlg.get());
        QComboBox* combo = List(&replay, list);
        QVERIFY(combo);
        QAccessibleInterface* iface = Accessible(combo);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Name), list);
        QCOMPARE(iface->text(QAccessible::Value), current);
        QAccessibleValueInterface* value = iface->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toString(), current);
        if (combo->count() < 2)
            return;

        // A screen reader chooses an item by its text; the change is announced with the new text.
        const QString last = combo->itemText(combo->count() - 1);
        Heard().clear();
        value->setCurrentValue(last);
        QCOMPARE(combo->currentText(), last);
        QCOMPARE(iface->text(QAccessible::Name), list);
        QCOMPARE(iface->text(QAccessible::Value), last);
        QList<HeardEvent> changes = HeardFor(combo, QAccessible::ValueChanged);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().value.toString(), last);

        // So is a change from the keyboard.
        Heard().clear();
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        QCOMPARE(iface->text(QAccessible::Value), combo->itemText(0));
        changes = HeardFor(combo, QAccessible::ValueChanged);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().value.toString(), combo->itemText(0));

        // An item the list does not have changes nothing.
        value->setCurrentValue(QStringLiteral("no such item"));
        QCOMPARE(combo->currentText(), combo->itemText(0));
    }

    // The status line is named by what it says and announces each change; the progress bar's value
    // is in the tree; the file field shows the name, the whole path in its tip and description, and
    // the replay reads the whole path.
    void replayStatusProgressAndFileReachTheTree_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("progress");
        QTest::newRow("done") << false << "Done: 50 frames sent" << 1000;
        QTest::newRow("stopped") << true << "Stopped: 1 frame sent" << -1;
    }

    void replayStatusProgressAndFileReachTheTree()
    {
        QFETCH(bool, stop);
        QFETCH(QString, status);
        QFETCH(int, progress);
        const QString path = Write(stop ? "slow.log" : "fifty.log", Frames(50, stop ? 1.0 : 0.0));
        Connect(QStringLiteral("LoopBack"));
        bool ran = false;
        m_page->m_replayDialogHook = [&](ReplayDialog& shown) {
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            QAccessibleInterface* statusIface = Accessible(shown.Status());
            QVERIFY(!statusIface->text(QAccessible::Name).isEmpty());

            shown.m_fileChooser = [&] { return path; };
            QTest::mouseClick(shown.BrowseButton(), Qt::LeftButton);
            const QString name = QFileInfo(path).fileName();
            QCOMPARE(shown.FileField()->text(), name);
            QCOMPARE(shown.FileField()->toolTip(), path);
            QCOMPARE(Accessible(shown.FileField())->text(QAccessible::Description), path);
            QCOMPARE(Accessible(shown.FileField())->text(QAccessible::Name), QStringLiteral("Capture file"));
            QCOMPARE(shown.FilePath(), path);
            shown.SpeedBox()->setCurrentIndex(
                shown.SpeedBox()->findText(stop ? "1x (original timing)" : "As fast as possible"));
            Heard().clear();
            QVERIFY(shown.StartReplay());
            if (stop) {
                QVERIFY(QTest::qWaitFor([&] { return shown.Job()->m_sent.load() >= 1; }, 5000));
                QTest::mouseClick(shown.StopButton(), Qt::LeftButton);
            }
            QVERIFY(QTest::qWaitFor([&] { return shown.StartButton()->isEnabled(); }, 20000));
            QCOMPARE(shown.Status()->text(), status);
            QCOMPARE(statusIface->text(QAccessible::Name), status);
            const QList<HeardEvent> named = HeardFor(shown.Status(), QAccessible::NameChanged);
            QVERIFY(!named.isEmpty());
            QCOMPARE(named.first().name, QStringLiteral("Replaying..."));
            QCOMPARE(named.last().name, status);
            // Each change is announced once.
            for (qsizetype i = 1; i < named.size(); ++i)
                QVERIFY2(named.at(i).name != named.at(i - 1).name, qPrintable(named.at(i).name));

            QAccessibleInterface* bar = Accessible(shown.Progress());
            QVERIFY(bar->valueInterface());
            QCOMPARE(bar->valueInterface()->currentValue().toInt(), shown.Progress()->value());
            if (progress >= 0) {
                QCOMPARE(shown.Progress()->value(), progress);
                const QList<HeardEvent> values = HeardFor(shown.Progress(), QAccessible::ValueChanged);
                QVERIFY(!values.isEmpty());
                QCOMPARE(values.last().value.toInt(), progress);
            }
            ran = true;
        };
        m_page->OnReplay();
        QVERIFY(ran);
    }

    // Editing the file field edits the whole path; leaving it shows the name again; what is typed is
    // what is replayed.
    void fileFieldEditsTheWholePath()
    {
        const QString path = Write("typed.log", Frames(3, 0.0));
        ReplayDialog replay(nullptr, m_dlg.get());
        replay.show();
        QVERIFY(QTest::qWaitForWindowActive(&replay));
        replay.SetFilePath(m_dir.filePath(QStringLiteral("other.log")));
        QCOMPARE(replay.FileField()->text(), QStringLiteral("other.log"));
        // The user comes to the field (the focus it had as the dialog opened was not theirs).
        replay.SpeedBox()->setFocus();
        QTRY_VERIFY(replay.SpeedBox()->hasFocus());
        QCOMPARE(replay.FileField()->text(), QStringLiteral("other.log"));
        replay.FileField()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(replay.FileField()->hasFocus());
        QCOMPARE(replay.FileField()->text(), m_dir.filePath(QStringLiteral("other.log")));
        replay.FileField()->selectAll();
        QTest::keyClicks(replay.FileField(), path);
        QCOMPARE(replay.FilePath(), path);
        replay.SpeedBox()->setFocus();
        QTRY_COMPARE(replay.FileField()->text(), QStringLiteral("typed.log"));
        QCOMPARE(replay.FilePath(), path);
        QCOMPARE(replay.FileField()->toolTip(), path);
    }

    // Alt+Space opens the window menu on its first item that can be chosen, with the focus in the
    // menu and a focus event for that item; the arrow keys go on from it.
    void windowMenuOpensOnItsFirstItem_data()
    {
        QTest::addColumn<bool>("moveEnabled");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("all items") << true << "&Move"
                                   << "Mi&nimize";
        QTest::newRow("Move disabled") << false << "Mi&nimize"
                                       << "&Close";
    }

    void windowMenuOpensOnItsFirstItem()
    {
        QFETCH(bool, moveEnabled);
        QFETCH(QString, first);
        QFETCH(QString, second);
        m_dlg->MoveAction()->setEnabled(moveEnabled);
        QMenu* menu = m_dlg->CaptionMenu();
        QTest::keyClick(m_dlg.get(), Qt::Key_Space, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), first);
        QVERIFY(menu->hasFocus());
        const int index = static_cast<int>(menu->actions().indexOf(menu->activeAction()));
        QVERIFY(Accessible(menu)->child(index)->state().focused);
        const QList<HeardEvent> focus = HeardFor(menu, QAccessible::Focus);
        QCOMPARE(focus.size(), 1);
        QCOMPARE(focus.first().child, index);

        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction()->text(), second);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }

    // While recording, the window shows a red dot before "Recording to <file>" and says the whole
    // path by name; a recording that fails is told with the warning icon.
    void recordingIndicatorIsSeenAndHeard()
    {
        auto* indicator = m_dlg->findChild<RecordingIndicator*>(QStringLiteral("RecordingLabel"));
        QVERIFY(indicator);
        QVERIFY(!indicator->isVisible());
        const QString path = m_dir.filePath(QStringLiteral("a-rather-long-recording-file-name-for-the-window.log"));
        QVERIFY(m_page->StartRecording(path));
        QVERIFY(indicator->isVisible());
        QAccessibleInterface* iface = Accessible(indicator);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Recording to %1").arg(path));
        QVERIFY(indicator->text().startsWith(QStringLiteral("Recording to")));
        const QRect dot = indicator->DotRect();
        QVERIFY(!dot.isEmpty());
        // Left of the text, inside the indicator, not over the text.
        const int textLeft =
            indicator->contentsRect().right() + 1 - indicator->fontMetrics().horizontalAdvance(indicator->text());
        QVERIFY2(dot.right() < textLeft, qPrintable(QStringLiteral("%1 %2").arg(dot.right()).arg(textLeft)));
        QVERIFY(indicator->rect().contains(dot));
        const QImage image = indicator->grab().toImage();
        const QColor centre = image.pixelColor(dot.center() * image.devicePixelRatio());
        QCOMPARE(centre.rgb(), RecordingIndicator::kDotColour.rgb());
        m_page->StopRecording();
        QVERIFY(!indicator->isVisible());
        QVERIFY(m_messages.isEmpty());
    }

    void aFailedRecordingIsAWarning_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("cannot open") << "no-such-dir/x.log"
                                     << "The trace could not be recorded: ";
        QTest::newRow("cannot write") << "/dev/full"
                                      << "The recording stopped, the file could not be written: ";
    }

    void aFailedRecordingIsAWarning()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QString path = file;
        if (file == QLatin1String("/dev/full")) {
            if (!QFileInfo(file).isWritable())
                QSKIP("no /dev/full here");
            path = m_dir.filePath(QStringLiteral("full.txt"));
            QVERIFY(QFile::link(file, path));
            m_page->AppendTraceText(L"t1232AABB\r");
        }
        QList<QPair<QString, QMessageBox::Icon>> shown;
        SetMessageBoxIconHook([&shown](const QString& message, QMessageBox::Icon icon) {
            shown.append({message, icon});
        });
        if (!path.startsWith(QLatin1Char('/')))
            path = m_dir.filePath(path);
        m_page->StartRecording(path);
        QVERIFY(QTest::qWaitFor([&] { return !m_page->IsRecording(); }, 10000));
        InstallHooks();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().first.startsWith(text), qPrintable(shown.first().first));
        QCOMPARE(shown.first().second, QMessageBox::Warning);
    }

    // The page buttons are the tabs of one tab list: the shown page's tab selected (not a ticked
    // check box), pressed by a click, Space, Enter, the arrow keys or a screen reader's Press.
    void pageButtonsAreTabsOfOneList()
    {
        QAccessibleInterface* list = Accessible(m_dlg->PageButton(0))->parent();
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::PageTabList);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Pages"));
        QVERIFY(Accessible(m_dlg.get())->indexOfChild(list) >= 0);
        const QList<int> shownTabs{0, 2, 3}; // the User Command button stays hidden
        for (int i = 0; i < MainWindow::kPageCount; ++i) {
            QAccessibleInterface* tab = Accessible(m_dlg->PageButton(i));
            QCOMPARE(tab->role(), QAccessible::PageTab);
            QCOMPARE(tab->text(QAccessible::Name), QString::fromLatin1(MainWindow::kPageNames[static_cast<size_t>(i)]));
            QCOMPARE(tab->parent()->object(), list->object());
            QVERIFY(list->indexOfChild(tab) >= 0);
            QCOMPARE(tab->state().invisible, !shownTabs.contains(i));
        }
        const auto selected = [&] {
            QList<int> tabs;
            for (int i : shownTabs) {
                const QAccessible::State state = Accessible(m_dlg->PageButton(i))->state();
                if (state.checkable || state.checked)
                    return QList<int>{-1};
                if (state.selected)
                    tabs << i;
            }
            return tabs;
        };
        QCOMPARE(selected(), QList<int>{0});

        Heard().clear();
        QAccessibleActionInterface* press = Accessible(m_dlg->PageButton(2))->actionInterface();
        QVERIFY(press);
        QVERIFY(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(!press->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        press->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(m_dlg->PageIndex(), 2);
        QVERIFY(m_dlg->Page(2)->isVisible());
        QCOMPARE(selected(), QList<int>{2});
        // Both tabs whose selection changed say so.
        for (int i : {0, 2}) {
            bool heard = false;
            for (const HeardEvent& event : HeardFor(m_dlg->PageButton(i), QAccessible::StateChanged))
                heard = heard || event.changed.selected;
            QVERIFY2(heard, qPrintable(QString::number(i)));
        }

        // The keyboard: focus from accessibility, then Enter, Space and the arrows.
        Accessible(m_dlg->PageButton(0))->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QTRY_VERIFY(m_dlg->PageButton(0)->hasFocus());
        QTest::keyClick(m_dlg->PageButton(0), Qt::Key_Return);
        QCOMPARE(m_dlg->PageIndex(), 0);
        QTest::keyClick(m_dlg->PageButton(0), Qt::Key_Right);
        QCOMPARE(m_dlg->PageIndex(), 2);
        QVERIFY(m_dlg->PageButton(2)->hasFocus());
        QTest::keyClick(m_dlg->PageButton(2), Qt::Key_Right);
        QCOMPARE(m_dlg->PageIndex(), 3);
        QTest::keyClick(m_dlg->PageButton(3), Qt::Key_Right); // the last tab stays
        QCOMPARE(m_dlg->PageIndex(), 3);
        QTest::keyClick(m_dlg->PageButton(3), Qt::Key_Left);
        QTest::keyClick(m_dlg->PageButton(2), Qt::Key_Left); // past the hidden tab
        QCOMPARE(m_dlg->PageIndex(), 0);
        m_dlg->PageButton(3)->setFocus();
        QTest::keyClick(m_dlg->PageButton(3), Qt::Key_Space);
        QCOMPARE(m_dlg->PageIndex(), 3);
        QCOMPARE(selected(), QList<int>{3});
        QTest::mouseClick(m_dlg->PageButton(0), Qt::LeftButton);
        QCOMPARE(selected(), QList<int>{0});
    }
};

QTEST_MAIN(ScreenReaderTest)
#include "ScreenReaderTest.moc"

// The window as screen readers and UI automation reach it, through Qt's accessibility interfaces:
// drop-down lists named after their labels, check boxes whose Toggle action does what a click does,
// the trace's context menu named and pressable, and page tabs that say which page is shown.

#include "app/MainWindow.h"
#include "controls/ImageButton.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/TraceListView.h"
#include "device/BridgeLibrary.h"
#include "pages/filter/FilterPage.h"
#include "pages/trace/TracePage.h"
#include "pages/usercmd/UserCommandPage.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <memory>

namespace {

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface");
    return iface;
}

// The child of `parent` named `name`, or null.
QAccessibleInterface* ChildNamed(QAccessibleInterface* parent, const QString& name)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface* child = parent->child(i); child && child->text(QAccessible::Name) == name)
            return child;
    return nullptr;
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_batchPath;

    std::unique_ptr<MainWindow> OpenWindow()
    {
        SetBridgeBackend(nullptr);
        auto dlg = std::make_unique<MainWindow>();
        dlg->Trace()->m_openFileChooser = [this] { return m_batchPath; };
        dlg->show();
        if (!QTest::qWaitForWindowActive(dlg.get()))
            qWarning("window not active");
        return dlg;
    }

    static void CloseWindow(std::unique_ptr<MainWindow>& dlg)
    {
        dlg->StopThreads();
        dlg.reset();
        ShutdownBridge();
    }

    // A box of the table and the page that holds it.
    static QCheckBox* Box(MainWindow& dlg, const QString& which, int* page)
    {
        TracePage* trace = dlg.Trace();
        const QList<std::tuple<QString, int, QCheckBox*>> boxes{
            {"trace Ext", 0, trace->ExtBox()},
            {"trace RTR", 0, trace->RtrBox()},
            {"trace ID++", 0, trace->IdIncBox()},
            {"trace Data++", 0, trace->DataIncBox()},
            {"trace Batch command", 0, trace->BatchBox()},
            {"user command Auto Repeat Send All", 1, dlg.UserCommands()->AutoRepeatBox()},
            {"filter Enable Mask Filter", 2, dlg.Filter()->EnableMaskFilterBox()},
            {"filter Ext", 2, dlg.Filter()->ExtBox()},
        };
        for (const auto& [name, index, box] : boxes) {
            if (name == which) {
                *page = index;
                return box;
            }
        }
        return nullptr;
    }

    // What the pages show and publish, beyond any one box's tick.
    static QStringList Snapshot(MainWindow& dlg)
    {
        QStringList lines;
        TracePage* trace = dlg.Trace();
        QStringList letters;
        for (int i = 0; i < trace->CommandList()->count(); ++i)
            letters << trace->CommandList()->itemText(i);
        lines << letters.join(',') << trace->CommandList()->currentText() << trace->SampleData()->text()
              << QString::fromStdWString(trace->IdField().Edit()->Engine().Mask()) << trace->StartByteField().Text()
              << trace->ByteLengthField().Text() << trace->BatchPath()->text();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 trace->IdField().Edit(), trace->BytesField().Edit(), trace->StartByteField().Edit(),
                 trace->ByteLengthField().Edit(), trace->ReviewButton(), trace->AutoRepeatBox(), trace->CommandList()})
            lines << QStringLiteral("%1 %2").arg(w->accessibleName(), w->isEnabled() ? "on" : "off");
        for (QCheckBox* box : {trace->ExtBox(), trace->RtrBox(), trace->IdIncBox(), trace->DataIncBox(),
                               trace->BatchBox(), trace->AutoRepeatBox(), dlg.UserCommands()->AutoRepeatBox(),
                               dlg.Filter()->EnableMaskFilterBox(), dlg.Filter()->ExtBox()})
            lines << QStringLiteral("%1 %2").arg(box->text(), box->isChecked() ? "ticked" : "clear");
        FilterPage* filter = dlg.Filter();
        for (MaskedField* field : {&filter->MaskField(), &filter->CodeField()})
            lines << QString::fromStdWString(field->Edit()->Engine().Mask()) << field->Text() << field->TipText()
                  << (field->Edit()->isEnabled() ? "on" : "off");
        lines << QStringLiteral("mask filter %1").arg(filter->Settings().maskFilter ? 1 : 0)
              << QStringLiteral("table repeat %1").arg(dlg.UserCommands()->RepeatRuns() ? 1 : 0)
              << QStringLiteral("mask %1").arg(QString::fromStdWString(filter->Settings().mask));
        return lines;
    }

    // Ticks or clears the box one way and returns what the window then shows.
    QStringList Change(const QString& which, const QString& way, QStringList* before = nullptr)
    {
        auto dlg = OpenWindow();
        int page = 0;
        QCheckBox* box = Box(*dlg, which, &page);
        if (!box)
            qFatal("unknown box");
        dlg->SelectPage(page);
        if (before)
            *before = Snapshot(*dlg);
        const bool ticked = box->isChecked();
        if (way == QLatin1String("click")) {
            QTest::mouseClick(box, Qt::LeftButton);
        } else if (way == QLatin1String("Space")) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        } else {
            QAccessibleActionInterface* actions = Accessible(box)->actionInterface();
            if (actions && actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
                actions->doAction(QAccessibleActionInterface::toggleAction());
        }
        QCoreApplication::processEvents();
        QStringList after = Snapshot(*dlg);
        if (box->isChecked() == ticked)
            after << QStringLiteral("%1 by %2: the tick did not change").arg(which, way);
        CloseWindow(dlg);
        return after;
    }

private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([](const QString&) {});
        QVERIFY(m_dir.isValid());
        m_batchPath = m_dir.filePath(QStringLiteral("batch.txt"));
        std::ofstream(m_batchPath.toStdString(), std::ios::binary) << "t1232AABB\r\nv\r\n";
    }

    void cleanupTestCase() { SetMessageBoxHook({}); }

    // Every drop-down of the window is named after its label (linked to it), not after its current
    // item, keeps that name when the item changes, and can be given the focus.
    void dropDownsAreNamedAfterTheirLabels()
    {
        auto dlg = OpenWindow();
        const QList<QComboBox*> lists = dlg->findChildren<QComboBox*>();
        QStringList names;
        for (QComboBox* list : lists) {
            QAccessibleInterface* iface = Accessible(list);
            const QString name = iface->text(QAccessible::Name);
            names << name;
            QCOMPARE(iface->role(), QAccessible::ComboBox);
            QCOMPARE(name, list->accessibleName());
            QCOMPARE(iface->text(QAccessible::Value), list->currentText());

            QStringList labels;
            for (const auto& [related, relation] : iface->relations(QAccessible::Label))
                labels << related->text(QAccessible::Name);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(QString(labels.first()).remove(QLatin1Char(':')), name);

            if (list->count() > 1) {
                list->setCurrentIndex(list->count() - 1);
                QCOMPARE(iface->text(QAccessible::Name), name);
                QCOMPARE(iface->text(QAccessible::Value), list->currentText());
            }
            QAccessibleActionInterface* actions = iface->actionInterface();
            QVERIFY(actions);
            QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
            if (list->isEnabled() && list->isVisible()) {
                QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
                actions->doAction(QAccessibleActionInterface::setFocusAction());
                QTRY_VERIFY(list->hasFocus());
            }
        }
        names.sort();
        QCOMPARE(names, (QStringList{"BitRate", "CMD", "COM", "Data BitRate", "Mode", "Sort by"}));
        CloseWindow(dlg);
    }

    // A click, the Space key and a screen reader's Toggle do the same to the window, whichever box.
    void toggleActsLikeAClick_data()
    {
        QTest::addColumn<QString>("box");
        for (const char* box : {"trace Ext", "trace RTR", "trace ID++", "trace Data++", "trace Batch command",
                                "user command Auto Repeat Send All", "filter Enable Mask Filter", "filter Ext"})
            QTest::newRow(box) << QString::fromLatin1(box);
    }

    void toggleActsLikeAClick()
    {
        QFETCH(QString, box);
        QStringList before;
        const QStringList clicked = Change(box, QStringLiteral("click"), &before);
        QVERIFY(clicked != before);
        QCOMPARE(Change(box, QStringLiteral("Toggle")), clicked);
        QCOMPARE(Change(box, QStringLiteral("Space")), clicked);
    }

    // The example the users met: Ext ticked through accessibility offers T, not t.
    void extToggledThroughAccessibilityOffersExtendedFrames()
    {
        auto dlg = OpenWindow();
        TracePage* trace = dlg->Trace();
        Accessible(trace->ExtBox())->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(trace->ExtBox()->isChecked());
        QCOMPARE(trace->CommandList()->currentText(), QStringLiteral("T"));
        QCOMPARE(trace->IdField().Edit()->Engine().Mask(), std::wstring(L"HHHHHHHH"));
        CloseWindow(dlg);
    }

    // The trace's menu is named "Trace", and its Clear pressed by a screen reader clears the trace.
    void traceMenuClearPressedThroughAccessibility()
    {
        auto dlg = OpenWindow();
        TracePage* trace = dlg->Trace();
        trace->AppendTraceText(L"t1232AABB\rt4560\r");
        QVERIFY(trace->Log().RowCount() >= 2);

        QString menuName;
        QString submenuName;
        bool pressed = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || pressed)
                return;
            QAccessibleInterface* iface = Accessible(menu);
            menuName = iface->text(QAccessible::Name);
            if (QAccessibleInterface* exportItem = ChildNamed(iface, QStringLiteral("Export")))
                if (QAction* action = menu->actions().value(iface->indexOfChild(exportItem)); action && action->menu())
                    submenuName = Accessible(action->menu())->text(QAccessible::Name);
            QAccessibleInterface* clear = ChildNamed(iface, QStringLiteral("Clear"));
            if (!clear || !clear->actionInterface())
                return;
            pressed = true;
            clear->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        });
        poll.start();
        // A menu nobody presses is closed after a while, so a failure does not hang the test.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        guard.start(10000);
        // The menu key's menu; it runs until an item is chosen.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), trace->List()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(trace->List(), &event);
        poll.stop();
        guard.stop();

        QVERIFY(pressed);
        QCOMPARE(menuName, QStringLiteral("Trace"));
        QCOMPARE(submenuName, QStringLiteral("Export"));
        QCOMPARE(trace->Log().RowCount(), size_t(0));
        QVERIFY(!QApplication::activePopupWidget());
        CloseWindow(dlg);
    }

    // The edits' own menus carry the edit's name.
    void editMenusAreNamed()
    {
        auto dlg = OpenWindow();
        TracePage* trace = dlg->Trace();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                                trace->IdField().Edit()->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(trace->IdField().Edit(), &event);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QCOMPARE(Accessible(QApplication::activePopupWidget())->text(QAccessible::Name), QStringLiteral("Id/Address"));
        QApplication::activePopupWidget()->close();

        emit trace->SampleData()->customContextMenuRequested(QPoint(3, 3));
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QCOMPARE(Accessible(QApplication::activePopupWidget())->text(QAccessible::Name), QStringLiteral("Sample Data"));
        QApplication::activePopupWidget()->close();
        CloseWindow(dlg);
    }

    // The page buttons are tabs, and the one of the page shown is the selected tab (never a ticked
    // check box), whichever way the page was chosen.
    void pageButtonsSayWhichPageIsShown()
    {
        auto dlg = OpenWindow();
        // Selected, as a tab is, not checked as a check box.
        auto selected = [&](int i) {
            const QAccessible::State state = Accessible(dlg->PageButton(i))->state();
            return state.selectable && state.selected && !state.checkable && !state.checked;
        };
        for (int i : {0, 2}) {
            QCOMPARE(Accessible(dlg->PageButton(i))->role(), QAccessible::PageTab);
            QVERIFY(Accessible(dlg->PageButton(i))->state().selectable);
        }
        QVERIFY(selected(0));
        QVERIFY(!selected(2));

        Accessible(dlg->PageButton(2))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(dlg->PageIndex(), 2);
        QVERIFY(dlg->Page(2)->isVisible());
        QVERIFY(selected(2));
        QVERIFY(!selected(0));

        // The shown page's tab stays selected when pressed again.
        QTest::mouseClick(dlg->PageButton(2), Qt::LeftButton);
        QVERIFY(selected(2));
        QCOMPARE(dlg->PageIndex(), 2);

        Accessible(dlg->PageButton(0))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(dlg->PageIndex(), 0);
        QVERIFY(selected(0));
        QVERIFY(!selected(2));

        dlg->SelectPage(2);
        QVERIFY(selected(2));
        QVERIFY(!selected(0));
        CloseWindow(dlg);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"

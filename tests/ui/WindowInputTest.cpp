// The main window's keyboard: Tab leaves the trace list.

#include "controls/CListCtrlEx.h"
#include "support/TracePageTestBase.h"

#include <QApplication>
#include <QtTest>

class WindowInputTest : public TracePageTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { InstallHooks(); }

    void init() { OpenWindow(); }

    void cleanup() { CloseWindow(); }

    void tabLeavesTheTraceList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers();
        QTest::newRow("Shift+Tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier);
    }

    void tabLeavesTheTraceList()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        // Rows to walk through, and a current cell, as after a click into the list.
        m_page->AppendTraceText(L"t1232AABB\rt1232AABB\rt1232AABB\r");
        CListCtrlEx* list = m_page->List();
        QTRY_VERIFY(list->model()->rowCount() >= 3);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key(key), modifiers);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY2(focused != list && !list->isAncestorOf(focused), qPrintable(focused->objectName()));
        QCOMPARE(list->currentIndex(), list->model()->index(0, 0));
    }
};

QTEST_MAIN(WindowInputTest)
#include "WindowInputTest.moc"

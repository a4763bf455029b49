// The main window's keyboard and mouse: Tab leaves the trace list, the wheel turns only a focused
// drop-down, the CMD list's item height, and an extended identifier shown whole in the trace.

#include "controls/TraceListView.h"
#include "support/TracePageTestBase.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QStyle>
#include <QWheelEvent>
#include <QtTest>

namespace {

// One notch of the wheel over the middle of `widget`, delivered as one from the window system is:
// the application decides who gets it, its focus policy included.
void TurnWheel(QWidget* widget, int delta)
{
    const QPointF pos = QRectF(widget->rect()).center();
    QWheelEvent wheel(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(widget, &wheel);
}

} // namespace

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
        TraceListView* list = m_page->List();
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

    void wheelTurnsOnlyAFocusedList_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"COM", "BitRate", "Mode", "CMD"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void wheelTurnsOnlyAFocusedList()
    {
        QFETCH(QString, name);
        auto* combo = m_dlg->findChild<QComboBox*>(name);
        QVERIFY(combo);
        QWidget* elsewhere = m_page->List();
        elsewhere->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), elsewhere);
        const int before = combo->currentIndex();
        // Towards an item that exists: down, unless the current item is the last.
        const int delta = before + 1 < combo->count() ? -120 : 120;
        TurnWheel(combo, delta);
        QCOMPARE(combo->currentIndex(), before);
        QCOMPARE(QApplication::focusWidget(), elsewhere);

        // Once the user works in the list, the wheel moves through its items.
        combo->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), combo);
        TurnWheel(combo, delta);
        QCOMPARE(combo->currentIndex(), combo->count() > 1 ? before - delta / 120 : before);
    }

    void commandItemsAreThirtyPixelsTall()
    {
        QComboBox* cmd = m_page->CommandList();
        QVERIFY(cmd->count() > 1);
        cmd->showPopup();
        QAbstractItemView* view = cmd->view();
        QTRY_VERIFY(view->isVisible());
        for (int row = 0; row < cmd->count(); ++row)
            QCOMPARE(view->visualRect(cmd->model()->index(row, cmd->modelColumn())).height(), 30);
        cmd->hidePopup();
    }

    void identifierIsShownWhole_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("id");
        QTest::newRow("extended") << "T18DAF1102AABB"
                                  << "18DAF110";
        QTest::newRow("largest extended") << "T1FFFFFFF0"
                                          << "1FFFFFFF";
        QTest::newRow("standard") << "t7FF0"
                                  << "7FF";
    }

    void identifierIsShownWhole()
    {
        QFETCH(QString, frame);
        QFETCH(QString, id);
        TraceListView* list = m_page->List();
        const int row = list->model()->rowCount();
        m_page->AppendTraceText((frame + QLatin1Char('\r')).toStdWString());
        QTRY_COMPARE(list->model()->rowCount(), row + 1);
        const QModelIndex cell = list->model()->index(row, TraceLog::kColId);
        QCOMPARE(cell.data().toString(), id);
        // The style elides a cell's text to the cell less its text margin on either side.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const int room = list->columnWidth(TraceLog::kColId) - 2 * margin;
        const QFontMetrics metrics(list->font());
        QVERIFY2(metrics.horizontalAdvance(id) <= room,
                 qPrintable(QStringLiteral("%1 px for %2 px").arg(room).arg(metrics.horizontalAdvance(id))));
        QCOMPARE(metrics.elidedText(id, list->textElideMode(), room), id);
    }
};

QTEST_MAIN(WindowInputTest)
#include "WindowInputTest.moc"

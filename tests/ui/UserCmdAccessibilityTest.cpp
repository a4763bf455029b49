// The user command grid through Qt's accessibility API, inside the main window: the grid is a table of
// cells, and a Delete cell is a button "Delete" whose press action does what a click on it does.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "pages/usercmd/DeleteButtonDelegate.h"
#include "pages/usercmd/HexCellDelegate.h"
#include "pages/usercmd/InPlaceHexEdit.h"
#include "pages/usercmd/UserCommandGrid.h"
#include "pages/usercmd/UserCommandModel.h"
#include "pages/usercmd/UserCommandPage.h"
#include "support/UserCmdPageTestBase.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kContent = UserCommandTable::kColContent;
constexpr int kOperation = UserCommandTable::kColOperation;
constexpr int kNumber = UserCommandTable::kColNumber;

void EnterLines(UserCommandGrid* grid, const QStringList& lines)
{
    for (const QString& line : lines)
        grid->Model()->setData(grid->Model()->IndexOf(grid->RowCount() - 1, kContent), line);
}

// The rows as "number:content:B" (B for a Delete button), heading row left out.
QStringList Rows(const UserCommandGrid* grid)
{
    QStringList rows;
    for (int r = 1; r < grid->RowCount(); ++r)
        rows << grid->ItemText(r, kNumber) + ":" + grid->ItemText(r, kContent) + ":" +
                    (grid->IsButtonCell(r) ? "B" : "");
    return rows;
}

QAccessibleTableInterface* TableOf(UserCommandGrid* grid)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
    return accessible ? accessible->tableInterface() : nullptr;
}

void Press(QAccessibleInterface* cell)
{
    cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

} // namespace

class UserCmdAccessibilityTest : public UserCmdPageTestBase
{
    Q_OBJECT

private:
private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([](const QString&) {});
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        SetBridgeBackend(nullptr);
    }

    void cleanup()
    {
        if (m_dlg) {
            m_dlg->StopThreads();
            m_dlg.reset();
            ShutdownBridge();
        }
        m_page = nullptr;
    }

    void deleteCellIsAPressableButton()
    {
        OpenMainWindow();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA", "t2341BB", "t3451CC"});
        QAccessibleTableInterface* table = TableOf(grid);
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 4);

        // Table row 2 is the table interface's row 1: the heading row is the column header.
        QAccessibleInterface* button = table->cellAt(1, kOperation);
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Delete"));
        QVERIFY(!button->state().disabled);
        QVERIFY(button->tableCellInterface());
        QCOMPARE(button->tableCellInterface()->rowIndex(), 1);
        QCOMPARE(button->tableCellInterface()->columnIndex(), kOperation);
        QAccessibleActionInterface* actions = button->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});

        Press(button);
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2:t3451CC:B", "3::"}));
        QCOMPARE(grid->ButtonCell()->PressedRow(), -1);
        QCOMPARE(table->rowCount(), 3);
        // The cell that was pressed now stands for the row that moved up into its place.
        QAccessibleInterface* moved = table->cellAt(1, kContent);
        QVERIFY(moved);
        QCOMPARE(moved->text(QAccessible::Name), QStringLiteral("t3451CC"));
        QCOMPARE(table->cellAt(1, kNumber)->text(QAccessible::Name), QStringLiteral("2"));
    }

    void onlyDeleteCellsArePressable()
    {
        OpenMainWindow();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA"});
        QAccessibleTableInterface* table = TableOf(grid);
        QVERIFY(table);
        // The input row's Operation cell shows no button; the Content and number cells are plain cells.
        for (const auto& [row, column] : {std::pair{1, kOperation}, {0, kContent}, {0, kNumber}}) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QVERIFY(!cell->actionInterface() || cell->actionInterface()->actionNames().isEmpty());
            if (cell->actionInterface())
                Press(cell);
        }
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2::"}));
        QVERIFY(!table->cellAt(2, kOperation)); // past the last row
        QVERIFY(!table->cellAt(0, UserCommandTable::kColumnCount));
    }

    void cellsAreTheTablesChildren()
    {
        OpenMainWindow();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA", "t2341BB"});
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(accessible);
        QAccessibleTableInterface* table = accessible->tableInterface();
        QVERIFY(table);
        QCOMPARE(accessible->childCount(), table->rowCount() * table->columnCount());
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                QAccessibleInterface* cell = table->cellAt(row, column);
                QVERIFY(cell);
                const int index = accessible->indexOfChild(cell);
                QCOMPARE(index, row * table->columnCount() + column);
                QCOMPARE(accessible->child(index), cell);
                QCOMPARE(cell->parent(), accessible);
            }
        }
        QVERIFY(!accessible->child(accessible->childCount()));
        QCOMPARE(accessible->indexOfChild(QAccessible::queryAccessibleInterface(m_page->StartButton())), -1);

        // What is under a point on the screen: the Delete button of table row 2.
        grid->FitColumns();
        const QRect rect = table->cellAt(1, kOperation)->rect();
        QCOMPARE(rect.size(), grid->visualRect(grid->Model()->IndexOf(2, kOperation)).size());
        QCOMPARE(accessible->childAt(rect.center().x(), rect.center().y()), table->cellAt(1, kOperation));
    }

    void pressEndsAnEditFirstAsAClickDoes()
    {
        // A page on its own, shown and active, so the in-place editor takes the keyboard.
        UserCommandPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        UserCommandGrid* grid = page.Grid();
        EnterLines(grid, {"a", "b", "c"});
        std::vector<std::pair<int, std::wstring>> asked;
        grid->SetDeleteQuery([&](int row, const std::wstring& text) {
            asked.emplace_back(row, text);
            return true;
        });
        grid->setFocus();
        grid->SetFocusCell(2, kContent);
        QTest::keyClick(grid, Qt::Key_F2);
        InPlaceHexEdit* editor = grid->HexCell()->Editor();
        QVERIFY(editor);
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("z"));
        Press(TableOf(grid)->cellAt(1, kOperation));
        QVERIFY(asked == (std::vector<std::pair<int, std::wstring>>{{2, L"z"}}));
        QVERIFY(!grid->IsEditing());
        QCOMPARE(Rows(grid), (QStringList{"1:a:B", "2:c:B", "3::"}));
    }

    void pressRefusedWhileBusy()
    {
        OpenMainWindow();
        Connect();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA", "t2341BB", "t3451CC"});
        QAccessibleTableInterface* table = TableOf(grid);
        QVERIFY(table);
        QAccessibleInterface* button = table->cellAt(1, kOperation);
        QVERIFY(button);

        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(WaitRunning());
        Press(button);
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2:t2341BB:B", "3:t3451CC:B", "4::"}));
        QCOMPARE(grid->ButtonCell()->PressedRow(), -1); // the press is over; no button stays down

        m_page->StartButton()->click();
        QVERIFY(WaitIdle());
        Press(button);
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2:t3451CC:B", "3::"}));
    }
};

QTEST_MAIN(UserCmdAccessibilityTest)
#include "UserCmdAccessibilityTest.moc"

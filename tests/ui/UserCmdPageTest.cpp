// The User Command page: its grid on its own (typing, Enter and Tab, Delete buttons, fixed cells,
// column widths, colours, accessibility, the model's consistency) and the page inside the main window
// running its table through the worker against the simulated bridge in LoopBack mode.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "pages/trace/TracePage.h"
#include "pages/usercmd/DeleteButtonDelegate.h"
#include "pages/usercmd/HexCellDelegate.h"
#include "pages/usercmd/InPlaceHexEdit.h"
#include "pages/usercmd/UserCommandGrid.h"
#include "pages/usercmd/UserCommandModel.h"
#include "pages/usercmd/UserCommandPage.h"
#include "support/UserCmdPageTestBase.h"
#include "trace/SendSettings.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

constexpr int kContent = UserCommandTable::kColContent;
constexpr int kOperation = UserCommandTable::kColOperation;
constexpr int kNumber = UserCommandTable::kColNumber;

// Ends an edit of the last row with `line`, as the in-place editor does when it closes.
void EnterLine(UserCommandGrid* grid, const QString& line)
{
    grid->Model()->setData(grid->Model()->IndexOf(grid->RowCount() - 1, kContent), line);
}

void EnterLines(UserCommandGrid* grid, const QStringList& lines)
{
    for (const QString& line : lines)
        EnterLine(grid, line);
}

// A line "t1231AA" shows in the trace as Id "123", length "1", data "AA".
QStringList Shown(const QStringList& lines)
{
    QStringList shown;
    for (const QString& line : lines)
        shown << line.mid(1);
    return shown;
}

QPoint CellCentre(UserCommandGrid* grid, int row, int column)
{
    return grid->visualRect(grid->Model()->IndexOf(row, column)).center();
}

} // namespace

class UserCmdPageTest : public UserCmdPageTestBase
{
    Q_OBJECT

private:
    QStringList m_messages;

    // The Id, length and data of every outgoing trace row, in order.
    QStringList OutRows() const
    {
        QStringList rows;
        const TraceLog& log = m_dlg->Trace()->Log();
        for (size_t r = 0; r < log.RowCount(); ++r)
            if (log.Cell(r, TraceLog::kColType) == "OUT")
                rows << QString::fromStdString(log.Cell(r, TraceLog::kColId) + log.Cell(r, TraceLog::kColDlc) +
                                               log.Cell(r, TraceLog::kColData));
        return rows;
    }

    // The rows as "number:content:B" (B for a Delete button), heading row left out.
    static QStringList Rows(const UserCommandGrid* grid)
    {
        QStringList rows;
        for (int r = 1; r < grid->RowCount(); ++r)
            rows << grid->ItemText(r, kNumber) + ":" + grid->ItemText(r, kContent) + ":" +
                        (grid->IsButtonCell(r) ? "B" : "");
        return rows;
    }

    // A page on its own, shown and active, for what needs the keyboard and the mouse.
    std::unique_ptr<UserCommandPage> ShowPage()
    {
        auto page = std::make_unique<UserCommandPage>();
        page->show();
        if (!QTest::qWaitForWindowActive(page.get()))
            return nullptr;
        return page;
    }

private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
    }

    void init()
    {
        // Item view and model complaints (an editor closed twice, a bad index) are faults here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        SetBridgeBackend(nullptr);
        m_messages.clear();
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

    // --- The grid on its own ---------------------------------------------------------------------

    void freshPageState()
    {
        UserCommandPage page;
        UserCommandGrid* grid = page.Grid();
        QCOMPARE(grid->RowCount(), 2);
        QCOMPARE(grid->MaxRows(), 256);
        QCOMPARE(Rows(grid), QStringList{"1::"});
        QCOMPARE(grid->Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("NO."));
        QCOMPARE(grid->Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Content"));
        QCOMPARE(grid->Model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Operation"));
        QCOMPARE(page.StartButton()->text(), QStringLiteral("Start"));
        QVERIFY(!page.StartButton()->isEnabled());
        QVERIFY(page.ClearAllButton()->isEnabled());
        QVERIFY(page.AutoRepeatBox()->isEnabled());
        QVERIFY(!page.AutoRepeatBox()->isChecked());
        QCOMPARE(grid->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(!grid->isSortingEnabled());
        QVERIFY(!grid->tabKeyNavigation());
        QVERIFY(!grid->horizontalHeader()->sectionsClickable());
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    }

    void typingALineMakesACommandRow()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        grid->setFocus();
        grid->SetFocusCell(1, kContent);
        // The key that starts the edit is the line's first character.
        QTest::keyClick(grid, Qt::Key_T);
        InPlaceHexEdit* editor = grid->HexCell()->Editor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("t"));
        QTest::keyClicks(editor, QStringLiteral("12x0 anything"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(Rows(grid), (QStringList{"1:t12x0 anything:B", "2::"}));
        QCOMPARE(grid->FocusRow(), 2);
        QCOMPARE(grid->FocusColumn(), kContent);
        QTRY_VERIFY(grid->hasFocus());

        // Confirming the new input row with nothing in it adds nothing.
        QTest::keyClick(grid, Qt::Key_F2);
        QVERIFY(grid->HexCell()->Editor());
        QTest::keyClick(grid->HexCell()->Editor(), Qt::Key_Return);
        QTRY_VERIFY(!grid->IsEditing());
        QCOMPARE(Rows(grid), (QStringList{"1:t12x0 anything:B", "2::"}));

        // Emptying a command row leaves "0" and its button.
        grid->SetFocusCell(1, kContent);
        QTest::keyClick(grid, Qt::Key_F2);
        editor = grid->HexCell()->Editor();
        QVERIFY(editor);
        editor->clear();
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(Rows(grid), (QStringList{"1:0:B", "2::"}));
        QVERIFY(m_messages.isEmpty());
    }

    void tabEndsTheEditAndLeavesTheGrid()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        grid->setFocus();
        grid->SetFocusCell(1, kContent);
        QTest::keyClick(grid, Qt::Key_V);
        QVERIFY(grid->HexCell()->Editor());
        QTest::keyClick(grid->HexCell()->Editor(), Qt::Key_Tab);
        QCOMPARE(Rows(grid), (QStringList{"1:v:B", "2::"}));
        QTRY_COMPARE(QApplication::focusWidget(), page->AutoRepeatBox());
        QCOMPARE(grid->FocusRow(), 2);

        // Without an edit, Tab leaves the grid as well, and Backtab comes back to it.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), page->AutoRepeatBox());
        QTest::keyClick(page->AutoRepeatBox(), Qt::Key_Backtab);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
    }

    void escapeCancelsTheEdit_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("rows");
        // The command row keeps its line; the input row stays empty and adds no command.
        QTest::newRow("command row") << 1 << QStringList{"1:a:B", "2::"};
        QTest::newRow("input row") << 2 << QStringList{"1:a:B", "2::"};
    }

    void escapeCancelsTheEdit()
    {
        QFETCH(int, row);
        QFETCH(QStringList, rows);
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLine(grid, QStringLiteral("a"));
        grid->setFocus();
        grid->SetFocusCell(row, kContent);
        QTest::keyClick(grid, Qt::Key_F2);
        InPlaceHexEdit* editor = grid->HexCell()->Editor();
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("t123"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!grid->IsEditing());
        QCOMPARE(Rows(grid), rows);
        QCOMPARE(grid->FocusRow(), row);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        // The lost text does not come back when the focus moves on.
        page->AutoRepeatBox()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), page->AutoRepeatBox());
        QCOMPARE(Rows(grid), rows);
    }

    void deleteButtonRemovesItsRowAfterTheEditIsCommitted()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"a", "b", "c"});
        std::vector<std::pair<int, std::wstring>> asked;
        grid->SetDeleteQuery([&](int row, const std::wstring& text) {
            asked.emplace_back(row, text);
            return true;
        });
        // Row 2 is being edited when its own Delete button is pressed: the page is asked with the new text.
        grid->setFocus();
        grid->SetFocusCell(2, kContent);
        QTest::keyClick(grid, Qt::Key_F2);
        InPlaceHexEdit* editor = grid->HexCell()->Editor();
        QVERIFY(editor);
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("z"));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(grid, 2, kOperation));
        QVERIFY(asked == (std::vector<std::pair<int, std::wstring>>{{2, L"z"}}));
        QCOMPARE(Rows(grid), (QStringList{"1:a:B", "2:c:B", "3::"}));
        QCOMPARE(grid->ButtonCell()->PressedRow(), -1);
    }

    void lineBeingTypedIsCommittedByStartAndByABackgroundClick()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        page->SetLinkState(LinkState{true, false, "", ""});
        page->RefreshState();
        auto typeIntoInputRow = [&](const QString& text) {
            grid->setFocus();
            grid->SetFocusCell(grid->RowCount() - 1, kContent);
            QTest::keyClick(grid, Qt::Key_F2);
            QVERIFY(grid->HexCell()->Editor());
            QTest::keyClicks(grid->HexCell()->Editor(), text);
        };
        // click() moves no focus, so the editor is still open when Start acts.
        typeIntoInputRow(QStringLiteral("t1230"));
        page->StartButton()->click();
        QCOMPARE(page->LastRun().lines, std::vector<std::wstring>{L"t1230"});

        typeIntoInputRow(QStringLiteral("F"));
        QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(page->width() - 5, page->height() - 5));
        QTRY_COMPARE(Rows(grid), (QStringList{"1:t1230:B", "2:F:B", "3::"}));
    }

    void refusedDeleteShowsThePressUntilRelease()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"a", "b"});
        page->SetLinkState(LinkState{false, true, "", ""}); // a loop runs: the page refuses
        const QPoint button = CellCentre(grid, 2, kOperation);
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, button);
        QCOMPARE(grid->ButtonCell()->PressedRow(), 2);
        const QImage pressed =
            grid->viewport()->grab(grid->visualRect(grid->Model()->IndexOf(2, kOperation))).toImage();
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, button);
        QCOMPARE(grid->ButtonCell()->PressedRow(), -1);
        const QImage raised = grid->viewport()->grab(grid->visualRect(grid->Model()->IndexOf(2, kOperation))).toImage();
        QVERIFY2(pressed != raised, "a pressed button is drawn pushed in");
        QCOMPARE(Rows(grid), (QStringList{"1:a:B", "2:b:B", "3::"}));
        page->SetLinkState(LinkState{});
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, button);
        QCOMPARE(Rows(grid), (QStringList{"1:a:B", "2::"}));
    }

    void doubleClickOnDeleteRemovesOneRow()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"a", "b", "c"});
        // What the window system delivers for a double click: press, release, double click, release.
        const QPoint button = CellCentre(grid, 1, kOperation);
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, button);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, button);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, button);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, button);
        QCOMPARE(Rows(grid), (QStringList{"1:b:B", "2:c:B", "3::"}));
        QCOMPARE(grid->ButtonCell()->PressedRow(), -1);
    }

    void spaceOnAFocusedDeleteCellPressesIt()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"a", "b"});
        grid->setFocus();
        grid->SetFocusCell(1, kOperation);
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(Rows(grid), (QStringList{"1:b:B", "2::"}));
        // The input row's Operation cell has no button to press.
        grid->SetFocusCell(2, kOperation);
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(Rows(grid), (QStringList{"1:b:B", "2::"}));
    }

    void headingAndNumberCellsTakeNoClick()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"b", "a"});
        grid->SetFocusCell(2, kContent);
        QHeaderView* heading = grid->horizontalHeader();
        QTest::mouseClick(heading->viewport(), Qt::LeftButton, {},
                          QPoint(heading->sectionViewportPosition(kContent) + 5, heading->height() / 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(grid, 1, kNumber));
        QCOMPARE(Rows(grid), (QStringList{"1:b:B", "2:a:B", "3::"})); // nothing sorted
        QCOMPARE(grid->FocusRow(), 2);
        QCOMPARE(grid->FocusColumn(), kContent);
        QVERIFY(!grid->selectionModel()->hasSelection());
        // The keyboard does not reach the number column either.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Left);
        QCOMPARE(grid->FocusColumn(), kContent);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(grid->FocusColumn(), kContent);
    }

    void layoutFollowsThePageSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("wider and taller") << 900 << 600;
        QTest::newRow("narrower") << 500 << 400;
    }

    void layoutFollowsThePageSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        auto page = ShowPage();
        QVERIFY(page);
        page->resize(width, height);
        QTRY_COMPARE(page->size(), QSize(width, height));
        UserCommandGrid* grid = page->Grid();
        const QRect box = page->AutoRepeatBox()->geometry();
        QCOMPARE(box.x() + box.width(), width);
        QCOMPARE(page->StartButton()->x(), box.x());
        QCOMPARE(page->ClearAllButton()->x(), box.x());
        QCOMPARE(grid->width(), box.x() - 2 * grid->x());
        QCOMPARE(grid->y() + grid->height(), height - 10);

        // "NO." and "Operation" as wide as their headings plus the margins; Content takes the rest.
        const QFontMetrics metrics = grid->horizontalHeader()->fontMetrics();
        const int margins = 2 * UserCommandGrid::kCellMargin + 2;
        const int number = metrics.horizontalAdvance(QStringLiteral("NO.")) + margins;
        const int operation = metrics.horizontalAdvance(QStringLiteral("Operation")) + margins;
        QCOMPARE(grid->columnWidth(kNumber), number);
        QCOMPARE(grid->columnWidth(kOperation), operation);
        QTRY_COMPARE(grid->columnWidth(kContent), grid->viewport()->width() - number - operation);
    }

    void narrowGridKeepsTheContentWidth()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        const int content = grid->columnWidth(kContent);
        QVERIFY(content > 0);
        grid->resize(60, grid->height());
        grid->FitColumns();
        QCOMPARE(grid->columnWidth(kContent), content);
    }

    void contentColumnFollowsTheScrollBar()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        auto totalWidth = [grid] {
            return grid->columnWidth(kNumber) + grid->columnWidth(kContent) + grid->columnWidth(kOperation);
        };
        QTRY_COMPARE(totalWidth(), grid->viewport()->width());
        const int wide = grid->viewport()->width();
        QStringList lines;
        for (int i = 0; i < 60; ++i)
            lines << QStringLiteral("t%1").arg(i);
        EnterLines(grid, lines);
        QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
        QVERIFY(grid->viewport()->width() < wide);
        QTRY_COMPARE(totalWidth(), grid->viewport()->width());
        QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
    }

    void fixedCellsAndBackgroundColours()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"t1230"});
        const QImage image = grid->viewport()->grab().toImage();
        const QRect number = grid->visualRect(grid->Model()->IndexOf(1, kNumber));
        QCOMPARE(QColor(image.pixel(number.left() + 2, number.bottom() - 2)), QColor(199, 237, 204));
        // Below the last row, the grid's own background.
        const QRect last = grid->visualRect(grid->Model()->IndexOf(2, kContent));
        QCOMPARE(QColor(image.pixel(last.center().x(), last.bottom() + 10)), QColor(255, 255, 255));
        QHeaderView* heading = grid->horizontalHeader();
        const QImage headingImage = heading->viewport()->grab().toImage();
        QCOMPARE(
            QColor(headingImage.pixel(heading->sectionViewportPosition(kContent) + heading->sectionSize(kContent) - 4,
                                      heading->height() / 2)),
            QColor(199, 237, 204));
        // The Operation cell of a command row shows a button; the input row's is a plain cell.
        const QImage button = grid->viewport()->grab(grid->visualRect(grid->Model()->IndexOf(1, kOperation))).toImage();
        const QImage plain = grid->viewport()->grab(grid->visualRect(grid->Model()->IndexOf(2, kOperation))).toImage();
        QVERIFY(button != plain);
    }

    void accessibleAsATable()
    {
        auto page = ShowPage();
        QVERIFY(page);
        UserCommandGrid* grid = page->Grid();
        EnterLines(grid, {"t1230", "F"});
        QCOMPARE(page->accessibleName(), QStringLiteral("User Command"));
        QCOMPARE(page->AutoRepeatBox()->accessibleName(), QStringLiteral("Auto Repeat Send All"));
        QCOMPARE(page->StartButton()->accessibleName(), QStringLiteral("Start"));
        QCOMPARE(page->ClearAllButton()->accessibleName(), QStringLiteral("Clear All"));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("User commands"));
        QCOMPARE(accessible->role(), QAccessible::Table);
        QAccessibleTableInterface* table = accessible->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->columnDescription(kContent), QStringLiteral("Content"));
        QAccessibleInterface* number = table->cellAt(1, kNumber);
        QVERIFY(number);
        QCOMPARE(number->text(QAccessible::Name), QStringLiteral("2"));
        QAccessibleInterface* content = table->cellAt(1, kContent);
        QVERIFY(content);
        QCOMPARE(content->text(QAccessible::Name), QStringLiteral("F"));
        QAccessibleInterface* button = table->cellAt(0, kOperation);
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Delete"));
        QVERIFY(button->text(QAccessible::Description).contains(QStringLiteral("Space")));
        QAccessibleInterface* plain = table->cellAt(2, kOperation);
        QVERIFY(plain);
        QCOMPARE(plain->text(QAccessible::Name), QString());

        // The in-place editor carries its column's name.
        grid->setFocus();
        grid->SetFocusCell(3, kContent);
        QTest::keyClick(grid, Qt::Key_F2);
        QVERIFY(grid->HexCell()->Editor());
        QCOMPARE(grid->HexCell()->Editor()->accessibleName(), QStringLiteral("Content"));
    }

    void modelStaysConsistent()
    {
        UserCommandPage page;
        UserCommandGrid* grid = page.Grid();
        QAbstractItemModelTester tester(grid->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList lines;
        for (int i = 1; i <= 255; ++i)
            lines << QStringLiteral("t%1").arg(i);
        EnterLines(grid, lines);
        QCOMPARE(grid->RowCount(), 256);
        QVERIFY(!grid->Table().HasInputRow());
        grid->RemoveRow(100);
        QCOMPARE(grid->ItemText(255, kNumber), QStringLiteral("255"));
        QVERIFY(grid->Table().HasInputRow());
        grid->Model()->setData(grid->Model()->IndexOf(3, kContent), QString());
        QCOMPARE(grid->ItemText(3, kContent), QStringLiteral("0"));
        page.ClearAllButton()->click();
        QCOMPARE(Rows(grid), QStringList{"1::"});
        grid->SetupTable();
        QCOMPARE(grid->Model()->rowCount(), 1);
    }

    // --- The page in the main window, against the simulated bridge -------------------------------

    void startDisabledWhileDisconnected()
    {
        OpenMainWindow();
        UserCommandGrid* grid = m_page->Grid();
        QVERIFY(!m_page->StartButton()->isEnabled());
        // Lines can be entered, deleted and cleared without a link.
        EnterLines(grid, {"t1231AA", "t2341BB", "t3451CC"});
        grid->ClickButtonCell(2);
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2:t3451CC:B", "3::"}));
        m_page->ClearAllButton()->click();
        QCOMPARE(Rows(grid), QStringList{"1::"});
        m_page->AutoRepeatBox()->click();
        QVERIFY(m_page->RepeatRuns());

        Connect();
        QVERIFY(m_page->StartButton()->isEnabled());
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return !m_page->StartButton()->isEnabled(); }, 10000));
        QVERIFY(!m_dlg->Machine()->Connected());
    }

    void threeLinesRunOnceInOrder()
    {
        OpenMainWindow();
        Connect();
        const QStringList lines{"t1231AA", "t2342BBCC", "t3450"};
        EnterLines(m_page->Grid(), lines);
        m_page->StartButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() >= lines.size(); }, 10000));
        QVERIFY(WaitIdle());
        QTest::qWait(100);
        QCOMPARE(OutRows(), Shown(lines));
        QCOMPARE(m_page->LastRun().lines.size(), size_t(3));
        QCOMPARE(QString::fromStdWString(m_page->LastRun().lines[1]), lines[1]);
        QVERIFY(m_messages.isEmpty());
    }

    // A run's lines reach the trace page one by one; a line without bytes (v) leaves the page's Data++
    // fields as they were, valid and enabled, and the next Send from the trace page passes them.
    void runWithVersionLeavesTheTracePagesWindowAlone()
    {
        OpenMainWindow();
        TracePage* trace = m_dlg->Trace();
        QTest::mouseClick(trace->DataIncBox(), Qt::LeftButton);
        Connect();
        const QStringList lines{"t1232AABB", "v"};
        EnterLines(m_page->Grid(), lines);
        m_page->StartButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() >= lines.size(); }, 10000));
        QVERIFY(WaitIdle());
        for (MaskedField* field : {&trace->StartByteField(), &trace->ByteLengthField()}) {
            QVERIFY(field->Edit()->isEnabled());
            QVERIFY(field->Edit()->Validate());
            QVERIFY(!field->Edit()->ShowsInvalidFrame());
        }
        QCOMPARE(trace->StartByteField().Text(), QStringLiteral("0"));
        QCOMPARE(trace->ByteLengthField().Text(), QStringLiteral("3"));
        QCOMPARE(trace->ByteLengthField().TipText(), QStringLiteral("Range:1~8"));
    }

    void emptyTableSendsNothing()
    {
        OpenMainWindow();
        Connect();
        m_page->StartButton()->click();
        QTest::qWait(300);
        QVERIFY(WaitIdle());
        QVERIFY(OutRows().isEmpty());
        QVERIFY(m_page->LastRun().lines.empty());
    }

    void repeatRunsUntilStop()
    {
        OpenMainWindow();
        Connect();
        const QStringList lines{"t1231AA", "t2341BB", "t3451CC"};
        EnterLines(m_page->Grid(), lines);
        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(WaitRunning());
        QVERIFY(!m_page->ClearAllButton()->isEnabled());
        QVERIFY(!m_page->AutoRepeatBox()->isEnabled());
        QVERIFY(m_page->StartButton()->isEnabled());
        QCOMPARE(m_page->StartButton()->accessibleName(), QStringLiteral("Stop"));
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() > 30; }, 10000));

        m_page->StartButton()->click(); // Stop
        QVERIFY(WaitIdle());
        QVERIFY(m_page->ClearAllButton()->isEnabled());
        const QStringList sent = OutRows();
        QTest::qWait(200);
        QCOMPARE(OutRows().size(), sent.size()); // nothing after the end
        const QStringList shown = Shown(lines);
        for (int i = 0; i < sent.size(); ++i)
            QCOMPARE(sent[i], shown[i % 3]);
        QVERIFY(m_messages.isEmpty());
    }

    void syntaxErrorEndsTheRepeatAfterThePass()
    {
        OpenMainWindow();
        Connect();
        EnterLines(m_page->Grid(), {"t1231AA", "no command", "t3451CC"});
        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().contains(QStringLiteral("3451CC")); }, 10000));
        QVERIFY(WaitIdle());
        QTest::qWait(200);
        QStringList sent = OutRows();
        sent.removeAll(QString()); // the rejected line leaves an empty outgoing row
        QCOMPARE(sent, (QStringList{"1231AA", "3451CC"}));
        QCOMPARE(m_messages, QStringList{"Error to parse command line"});
    }

    void startStopsTheTracePagesLoop()
    {
        OpenMainWindow();
        Connect();
        EnterLines(m_page->Grid(), {"t7771AB"});
        SendSettings settings;
        settings.sendTimes = -1;
        m_dlg->Machine()->PostSend(MakeSendJob(settings, L"t1230"));
        QVERIFY(WaitRunning());
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() > 10; }, 10000));
        m_page->StartButton()->click();
        QVERIFY(WaitIdle());
        QTest::qWait(300);
        const QStringList sent = OutRows();
        QCOMPARE(sent.size(), sent.count(QStringLiteral("1230"))); // the loop's line only, and it stopped
        QTest::qWait(100);
        QCOMPARE(OutRows().size(), sent.size());
        QVERIFY(!m_dlg->Machine()->Busy());
    }

    void deleteRefusedWhileBusy()
    {
        OpenMainWindow();
        Connect();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA", "t2341BB"});
        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(WaitRunning());
        QCOMPARE(m_page->OnDeleteQuery(1, L"t1231AA"), 0);
        grid->ClickButtonCell(1);
        QCOMPARE(Rows(grid), (QStringList{"1:t1231AA:B", "2:t2341BB:B", "3::"}));
        m_page->StartButton()->click();
        QVERIFY(WaitIdle());
        QCOMPARE(m_page->OnDeleteQuery(1, L"t1231AA"), 1);
        grid->ClickButtonCell(1);
        QCOMPARE(Rows(grid), (QStringList{"1:t2341BB:B", "2::"}));
    }

    void editingDuringARunChangesNothingInIt()
    {
        OpenMainWindow();
        Connect();
        UserCommandGrid* grid = m_page->Grid();
        EnterLines(grid, {"t1231AA", "t2341BB", "t3451CC"});
        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(WaitRunning());
        grid->Model()->setData(grid->Model()->IndexOf(2, kContent), QStringLiteral("t5551EE"));
        EnterLine(grid, QStringLiteral("t6661FF"));
        const int before = OutRows().size();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() > before + 30; }, 10000));
        m_page->StartButton()->click();
        QVERIFY(WaitIdle());
        QStringList sent = OutRows();
        QVERIFY(!sent.contains(QStringLiteral("5551EE")));
        QVERIFY(!sent.contains(QStringLiteral("6661FF")));

        // The next Start takes the edited table.
        m_page->AutoRepeatBox()->click();
        m_page->StartButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() >= sent.size() + 4; }, 10000));
        QVERIFY(WaitIdle());
        QTest::qWait(100);
        QCOMPARE(OutRows().mid(sent.size()), (QStringList{"1231AA", "5551EE", "3451CC", "6661FF"}));
    }

    void fullTableRunsEveryLineThenClearAllEmptiesIt()
    {
        OpenMainWindow();
        Connect();
        UserCommandGrid* grid = m_page->Grid();
        QStringList lines;
        for (int i = 1; i <= 255; ++i)
            lines << "t" + QString::number(i, 16).toUpper().rightJustified(3, '0') + "1" +
                         QString::number(i, 16).toUpper().rightJustified(2, '0');
        EnterLines(grid, lines);
        QCOMPARE(grid->RowCount(), 256);
        QVERIFY(!grid->Table().HasInputRow());
        EnterLine(grid, QStringLiteral("t0000")); // the full table's last row: no row is added
        QCOMPARE(grid->RowCount(), 256);
        QCOMPARE(grid->ItemText(255, kContent), QStringLiteral("t0000"));
        lines.last() = QStringLiteral("t0000");

        m_page->StartButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return OutRows().size() >= 255; }, 20000));
        QVERIFY(WaitIdle());
        QCOMPARE(OutRows(), Shown(lines));

        m_page->ClearAllButton()->click();
        QCOMPARE(Rows(grid), QStringList{"1::"});
        QCOMPARE(m_page->LastRun().lines.size(), size_t(255)); // Clear All leaves the last run's copy alone
        QVERIFY(m_messages.isEmpty());
    }
};

QTEST_MAIN(UserCmdPageTest)
#include "UserCmdPageTest.moc"

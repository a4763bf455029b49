#include "pages/usercmd/UserCommandGrid.h"

#include "pages/usercmd/DeleteButtonDelegate.h"
#include "pages/usercmd/HexCellDelegate.h"
#include "pages/usercmd/InPlaceHexEdit.h"
#include "pages/usercmd/UserCommandModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

UserCommandGrid::UserCommandGrid(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("UserCommands"));
    setAccessibleName(QStringLiteral("User commands"));

    m_model = new UserCommandModel(this);
    setModel(m_model);
    m_hexCell = new HexCellDelegate(this);
    m_buttonCell = new DeleteButtonDelegate(this);
    setItemDelegateForColumn(UserCommandTable::kColContent, m_hexCell);
    setItemDelegateForColumn(UserCommandTable::kColOperation, m_buttonCell);
    connect(m_model, &UserCommandModel::focusCellRequested, this, &UserCommandGrid::OnFocusCellRequested);
    connect(m_hexCell, &HexCellDelegate::focusPassedOn, this, [this](bool next) { focusNextPrevChild(next); });
    connect(m_buttonCell, &DeleteButtonDelegate::buttonChanged, this,
            [this](int row) { RedrawCell(row, UserCommandTable::kColOperation); });
    connect(m_buttonCell, &DeleteButtonDelegate::deleteRequested, this, [this](int row) {
        if (QueryDelete(row, Table().Text(row, UserCommandTable::kColContent)))
            RemoveRow(row);
    });

    // Outside the cells the grid is white; the cells other than the fixed ones keep the defaults.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(255, 255, 255));
    setPalette(pal);

    setSelectionMode(QAbstractItemView::NoSelection);
    setSortingEnabled(false);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    setAcceptDrops(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);

    // The heading row: fixed colours, no clicks (no column selection, no sorting), no resizing.
    QHeaderView* heading = horizontalHeader();
    heading->setSectionsClickable(false);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setSectionResizeMode(QHeaderView::Fixed);
    heading->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QColor fixed = UserCommandModel::FixedBackground();
    heading->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: rgb(%1, %2, %3); color: black;"
                                          " padding: 0px %4px; border: none; border-right: 1px solid #C0C0C0;"
                                          " border-bottom: 1px solid #C0C0C0; }")
                               .arg(fixed.red())
                               .arg(fixed.green())
                               .arg(fixed.blue())
                               .arg(kCellMargin));

    // Entry rows are numbered in the first column, so the row header is not shown; rows keep one height.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

UserCommandGrid::~UserCommandGrid() = default;

void UserCommandGrid::SetupTable()
{
    m_model->Table().SetupTable();
}

int UserCommandGrid::AppendRow()
{
    const int row = m_model->Table().AppendRow();
    viewport()->update();
    return row;
}

void UserCommandGrid::RemoveRow(int row)
{
    m_model->Table().RemoveRow(row);
    // The cell the mouse button went down on may be gone; its release must not reach another cell.
    m_buttonCell->Forget();
    viewport()->update();
}

void UserCommandGrid::ClearAll()
{
    m_model->Table().ClearAll();
    m_buttonCell->Forget();
    viewport()->update();
}

void UserCommandGrid::FitColumns()
{
    const QFontMetrics metrics = horizontalHeader()->fontMetrics();
    int fixedWidth = 0;
    for (int column = 0; column < UserCommandTable::kColumnCount; ++column) {
        if (column == UserCommandTable::kColContent)
            continue;
        const int width = metrics.horizontalAdvance(ItemText(0, column)) + 2 * kCellMargin + 2;
        setColumnWidth(column, width);
        fixedWidth += width;
    }
    const int clientWidth = viewport()->width();
    if (clientWidth > fixedWidth && UserCommandTable::kColumnCount > 1)
        setColumnWidth(UserCommandTable::kColContent, clientWidth - fixedWidth);
    m_columnsFitted = true;
}

void UserCommandGrid::SetMaxRows(int maxRows)
{
    m_model->Table().SetMaxRows(maxRows);
}

int UserCommandGrid::MaxRows() const
{
    return m_model->Table().MaxRows();
}

int UserCommandGrid::RowCount() const
{
    return m_model->Table().RowCount();
}

QString UserCommandGrid::ItemText(int row, int column) const
{
    return QString::fromStdWString(m_model->Table().Text(row, column));
}

bool UserCommandGrid::IsButtonCell(int row) const
{
    return m_model->Table().IsButtonCell(row);
}

const UserCommandTable& UserCommandGrid::Table() const
{
    return m_model->Table();
}

bool UserCommandGrid::QueryDelete(int row, const std::wstring& text) const
{
    return m_deleteQuery && m_deleteQuery(row, text);
}

void UserCommandGrid::ClickButtonCell(int row)
{
    if (!IsButtonCell(row))
        return;
    m_buttonCell->ClickDown(row);
    m_buttonCell->Click();
}

void UserCommandGrid::EndEditing()
{
    QWidget* editor = m_hexCell->Editor();
    if (!editor || state() != QAbstractItemView::EditingState)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void UserCommandGrid::SetFocusCell(int row, int column)
{
    setCurrentIndex(m_model->IndexOf(row, column));
}

int UserCommandGrid::FocusRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? UserCommandModel::TableRow(current) : -1;
}

int UserCommandGrid::FocusColumn() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : -1;
}

void UserCommandGrid::RedrawCell(int row, int column)
{
    update(m_model->IndexOf(row, column));
}

void UserCommandGrid::OnFocusCellRequested(int row, int column)
{
    // Moving the current cell while its editor is open would commit the editor a second time from
    // inside the first commit; the move waits until the editor has closed.
    if (state() == QAbstractItemView::EditingState) {
        m_pendingFocusRow = row;
        m_pendingFocusColumn = column;
    } else {
        SetFocusCell(row, column);
    }
    viewport()->update();
}

void UserCommandGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    if (m_pendingFocusRow >= 0) {
        const int row = m_pendingFocusRow;
        m_pendingFocusRow = -1;
        SetFocusCell(row, m_pendingFocusColumn);
    }
}

int UserCommandGrid::ButtonRowAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != UserCommandTable::kColOperation)
        return -1;
    const int row = UserCommandModel::TableRow(index);
    return IsButtonCell(row) ? row : -1;
}

void UserCommandGrid::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // The number column is fixed: a click there selects no row and leaves the focus cell alone.
    if (index.isValid() && index.column() == UserCommandTable::kColNumber) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (const int row = ButtonRowAt(pos); row >= 0)
        m_buttonCell->ClickDown(row);
}

void UserCommandGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is no new press, on a fixed cell or a Delete button alike:
    // a double click on Delete removes one row, not the one that moved up under the mouse as well.
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && index.column() != UserCommandTable::kColContent) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void UserCommandGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        m_buttonCell->Click();
}

void UserCommandGrid::keyPressEvent(QKeyEvent* event)
{
    // Space presses a focused Delete button, as it presses any focused button.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        FocusColumn() == UserCommandTable::kColOperation && IsButtonCell(FocusRow())) {
        ClickButtonCell(FocusRow());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QModelIndex UserCommandGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // The focus cell never lands in the fixed number column.
    const QModelIndex index = QTableView::moveCursor(cursorAction, modifiers);
    if (index.isValid() && index.column() == UserCommandTable::kColNumber)
        return m_model->index(index.row(), UserCommandTable::kColContent);
    return index;
}

bool UserCommandGrid::viewportEvent(QEvent* event)
{
    const bool handled = QTableView::viewportEvent(event);
    // A scroll bar coming or going changes the client width; the Content column follows it.
    if (event->type() == QEvent::Resize && m_columnsFitted)
        FitColumns();
    return handled;
}

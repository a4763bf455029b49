/*
 * Presents the grid to screen readers as a table of cells that have no QObject of their own. The
 * installed factory makes the table interface; the table makes a cell interface when one is asked
 * for, registers it with Qt's accessibility cache and keeps its id by row and column, so a place
 * keeps giving the same interface. A cell holds only the grid and its place, and looks up the
 * model index anew for each question. A press through the action interface ends in the grid's own
 * button click.
 */
#include "CKestrelCtrlAccessible.h"

#include "usercmd/CIRCellButton.h"
#include "usercmd/CKestrelCtrl.h"
#include "usercmd/CUserCmdModel.h"

#include <QAbstractItemView>

namespace {

QAccessibleInterface* CreateGridInterface(const QString& className, QObject* object)
{
    // Qt asks the factories again for each base class of an object. Only the grid's own class name
    // is answered; nullptr leaves the others to Qt's remaining factories.
    if (className != QLatin1String(CKestrelCtrl::staticMetaObject.className()))
        return nullptr;
    auto* grid = qobject_cast<CKestrelCtrl*>(object);
    return grid ? new CKestrelCtrlAccessible(grid) : nullptr;
}

} // namespace

// --- The table --------------------------------------------------------------------------------------

CKestrelCtrlAccessible::CKestrelCtrlAccessible(CKestrelCtrl* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

CKestrelCtrlAccessible::~CKestrelCtrlAccessible()
{
    // The cells have no object of their own that would take them out of the cache with it.
    for (const QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
}

void CKestrelCtrlAccessible::Install()
{
    // The static local runs its initializer once, so calling Install again does not add the
    // factory a second time.
    static const bool installed = [] {
        QAccessible::installFactory(CreateGridInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

CKestrelCtrl* CKestrelCtrlAccessible::Grid() const
{
    return static_cast<CKestrelCtrl*>(widget());
}

QAccessible::Role CKestrelCtrlAccessible::role() const
{
    return QAccessible::Table;
}

QAccessible::State CKestrelCtrlAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.multiSelectable = false;
    st.extSelectable = false;
    return st;
}

void* CKestrelCtrlAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast to the table base must happen before the pointer becomes a void*: with several base
    // classes their addresses can differ, and the caller casts straight back to the table
    // interface.
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int CKestrelCtrlAccessible::rowCount() const
{
    return Grid()->Model()->rowCount();
}

int CKestrelCtrlAccessible::columnCount() const
{
    return Grid()->Model()->columnCount();
}

QString CKestrelCtrlAccessible::columnDescription(int column) const
{
    return Grid()->Model()->headerData(column, Qt::Horizontal).toString();
}

QString CKestrelCtrlAccessible::rowDescription(int row) const
{
    // The rows carry their number in the "NO." column; that is what names a row.
    return Grid()->Model()->index(row, UserCommandTable::kColNumber).data().toString();
}

QAccessibleInterface* CKestrelCtrlAccessible::cellAt(int row, int column) const
{
    const QModelIndex index = Grid()->Model()->index(row, column);
    if (!index.isValid())
        return nullptr;
    const QPair<int, int> key(row, column);
    // A kept id may no longer have an interface in Qt's cache. The lookup then gives null, and a
    // new cell is registered and replaces the id under the same key.
    if (const auto found = m_cells.constFind(key); found != m_cells.cend())
        if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found.value()))
            return cell;
    auto* cell = new CKestrelCellAccessible(Grid(), row, column);
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int CKestrelCtrlAccessible::childCount() const
{
    // Counts the model's cells only; the column headings are reached through columnDescription.
    return rowCount() * columnCount();
}

QAccessibleInterface* CKestrelCtrlAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || columns == 0 || index >= childCount())
        return nullptr;
    // Children are numbered row by row. With 3 columns, child 7 is row 2, column 1, and
    // indexOfChild gives 2 * 3 + 1 = 7 back; the two must stay inverse to each other.
    return cellAt(index / columns, index % columns);
}

int CKestrelCtrlAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* cell = dynamic_cast<const CKestrelCellAccessible*>(child);
    // A cell of another grid, or one whose place has left the model, has no number in this table.
    if (!cell || cell->Grid() != Grid() || !cell->isValid())
        return -1;
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* CKestrelCtrlAccessible::childAt(int x, int y) const
{
    // Screen readers ask in screen coordinates, while indexAt wants viewport ones. The rectangle
    // test below turns away points outside the visible area, for which an index could still be
    // found.
    const QPoint pos = Grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = Grid()->indexAt(pos);
    if (!index.isValid() || !Grid()->viewport()->rect().contains(pos))
        return nullptr;
    return cellAt(index.row(), index.column());
}

QAccessibleInterface* CKestrelCtrlAccessible::focusChild() const
{
    // While a Content cell is edited the focus is in its editor, which speaks for itself.
    if (!Grid()->hasFocus())
        return QAccessibleWidget::focusChild();
    const QModelIndex current = Grid()->currentIndex();
    return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
}

void CKestrelCtrlAccessible::modelChange(QAccessibleTableModelChangeEvent* /*event*/)
{
    // The cells are places and read the model when asked: nothing of theirs goes stale.
}

// --- A cell -----------------------------------------------------------------------------------------

CKestrelCellAccessible::CKestrelCellAccessible(CKestrelCtrl* grid, int row, int column)
    : m_pGrid(grid), m_nRow(row), m_nColumn(column)
{
}

QModelIndex CKestrelCellAccessible::Index() const
{
    // The index is made on every call because a plain QModelIndex must not be kept across row
    // changes. Without a grid, or with a place outside the model, it is invalid, and isValid
    // reports just that.
    return m_pGrid ? m_pGrid->Model()->index(m_nRow, m_nColumn) : QModelIndex();
}

bool CKestrelCellAccessible::IsButton() const
{
    // An invalid index gives an empty QVariant, which reads as false. A true result therefore also
    // means that the grid exists, which callers rely on before they use m_pGrid.
    return Index().data(CUserCmdModel::kButtonRole).toBool();
}

bool CKestrelCellAccessible::isValid() const
{
    return Index().isValid();
}

QWindow* CKestrelCellAccessible::window() const
{
    QAccessibleInterface* grid = parent();
    return grid ? grid->window() : nullptr;
}

QAccessibleInterface* CKestrelCellAccessible::parent() const
{
    // Gives the grid's cached table interface, or has the factory make one.
    return m_pGrid ? QAccessible::queryAccessibleInterface(m_pGrid.data()) : nullptr;
}

QString CKestrelCellAccessible::text(QAccessible::Text t) const
{
    const QModelIndex index = Index();
    switch (t) {
    case QAccessible::Name: {
        // A Delete cell's caption is drawn, not held as its text; the model gives it for screen readers.
        const QString name = index.data(Qt::AccessibleTextRole).toString();
        // Cells without an accessible text of their own are named by what they display.
        return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
    }
    case QAccessible::Description:
        return index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect CKestrelCellAccessible::rect() const
{
    const QModelIndex index = Index();
    if (!index.isValid())
        return {};
    const QRect cell = m_pGrid->visualRect(index);
    // visualRect is in viewport coordinates; only the corner needs mapping to the screen, as the
    // size stays the same.
    return QRect(m_pGrid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

QAccessible::Role CKestrelCellAccessible::role() const
{
    return IsButton() ? QAccessible::Button : QAccessible::Cell;
}

QAccessible::State CKestrelCellAccessible::state() const
{
    QAccessible::State st;
    const QModelIndex index = Index();
    // Also covers a missing grid, so the lines below may use m_pGrid without testing it.
    if (!index.isValid()) {
        st.invalid = true;
        return st;
    }
    const Qt::ItemFlags flags = index.flags();
    st.disabled = !m_pGrid->isEnabled() || !(flags & Qt::ItemIsEnabled);
    // The keyboard never lands in the fixed number column.
    st.focusable = m_nColumn != UserCommandTable::kColNumber;
    st.focused = m_pGrid->hasFocus() && m_pGrid->currentIndex() == index;
    st.editable = flags.testFlag(Qt::ItemIsEditable);
    // PressedRow counts table rows, heading included, so the index goes through TableRow before
    // the two are compared. With no button pressed it is -1.
    st.pressed = IsButton() && m_pGrid->ButtonCell()->PressedRow() == CUserCmdModel::TableRow(index);
    const QRect cell = m_pGrid->visualRect(index);
    // A cell scrolled partly into view still intersects the viewport and counts as visible.
    st.invisible = !m_pGrid->isVisible() || !cell.intersects(m_pGrid->viewport()->rect());
    st.offscreen = st.invisible;
    return st;
}

void* CKestrelCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    // Offered for plain cells too, whose actionNames is empty. A place that becomes a button later
    // then needs no new interface.
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList CKestrelCellAccessible::actionNames() const
{
    if (!isValid() || !IsButton())
        return {};
    return {pressAction()};
}

void CKestrelCellAccessible::doAction(const QString& actionName)
{
    if (actionName != pressAction() || !IsButton() || !m_pGrid->isEnabled())
        return;
    // A click on the button ends an edit in progress first, so the page is asked with the new text;
    // then it presses whatever button is at this place now, as the mouse does.
    m_pGrid->EndEditing();
    // Asked a second time because ending the edit can change the table under this place.
    if (IsButton())
        m_pGrid->ClickButtonCell(CUserCmdModel::TableRow(Index()));
}

QStringList CKestrelCellAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction() && IsButton())
        return {QStringLiteral("Space")};
    return {};
}

/*
 * Answers accessibility queries for a UserCommandGrid from its model at the moment of the call.
 * The factory that Install registers makes the table object; this creates a cell object when a
 * place is first asked for, registers it with Qt and keeps its id in m_cells, so later requests
 * get the same object. A cell stores a guarded grid pointer, a row and a column, and looks up a
 * fresh index for its text, role and state. A press action goes back through the grid's own
 * EndEditing and ClickButtonCell.
 */
#include "pages/usercmd/UserCommandGridAccessible.h"

#include "pages/usercmd/DeleteButtonDelegate.h"
#include "pages/usercmd/UserCommandGrid.h"
#include "pages/usercmd/UserCommandModel.h"

#include <QAbstractItemView>

namespace {

QAccessibleInterface* CreateGridInterface(const QString& className, QObject* object)
{
    // Qt offers the factory other class names as well; returning null leaves those objects to
    // other factories.
    if (className != QLatin1String(UserCommandGrid::staticMetaObject.className()))
        return nullptr;
    auto* grid = qobject_cast<UserCommandGrid*>(object);
    return grid ? new UserCommandGridAccessible(grid) : nullptr;
}

} // namespace

// --- The table --------------------------------------------------------------------------------------

UserCommandGridAccessible::UserCommandGridAccessible(UserCommandGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Table)
{
}

UserCommandGridAccessible::~UserCommandGridAccessible()
{
    // The cells have no object of their own that would take them out of the cache with it.
    for (const QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
}

void UserCommandGridAccessible::Install()
{
    // The static initializer runs once, so repeated calls do not stack up factories. It has to run
    // before the grid's interface is first requested, since Qt caches the interface it made for an
    // object.
    static const bool installed = [] {
        QAccessible::installFactory(CreateGridInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

UserCommandGrid* UserCommandGridAccessible::Grid() const
{
    return static_cast<UserCommandGrid*>(widget());
}

QAccessible::Role UserCommandGridAccessible::role() const
{
    return QAccessible::Table;
}

QAccessible::State UserCommandGridAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.multiSelectable = false;
    st.extSelectable = false;
    return st;
}

void* UserCommandGridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters: with two base classes the table interface lies at a different address from
    // this object, and the caller turns the void pointer straight back into that interface type.
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int UserCommandGridAccessible::rowCount() const
{
    return Grid()->Model()->rowCount();
}

int UserCommandGridAccessible::columnCount() const
{
    return Grid()->Model()->columnCount();
}

QString UserCommandGridAccessible::columnDescription(int column) const
{
    return Grid()->Model()->headerData(column, Qt::Horizontal).toString();
}

QString UserCommandGridAccessible::rowDescription(int row) const
{
    // The rows carry their number in the "NO." column; that is what names a row.
    return Grid()->Model()->index(row, UserCommandTable::kColNumber).data().toString();
}

QAccessibleInterface* UserCommandGridAccessible::cellAt(int row, int column) const
{
    const QModelIndex index = Grid()->Model()->index(row, column);
    if (!index.isValid())
        return nullptr;
    const QPair<int, int> key(row, column);
    // A remembered id may no longer resolve to an interface; then a new cell is made below and its
    // id replaces the old one under the same key.
    if (const auto found = m_cells.constFind(key); found != m_cells.cend())
        if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found.value()))
            return cell;
    auto* cell = new UserCommandCellAccessible(Grid(), row, column);
    // Registering passes the cell to Qt's cache, which hands out the id; the destructor deletes
    // the cell through that id.
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int UserCommandGridAccessible::childCount() const
{
    return rowCount() * columnCount();
}

QAccessibleInterface* UserCommandGridAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || columns == 0 || index >= childCount())
        return nullptr;
    // Children are numbered row by row: with three columns, child 7 is row 7 / 3 = 2, column 7 % 3
    // = 1. indexOfChild reverses this as 2 * 3 + 1 = 7, so the two must change together.
    return cellAt(index / columns, index % columns);
}

int UserCommandGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* cell = dynamic_cast<const UserCommandCellAccessible*>(child);
    // A cell object outlives its row, so one whose place has no row now is reported as no child.
    if (!cell || cell->Grid() != Grid() || !cell->isValid())
        return -1;
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* UserCommandGridAccessible::childAt(int x, int y) const
{
    const QPoint pos = Grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = Grid()->indexAt(pos);
    // The viewport check keeps a point over the heading from answering for a cell that is scrolled
    // out of sight behind it.
    if (!index.isValid() || !Grid()->viewport()->rect().contains(pos))
        return nullptr;
    return cellAt(index.row(), index.column());
}

QAccessibleInterface* UserCommandGridAccessible::focusChild() const
{
    // While a Content cell is edited the focus is in its editor, which speaks for itself.
    if (!Grid()->hasFocus())
        return QAccessibleWidget::focusChild();
    const QModelIndex current = Grid()->currentIndex();
    return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
}

void UserCommandGridAccessible::modelChange(QAccessibleTableModelChangeEvent* /*event*/)
{
    // The cells are places and read the model when asked: nothing of theirs goes stale.
}

// --- A cell -----------------------------------------------------------------------------------------

UserCommandCellAccessible::UserCommandCellAccessible(UserCommandGrid* grid, int row, int column)
    : m_grid(grid), m_row(row), m_column(column)
{
}

QModelIndex UserCommandCellAccessible::Index() const
{
    // A destroyed grid gives an invalid index, the same as a row that is gone. The other methods
    // rely on this: a valid index, or a true IsButton, also proves that m_grid is not null.
    return m_grid ? m_grid->Model()->index(m_row, m_column) : QModelIndex();
}

bool UserCommandCellAccessible::IsButton() const
{
    return Index().data(UserCommandModel::kButtonRole).toBool();
}

bool UserCommandCellAccessible::isValid() const
{
    return Index().isValid();
}

QWindow* UserCommandCellAccessible::window() const
{
    QAccessibleInterface* grid = parent();
    return grid ? grid->window() : nullptr;
}

QAccessibleInterface* UserCommandCellAccessible::parent() const
{
    return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
}

QString UserCommandCellAccessible::text(QAccessible::Text t) const
{
    const QModelIndex index = Index();
    switch (t) {
    case QAccessible::Name: {
        // A Delete cell's caption is drawn, not held as its text; the model gives it for screen readers.
        const QString name = index.data(Qt::AccessibleTextRole).toString();
        return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
    }
    case QAccessible::Description:
        return index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect UserCommandCellAccessible::rect() const
{
    const QModelIndex index = Index();
    if (!index.isValid())
        return {};
    const QRect cell = m_grid->visualRect(index);
    // visualRect is relative to the viewport, while accessibility clients expect screen
    // coordinates.
    return QRect(m_grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

QAccessible::Role UserCommandCellAccessible::role() const
{
    return IsButton() ? QAccessible::Button : QAccessible::Cell;
}

QAccessible::State UserCommandCellAccessible::state() const
{
    QAccessible::State st;
    const QModelIndex index = Index();
    // This return comes before the first use of m_grid, which may be null here.
    if (!index.isValid()) {
        st.invalid = true;
        return st;
    }
    const Qt::ItemFlags flags = index.flags();
    st.disabled = !m_grid->isEnabled() || !(flags & Qt::ItemIsEnabled);
    // The keyboard never lands in the fixed number column.
    st.focusable = m_column != UserCommandTable::kColNumber;
    st.focused = m_grid->hasFocus() && m_grid->currentIndex() == index;
    st.editable = flags.testFlag(Qt::ItemIsEditable);
    // PressedRow counts the heading row and m_row does not, so the index is converted first: the
    // first command line is model row 0 but table row 1.
    st.pressed = IsButton() && m_grid->ButtonCell()->PressedRow() == UserCommandModel::TableRow(index);
    const QRect cell = m_grid->visualRect(index);
    // A cell that is only partly scrolled out still intersects the viewport and counts as visible.
    st.invisible = !m_grid->isVisible() || !cell.intersects(m_grid->viewport()->rect());
    st.offscreen = st.invisible;
    return st;
}

void* UserCommandCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // As in the table, each interface needs its own cast because the bases lie at different
    // addresses.
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList UserCommandCellAccessible::actionNames() const
{
    if (!isValid() || !IsButton())
        return {};
    return {pressAction()};
}

void UserCommandCellAccessible::doAction(const QString& actionName)
{
    // The order of the tests matters: IsButton is false once the grid is gone, so isEnabled is not
    // reached through a null pointer.
    if (actionName != pressAction() || !IsButton() || !m_grid->isEnabled())
        return;
    // A click on the button ends an edit in progress first, so the page is asked with the new text;
    // then it presses whatever button is at this place now, as the mouse does.
    m_grid->EndEditing();
    // Asked again because ending the edit commits text, which can change the table, and the row is
    // taken from a new index for the same reason.
    if (IsButton())
        m_grid->ClickButtonCell(UserCommandModel::TableRow(Index()));
}

QStringList UserCommandCellAccessible::keyBindingsForAction(const QString& actionName) const
{
    // Names the key that UserCommandGrid::keyPressEvent handles on a focused Delete cell; a change
    // there has to be repeated here.
    if (actionName == pressAction() && IsButton())
        return {QStringLiteral("Space")};
    return {};
}

#pragma once
// What screen readers and UI automation see of the user command grid: a table of the model's rows
// and columns whose cells carry their text, and whose Delete cells are buttons that can be pressed.
// Qt's own item view accessibility is private, so the grid gets its own through a factory.
//
// The table's children are its cells, row by row; rows are the model's (the first command line is
// row 0). Lives on the GUI thread.

#include <QAccessibleWidget>
#include <QHash>
#include <QModelIndex>
#include <QPair>
#include <QPointer>

class UserCommandGrid;

class UserCommandGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit UserCommandGridAccessible(UserCommandGrid* grid);
    ~UserCommandGridAccessible() override;

    // Makes every UserCommandGrid use this interface; repeated calls change nothing.
    static void Install();

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // The grid selects nothing.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    UserCommandGrid* Grid() const;

    // Cell interfaces by model (row, column), made when first asked for and kept until the grid goes:
    // at most one per place the full table has, so none is deleted under an action that is running.
    mutable QHash<QPair<int, int>, QAccessible::Id> m_cells;
};

// One place in the grid, answering for whatever row is there now, as the mouse pointer over a cell
// does; a Delete cell is a push button with the press action.
class UserCommandCellAccessible : public QAccessibleInterface,
                                  public QAccessibleTableCellInterface,
                                  public QAccessibleActionInterface
{
public:
    UserCommandCellAccessible(UserCommandGrid* grid, int row, int column);

    // The model index at this place, invalid once the table has fewer rows.
    QModelIndex Index() const;
    UserCommandGrid* Grid() const { return m_grid; }
    // The cell still shows a Delete button.
    bool IsButton() const;

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableCellInterface
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // QAccessibleActionInterface
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPointer<UserCommandGrid> m_grid;
    int m_row;
    int m_column;
};

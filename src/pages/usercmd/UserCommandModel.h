#pragma once
// The user command table as an item model for the grid: it owns the table's rules object and turns
// each of its notifications into the matching model signal. Model row r is table row r + 1; the
// table's heading row is the model's horizontal header. Setting a Content cell's text is the end of
// an edit, with everything the table's rules attach to it.
//
// Lives on the GUI thread, inside the grid.

#include "usercmd/UserCommandTable.h"

#include <QAbstractTableModel>
#include <QColor>

class UserCommandModel : public QAbstractTableModel, private UserCommandTable::Listener
{
    Q_OBJECT

public:
    // True on an Operation cell that shows a Delete button.
    static constexpr int kButtonRole = Qt::UserRole + 1;

    // The heading row and the number column.
    static QColor FixedBackground() { return QColor(199, 237, 204); }
    static QColor FixedText() { return QColor(0, 0, 0); }

    explicit UserCommandModel(QObject* parent = nullptr);
    ~UserCommandModel() override;

    // Changes made through the table reach the views as model signals.
    UserCommandTable& Table() { return m_table; }
    const UserCommandTable& Table() const { return m_table; }

    static int TableRow(const QModelIndex& index) { return index.row() + 1; }
    QModelIndex IndexOf(int tableRow, int column) const { return index(tableRow - 1, column); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The end of an edit of a Content cell (EditRole): see UserCommandTable::EndEdit.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // An edit has ended; the focus cell moves to (tableRow, column).
    void focusCellRequested(int tableRow, int column);

private:
    bool IsCell(const QModelIndex& index) const;

    void TableAboutToBeReset() override;
    void TableReset() override;
    void RowAboutToBeAppended(int row) override;
    void RowAppended(int row) override;
    void RowAboutToBeRemoved(int row) override;
    void RowRemoved(int row) override;
    void CellsChanged(int firstRow, int lastRow, int column) override;

    UserCommandTable m_table;
};

#include "pages/usercmd/UserCommandModel.h"

#include <QBrush>

#include <algorithm>

namespace {

constexpr const char* kDeleteCaption = "Delete";

} // namespace

UserCommandModel::UserCommandModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_table.SetListener(this);
}

UserCommandModel::~UserCommandModel()
{
    m_table.SetListener(nullptr);
}

bool UserCommandModel::IsCell(const QModelIndex& index) const
{
    // Views and testers ask about the invalid index too; that is no error, just no cell.
    return index.isValid() && index.model() == this && index.row() < rowCount() &&
           index.column() < UserCommandTable::kColumnCount;
}

int UserCommandModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(0, m_table.RowCount() - 1);
}

int UserCommandModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : UserCommandTable::kColumnCount;
}

QVariant UserCommandModel::data(const QModelIndex& index, int role) const
{
    if (!IsCell(index))
        return {};
    const int row = TableRow(index);
    const int column = index.column();
    const bool button = column == UserCommandTable::kColOperation && m_table.IsButtonCell(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdWString(m_table.Text(row, column));
    case Qt::AccessibleTextRole:
        // The button's caption is drawn, not held as the cell's text; screen readers get it here.
        if (button)
            return QString::fromLatin1(kDeleteCaption);
        return {};
    case Qt::AccessibleDescriptionRole:
        if (button)
            return QStringLiteral("Press Space to delete this command line");
        return {};
    case kButtonRole:
        return button;
    case Qt::BackgroundRole:
        if (column == UserCommandTable::kColNumber)
            return QBrush(FixedBackground());
        return {};
    case Qt::ForegroundRole:
        if (column == UserCommandTable::kColNumber)
            return QBrush(FixedText());
        return {};
    default:
        return {};
    }
}

QVariant UserCommandModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= UserCommandTable::kColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        if (m_table.RowCount() == 0)
            return {};
        return QString::fromStdWString(m_table.Text(0, section));
    case Qt::BackgroundRole:
        return QBrush(FixedBackground());
    case Qt::ForegroundRole:
        return QBrush(FixedText());
    default:
        return {};
    }
}

Qt::ItemFlags UserCommandModel::flags(const QModelIndex& index) const
{
    if (!IsCell(index))
        return Qt::NoItemFlags;
    // Nothing is selectable: the grid selects neither cells, rows nor columns.
    if (index.column() == UserCommandTable::kColContent)
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsEnabled;
}

bool UserCommandModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !IsCell(index))
        return false;
    const int focusRow = m_table.EndEdit(TableRow(index), index.column(), value.toString().toStdWString());
    if (focusRow < 0)
        return false;
    emit focusCellRequested(focusRow, UserCommandTable::kColContent);
    return true;
}

void UserCommandModel::TableAboutToBeReset()
{
    beginResetModel();
}

void UserCommandModel::TableReset()
{
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, UserCommandTable::kColumnCount - 1);
}

void UserCommandModel::RowAboutToBeAppended(int row)
{
    // The heading row is the header, not a model row.
    if (row >= 1)
        beginInsertRows(QModelIndex(), row - 1, row - 1);
}

void UserCommandModel::RowAppended(int row)
{
    if (row >= 1)
        endInsertRows();
}

void UserCommandModel::RowAboutToBeRemoved(int row)
{
    beginRemoveRows(QModelIndex(), row - 1, row - 1);
}

void UserCommandModel::RowRemoved(int /*row*/)
{
    endRemoveRows();
}

void UserCommandModel::CellsChanged(int firstRow, int lastRow, int column)
{
    emit dataChanged(index(firstRow - 1, column), index(lastRow - 1, column));
}

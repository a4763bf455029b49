#include "pages/monitor/MonitorTableModel.h"

#include "command/CanLimits.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr const char* kHeadings[MonitorTableModel::kColumnCount] = {"Id",   "Type",  "Dir",       "DLC",
                                                                    "Data", "Count", "Cycle(ms)", "Last(ms)"};

// The byte positions a mask sets, in words: "byte 2", "bytes 0 and 2", "bytes 0, 2 and 8 to 63" (a
// run of three or more said as its ends, so a whole changed FD frame is not 64 numbers).
QString ChangedBytesWords(uint64_t mask)
{
    QStringList parts;
    int positions = 0;
    for (int j = 0; j < 64; ++j) {
        if (!(mask >> j & 1u))
            continue;
        int last = j;
        while (last + 1 < 64 && (mask >> (last + 1) & 1u))
            ++last;
        if (last - j >= 2) {
            parts << QStringLiteral("%1 to %2").arg(j).arg(last);
            positions += 2;
            j = last;
        } else {
            parts << QString::number(j);
            ++positions;
        }
    }
    if (parts.isEmpty())
        return {};
    QString list = parts.takeLast();
    if (!parts.isEmpty())
        list = parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + list;
    return (positions == 1 ? QStringLiteral("byte ") : QStringLiteral("bytes ")) + list;
}

// Bytes per line of a long data cell and of its tool tip: a CAN FD frame's 64 bytes in four lines.
constexpr int kBytesPerLine = 16;

// All the bytes of a row whose cell may not show them whole (a CAN FD frame of more than 8 bytes), in
// lines of 16; empty for 8 bytes or fewer.
QString AllBytesTip(const MonitorRow& r)
{
    if (r.dataLength <= kMaxDataLength)
        return {};
    const QStringList bytes =
        QString::fromStdString(MonitorDataText(r, false)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (qsizetype i = 0; i < bytes.size(); i += kBytesPerLine)
        lines << bytes.mid(i, kBytesPerLine).join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
}

template <typename T> int Compare(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Rows by a column's value: numbers as numbers, data bytes one by one (a shorter prefix first).
int CompareRows(const MonitorRow& a, const MonitorRow& b, int column)
{
    switch (column) {
    case MonitorTableModel::kColId:
        return Compare(a.id, b.id);
    case MonitorTableModel::kColType:
        return Compare(a.kind, b.kind);
    case MonitorTableModel::kColDir:
        return Compare(a.outgoing, b.outgoing);
    case MonitorTableModel::kColDlc:
        return Compare(a.dlc, b.dlc);
    case MonitorTableModel::kColData: {
        const auto ea = a.data.begin() + a.dataLength;
        const auto eb = b.data.begin() + b.dataLength;
        return std::lexicographical_compare(a.data.begin(), ea, b.data.begin(), eb)   ? -1
               : std::lexicographical_compare(b.data.begin(), eb, a.data.begin(), ea) ? 1
                                                                                      : 0;
    }
    case MonitorTableModel::kColCount:
        return Compare(a.count, b.count);
    case MonitorTableModel::kColCycle:
        return Compare(a.hasCycle ? a.cycleMs : -1.0, b.hasCycle ? b.cycleMs : -1.0);
    case MonitorTableModel::kColLast:
        return Compare(a.lastMs, b.lastMs);
    default:
        return 0;
    }
}

} // namespace

MonitorTableModel::MonitorTableModel(const BusMonitor& monitor, QObject* parent)
    : QAbstractTableModel(parent), m_monitor(monitor), m_generation(monitor.Generation())
{
}

int MonitorTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount)
        return {};
    const QString heading = QString::fromLatin1(kHeadings[section]);
    if (role == Qt::DisplayRole)
        return heading;
    if (role == Qt::AccessibleTextRole && section == m_sortColumn)
        return heading + (m_sortOrder == Qt::AscendingOrder ? QStringLiteral(", sorted ascending")
                                                            : QStringLiteral(", sorted descending"));
    return {};
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount)
        return {};
    const MonitorRow& r = RowAt(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case kColId:
            return QString::fromStdString(MonitorIdText(r));
        case kColType:
            return QString::fromLatin1(MonitorKindText(r.kind));
        case kColDir:
            return QString::fromLatin1(MonitorDirectionText(r.outgoing));
        case kColDlc:
            return QString::number(r.dlc);
        case kColData:
            return QString::fromStdString(MonitorDataText(r, false));
        case kColCount:
            return QString::number(r.count);
        case kColCycle:
            return QString::fromStdString(MonitorCycleText(r));
        case kColLast:
            return QString::number(static_cast<qlonglong>(r.lastMs));
        default:
            return {};
        }
    case kChangedBytesRole:
        return column == kColData ? QVariant(static_cast<qulonglong>(r.changedMask)) : QVariant();
    case Qt::AccessibleTextRole:
        // The colour that marks changed bytes on screen, in words: "11 02 33, bytes 0 and 2 changed".
        if (column == kColData) {
            QString text = r.dataLength ? QString::fromStdString(MonitorDataText(r, false)) : QStringLiteral("No data");
            if (r.changedMask)
                text += QStringLiteral(", ") + ChangedBytesWords(r.changedMask) + QStringLiteral(" changed");
            return text;
        }
        return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        if (column == kColCycle && r.hasCycle)
            return QStringLiteral("Min %1 ms, max %2 ms")
                .arg(static_cast<qlonglong>(r.cycleMinMs))
                .arg(static_cast<qlonglong>(r.cycleMaxMs));
        if (column == kColData) {
            QString text = role == Qt::ToolTipRole ? AllBytesTip(r) : QString();
            QString changes;
            if (r.changedMask)
                changes = QStringLiteral("Changed in the last second: %1").arg(ChangedBytesWords(r.changedMask));
            else if (role == Qt::AccessibleDescriptionRole)
                changes = QStringLiteral("No byte changed in the last second");
            if (!text.isEmpty() && !changes.isEmpty())
                text += QLatin1Char('\n');
            text += changes;
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == kColDlc || column == kColCount || column == kColCycle || column == kColLast)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (column == kColData)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
        return {};
    default:
        return {};
    }
}

void MonitorTableModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column >= 0 && column < kColumnCount ? column : -1;
    m_sortOrder = order;
    Reorder();
    // The accessible names of the old and the new sorted column changed.
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

void MonitorTableModel::Reorder()
{
    std::vector<uint32_t> order = m_order;
    if (m_sortColumn < 0) {
        std::iota(order.begin(), order.end(), 0u);
    } else {
        const bool ascending = m_sortOrder == Qt::AscendingOrder;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int c = CompareRows(m_snapshot[a], m_snapshot[b], m_sortColumn);
            return ascending ? c < 0 : c > 0;
        });
    }
    if (order == m_order)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newRowOf(order.size());
    for (size_t row = 0; row < order.size(); ++row)
        newRowOf[order[row]] = static_cast<int>(row);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after << this->index(newRowOf[m_order[static_cast<size_t>(index.row())]], index.column());
    m_order = std::move(order);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void MonitorTableModel::Refresh(int64_t nowMs, uint32_t bitsPerSecond, uint32_t dataBitsPerSecond)
{
    if (m_monitor.Generation() != m_generation) {
        beginResetModel();
        m_generation = m_monitor.Generation();
        m_snapshot.clear();
        m_order.clear();
        m_monitor.Snapshot(nowMs, bitsPerSecond, m_snapshot, m_strip, dataBitsPerSecond);
        m_order.resize(m_snapshot.size());
        std::iota(m_order.begin(), m_order.end(), 0u);
        m_maxDataLength = 0;
        for (const MonitorRow& row : m_snapshot)
            m_maxDataLength = std::max<int>(m_maxDataLength, row.dataLength);
        endResetModel();
        if (m_sortColumn >= 0)
            Reorder();
        return;
    }
    // The view only reaches the snapshot through m_order, so the new keys stay out of sight until
    // they are inserted.
    const int shown = rowCount();
    m_monitor.Snapshot(nowMs, bitsPerSecond, m_snapshot, m_strip, dataBitsPerSecond);
    for (const MonitorRow& row : m_snapshot)
        m_maxDataLength = std::max<int>(m_maxDataLength, row.dataLength);
    if (shown > 0)
        emit dataChanged(index(0, 0), index(shown - 1, kColumnCount - 1));
    if (m_snapshot.size() > m_order.size()) {
        beginInsertRows({}, shown, static_cast<int>(m_snapshot.size()) - 1);
        for (size_t i = m_order.size(); i < m_snapshot.size(); ++i)
            m_order.push_back(static_cast<uint32_t>(i));
        endInsertRows();
    }
    if (m_sortColumn >= 0)
        Reorder();
}

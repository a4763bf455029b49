#include "pages/monitor/MonitorTableModel.h"

#include "command/CanLimits.h"

#include <QFont>

#include <algorithm>
#include <numeric>

namespace {

// The byte positions a mask sets, "1, 3".
QString BytePositions(uint64_t mask)
{
    QStringList positions;
    for (int j = 0; j < 64; ++j)
        if (mask >> j & 1u)
            positions << QString::number(j);
    return positions.join(QStringLiteral(", "));
}

// Bytes per line of the data cell's tool tip: a CAN FD frame's 64 bytes in four lines.
constexpr int kTipBytesPerLine = 16;

// All the bytes of a row whose cell cannot show them whole (a CAN FD frame of more than 8 bytes), in
// lines of 16 with the changed ones in brackets; empty for 8 bytes or fewer.
QString AllBytesTip(const MonitorRow& r)
{
    if (r.dataLength <= kMaxDataLength)
        return {};
    const QStringList bytes =
        QString::fromStdString(MonitorDataText(r, true)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    for (qsizetype i = 0; i < bytes.size(); i += kTipBytesPerLine)
        lines << bytes.mid(i, kTipBytesPerLine).join(QLatin1Char(' '));
    return lines.join(QLatin1Char('\n'));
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
    static const char* const kHeadings[kColumnCount] = {"Id",   "Type",  "Dir",       "DLC",
                                                        "Data", "Count", "Cycle(ms)", "Last(ms)"};
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount || role != Qt::DisplayRole)
        return {};
    return QString::fromLatin1(kHeadings[section]);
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
            return QString::fromStdString(MonitorDataText(r, true));
        case kColCount:
            return QString::number(r.count);
        case kColCycle:
            return QString::fromStdString(MonitorCycleText(r));
        case kColLast:
            return QString::number(static_cast<qlonglong>(r.lastMs));
        default:
            return {};
        }
    case Qt::FontRole:
        // The brackets already mark the changed bytes; bold and underlined, the cell stands out too.
        if (column == kColData && r.changedMask) {
            QFont font;
            font.setBold(true);
            font.setUnderline(true);
            return font;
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
                changes = QStringLiteral("Changed in the last second: byte %1").arg(BytePositions(r.changedMask));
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
        return {};
    default:
        return {};
    }
}

QVariant MonitorTableModel::SortKey(const MonitorRow& r, int column) const
{
    switch (column) {
    case kColId:
        return static_cast<qulonglong>(r.id);
    case kColType:
        return r.kind;
    case kColDir:
        return r.outgoing;
    case kColDlc:
        return r.dlc;
    case kColData:
        return QString::fromStdString(MonitorDataText(r, false));
    case kColCount:
        return static_cast<qulonglong>(r.count);
    case kColCycle:
        return r.hasCycle ? r.cycleMs : -1.0;
    case kColLast:
        return static_cast<qlonglong>(r.lastMs);
    default:
        return {};
    }
}

void MonitorTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<uint32_t> oldOrder = m_order;
    std::stable_sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) {
        const QVariant ka = SortKey(m_snapshot[a], column);
        const QVariant kb = SortKey(m_snapshot[b], column);
        const auto c = QVariant::compare(ka, kb);
        return order == Qt::AscendingOrder ? c == QPartialOrdering::Less : c == QPartialOrdering::Greater;
    });
    std::vector<int> newRowOf(m_order.size());
    for (size_t row = 0; row < m_order.size(); ++row)
        newRowOf[m_order[row]] = static_cast<int>(row);
    QModelIndexList after;
    for (const QModelIndex& index : before)
        after << this->index(newRowOf[oldOrder[static_cast<size_t>(index.row())]], index.column());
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
        endResetModel();
        return;
    }
    // The view only reaches the snapshot through m_order, so the new keys stay out of sight until
    // they are inserted.
    const int shown = rowCount();
    m_monitor.Snapshot(nowMs, bitsPerSecond, m_snapshot, m_strip, dataBitsPerSecond);
    if (shown > 0)
        emit dataChanged(index(0, 0), index(shown - 1, kColumnCount - 1));
    if (m_snapshot.size() > m_order.size()) {
        beginInsertRows({}, shown, static_cast<int>(m_snapshot.size()) - 1);
        for (size_t i = m_order.size(); i < m_snapshot.size(); ++i)
            m_order.push_back(static_cast<uint32_t>(i));
        endInsertRows();
    }
}

#include "pages/trace/TraceTableModel.h"

#include "controls/TraceListView.h"
#include "trace/TraceLog.h"

#include <algorithm>
#include <climits>

namespace {

// The digits of 16 bytes: a line of a long data cell's tip.
constexpr size_t kDataTipDigitsPerLine = 32;

int ClampRows(size_t rows)
{
    return static_cast<int>(std::min<size_t>(rows, INT_MAX));
}

} // namespace

TraceTableModel::TraceTableModel(TraceLog& log, QObject* parent)
    : QAbstractTableModel(parent), m_log(log), m_publishedRows(ClampRows(log.RowCount())),
      m_publishedGeneration(log.Generation())
{
    // Changes to rows published here are already part of what views will read.
    m_log.TakeLowestChangedRow();
    m_timerSync.setInterval(kSyncIntervalMs);
    connect(&m_timerSync, &QTimer::timeout, this, &TraceTableModel::Sync);
}

TraceTableModel::~TraceTableModel() = default;

void TraceTableModel::SetMessageNamer(std::function<QString(size_t row)> namer)
{
    m_namer = std::move(namer);
    if (m_publishedRows > 0)
        emit dataChanged(index(0, TraceLog::kColId), index(m_publishedRows - 1, TraceLog::kColId), {Qt::DisplayRole});
}

int TraceTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_publishedRows;
}

int TraceTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : TraceLog::kColumnCount;
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_publishedRows || index.column() >= TraceLog::kColumnCount)
        return {};
    const auto row = static_cast<size_t>(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        // Cells are 8-bit, one byte per character.
        m_log.CellInto(row, index.column(), m_cell);
        QString text = QString::fromLatin1(m_cell.data(), static_cast<qsizetype>(m_cell.size()));
        if (index.column() == TraceLog::kColId && m_namer && !text.isEmpty()) {
            const QString name = m_namer(row);
            if (!name.isEmpty())
                text += QLatin1Char(' ') + name;
        }
        // A remote frame carries no data: its empty Data cell says so, where a data frame's would not
        // be empty for the length it gives. The trace file keeps the cell as it is.
        TraceLog::RowFrameInfo frame;
        if (index.column() == TraceLog::kColData && text.isEmpty() && m_log.RowFrame(row, frame) &&
            (frame.frameKind & kKindRemote) != 0)
            text = QStringLiteral("Remote request");
        return text;
    }
    case Qt::ToolTipRole: {
        // A CAN FD frame's data (up to 128 digits) is cut short in its cell; the tip holds all of it,
        // 16 bytes a line.
        TraceLog::RowFrameInfo frame;
        if (index.column() != TraceLog::kColData || !m_log.RowFrame(row, frame))
            return {};
        m_log.CellInto(row, index.column(), m_cell);
        if (m_cell.size() <= kDataTipDigitsPerLine / 2)
            return {};
        QString tip;
        for (size_t at = 0; at < m_cell.size(); at += kDataTipDigitsPerLine) {
            if (at)
                tip += QLatin1Char('\n');
            tip += QString::fromLatin1(m_cell.data() + at,
                                       static_cast<qsizetype>(std::min(kDataTipDigitsPerLine, m_cell.size() - at)));
        }
        return tip;
    }
    case Qt::TextAlignmentRole:
        return static_cast<int>(Qt::AlignCenter);
    case TraceListView::kRowBackgroundRole:
        return static_cast<uint>(m_log.RowBackground(row));
    case TraceListView::kRowTextColorRole:
        return static_cast<uint>(m_log.RowTextColor(row));
    default:
        return {};
    }
}

QVariant TraceTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kHeadings[TraceLog::kColumnCount] = {"Time(ms)", "Type", "Id", "DLC", "Data"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < TraceLog::kColumnCount)
        return QString::fromLatin1(kHeadings[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TraceTableModel::Sync()
{
    const size_t lowestChanged = m_log.TakeLowestChangedRow();
    const int rows = ClampRows(m_log.RowCount());

    // Rows only go away all at once, by Clear; the rows added after it are inserted below like any.
    if (m_log.Generation() != m_publishedGeneration || rows < m_publishedRows) {
        m_publishedGeneration = m_log.Generation();
        if (m_publishedRows > 0) {
            beginResetModel();
            m_publishedRows = 0;
            endResetModel();
        }
    } else if (lowestChanged < static_cast<size_t>(m_publishedRows)) {
        // Only the lowest changed row is known; everything from it to the last published row repaints.
        emit dataChanged(index(static_cast<int>(lowestChanged), 0),
                         index(m_publishedRows - 1, TraceLog::kColumnCount - 1), {Qt::DisplayRole});
    }

    if (rows > m_publishedRows) {
        beginInsertRows(QModelIndex(), m_publishedRows, rows - 1);
        m_publishedRows = rows;
        endInsertRows();
        emit rowsAppended();
    }
}

void TraceTableModel::StartAutoSync()
{
    m_timerSync.start();
}

void TraceTableModel::StopAutoSync()
{
    m_timerSync.stop();
}

#pragma once
// The monitor's rows as a table model for the Monitor page: one row per identifier, frame kind and
// direction, each cell formatted only when a view asks for it. Refresh takes a snapshot of the
// counters and publishes it in one step: new keys as rows at the end, the values of the others in
// place. Until the user picks a column, rows stay in the order their keys first came; once sorted,
// every refresh sorts again (stably, so rows that compare equal do not swap), so the order the header
// shows is the order the table has. Persistent indexes follow their rows, so a view keeps its
// selection across the moves.
//
// Lives on the GUI thread, beside the trace log that owns the counters.

#include "monitor/BusMonitor.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

class MonitorTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        kColId,
        kColType,
        kColDir,
        kColDlc,
        kColData,
        kColCount,
        kColCycle,
        kColLast,
        kColumnCount
    };
    // The data cell's changed bytes for its delegate: bit j set, byte j changed in the last second.
    static constexpr int kChangedBytesRole = Qt::UserRole + 1;

    explicit MonitorTableModel(const BusMonitor& monitor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The sorted column's accessible name says so ("Count, sorted descending").
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sorts now and after every refresh; stable. A column out of range (-1) goes back to the order the
    // keys first came, and stays there.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // Publishes the counters as of nowMs (the trace's time) at the given bit rates (a CAN FD link's data
    // phase at dataBitsPerSecond, 0 for none).
    void Refresh(int64_t nowMs, uint32_t bitsPerSecond, uint32_t dataBitsPerSecond = 0);
    const MonitorStrip& Strip() const { return m_strip; }
    // The snapshot row shown at a position of the view.
    const MonitorRow& RowAt(int row) const { return m_snapshot[m_order[static_cast<size_t>(row)]]; }
    // The widest data any row holds, in bytes.
    int MaxDataLength() const { return m_maxDataLength; }

private:
    // Puts m_order in the order of the sort column, telling the views only when a row moves.
    void Reorder();

    const BusMonitor& m_monitor;
    std::vector<MonitorRow> m_snapshot; // in the order the keys first came
    std::vector<uint32_t> m_order;      // view row -> snapshot index
    MonitorStrip m_strip;
    uint64_t m_generation = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    int m_maxDataLength = 0;
};

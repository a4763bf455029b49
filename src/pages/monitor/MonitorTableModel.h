#pragma once
// The monitor's rows as a table model for the Monitor page: one row per identifier, frame kind and
// direction, each cell formatted only when a view asks for it. Refresh takes a snapshot of the
// counters and publishes it in one step: new keys as rows at the end, the values of the others in
// place. Rows keep their places from one refresh to the next; only sort(), which the view calls when
// the user picks a column, reorders them, so rows never jump under the reader's eyes.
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

    explicit MonitorTableModel(const BusMonitor& monitor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable: rows that compare equal keep their order. A column out of range changes nothing.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Publishes the counters as of nowMs (the trace's time) at the given bit rates (a CAN FD link's data
    // phase at dataBitsPerSecond, 0 for none).
    void Refresh(int64_t nowMs, uint32_t bitsPerSecond, uint32_t dataBitsPerSecond = 0);
    const MonitorStrip& Strip() const { return m_strip; }
    // The snapshot row shown at a position of the view.
    const MonitorRow& RowAt(int row) const { return m_snapshot[m_order[static_cast<size_t>(row)]]; }

private:
    QVariant SortKey(const MonitorRow& row, int column) const;

    const BusMonitor& m_monitor;
    std::vector<MonitorRow> m_snapshot; // in the order the keys first came
    std::vector<uint32_t> m_order;      // view row -> snapshot index
    MonitorStrip m_strip;
    uint64_t m_generation = 0;
};

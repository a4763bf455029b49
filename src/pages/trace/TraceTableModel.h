#pragma once
// The trace log as a table model for the trace list: five columns, one row per log row, each cell
// formatted only when a view asks for it. The model is not told about single rows: Sync() compares
// the log with what the views were last told and publishes the difference in one step (a reset after
// a Clear, one insert for all new rows, one dataChanged for rows written in place). A short timer
// calls it, so a burst of thousands of frames a second costs one notification per tick.
//
// Lives on the GUI thread, beside the log it reads.

#include <QAbstractTableModel>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

class TraceLog;

class TraceTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kSyncIntervalMs = 30;

    // Rows already in the log are published at once.
    explicit TraceTableModel(TraceLog& log, QObject* parent = nullptr);
    ~TraceTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Publishes what changed in the log since the last call. The model must be the log's only caller
    // of TakeLowestChangedRow.
    void Sync();
    // The name a loaded signal database gives a row's frame ("EngineData"), shown after its identifier;
    // empty for none. Without a namer the identifier stands alone, as the trace file has it.
    void SetMessageNamer(std::function<QString(size_t row)> namer);
    void StartAutoSync();
    void StopAutoSync();

signals:
    // After new rows were inserted; the list scrolls to the newest one.
    void rowsAppended();

private:
    TraceLog& m_log;
    std::function<QString(size_t)> m_namer;
    QTimer m_timerSync;
    int m_publishedRows = 0;
    uint64_t m_publishedGeneration = 0;
    mutable std::string m_cell; // reused by data(), so a repaint allocates nothing per cell
};

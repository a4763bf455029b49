#pragma once
// Two tables of decoded signals: one frame's (the row selected in the trace) and the latest value of
// every signal of every known message seen (the Monitor page, refreshed on its timer). Both read what
// TraceSignals and TraceSignalFeed hold; neither decodes on its own.

#include "tracesignals/TraceSignals.h"

#include <QAbstractTableModel>

#include <vector>

// Message, Signal, Value, Unit, Label, and for the latest values the time since the last frame.
class DecodedSignalsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        kColMessage,
        kColSignal,
        kColValue,
        kColUnit,
        kColLabel,
        kColAge,
        kColumnCount
    };

    // withAge: the latest values' table, with its Age column and late messages marked.
    explicit DecodedSignalsModel(bool withAge, QObject* parent = nullptr);

    // One frame: its message's signals, those it does not carry marked missing; empty for nullptr.
    void ShowFrame(const MessageDefinition* message, const std::vector<DecodedSignal>& values);
    // The latest values of every message seen; nowMs for their age. Rows that stay keep their place, so
    // a selection survives a refresh.
    void ShowLatest(const std::vector<MessageLatest>& latest, int64_t nowMs);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row
    {
        const MessageDefinition* message = nullptr;
        size_t signal = 0;
        DecodedSignal value;
        int64_t ageMs = -1; // -1: no age column
        bool late = false;
    };

    bool m_withAge;
    std::vector<Row> m_rows;
};

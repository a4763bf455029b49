#include "SignalTableModels.h"

#include "signals/SignalText.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace {

QString Text(const std::string& bytes)
{
    // DBC files are most often Windows-1252, sometimes UTF-8: UTF-8 when it is valid, else Latin-1.
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

} // namespace

DecodedSignalsModel::DecodedSignalsModel(bool withAge, QObject* parent)
    : QAbstractTableModel(parent), m_withAge(withAge)
{
}

void DecodedSignalsModel::ShowFrame(const MessageDefinition* message, const std::vector<DecodedSignal>& values)
{
    beginResetModel();
    m_rows.clear();
    if (message)
        for (size_t i = 0; i < message->SignalCount() && i < values.size(); ++i)
            m_rows.push_back({message, i, values[i], -1, false});
    endResetModel();
}

void DecodedSignalsModel::ShowLatest(const std::vector<MessageLatest>& latest, int64_t nowMs)
{
    std::vector<Row> rows;
    for (const MessageLatest& message : latest) {
        const bool late = TraceSignalFeed::Late(message, nowMs);
        for (size_t i = 0; i < message.message->SignalCount() && i < message.values.size(); ++i)
            rows.push_back({message.message, i, message.values[i], std::max<int64_t>(0, nowMs - message.lastMs), late});
    }
    const bool sameRows = rows.size() == m_rows.size() &&
                          std::equal(rows.begin(), rows.end(), m_rows.begin(), [](const Row& a, const Row& b) {
                              return a.message == b.message && a.signal == b.signal;
                          });
    if (!sameRows) {
        // Messages are only ever added at the end (in the order first seen): new rows are inserted.
        const bool grows = rows.size() > m_rows.size() &&
                           std::equal(m_rows.begin(), m_rows.end(), rows.begin(), [](const Row& a, const Row& b) {
                               return a.message == b.message && a.signal == b.signal;
                           });
        if (!grows) {
            beginResetModel();
            m_rows = std::move(rows);
            endResetModel();
            return;
        }
        beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(rows.size()) - 1);
        const size_t old = m_rows.size();
        m_rows = std::move(rows);
        endInsertRows();
        if (old > 0)
            emit dataChanged(index(0, 0), index(static_cast<int>(old) - 1, kColumnCount - 1));
        return;
    }
    m_rows = std::move(rows);
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(m_rows.size()) - 1, kColumnCount - 1));
}

int DecodedSignalsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DecodedSignalsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : (m_withAge ? kColumnCount : kColAge);
}

QVariant DecodedSignalsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const SignalDefinition& signal = row.message->signalList[row.signal];
    if (role == Qt::ToolTipRole && index.column() == kColSignal && !signal.comment.empty())
        return Text(signal.comment);
    if (role == Qt::ToolTipRole && index.column() == kColMessage && !row.message->comment.empty())
        return Text(row.message->comment);
    if (role == Qt::ForegroundRole && row.late)
        return QBrush(QColor(0xB0, 0x00, 0x00));
    if (role == Qt::TextAlignmentRole && (index.column() == kColValue || index.column() == kColAge))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case kColMessage:
        return Text(row.message->name);
    case kColSignal:
        return Text(signal.name);
    case kColValue:
        // Twelve significant digits: a factor such as 0.1 leaves 19.200000000000003 where the user
        // reads 19.2 (the CSV keeps every digit).
        return row.value.present ? QString::number(row.value.physical, 'g', 12) : QStringLiteral("missing");
    case kColUnit:
        return Text(signal.unit);
    case kColLabel:
        return row.value.present && row.value.label ? Text(*row.value.label) : QString();
    case kColAge:
        if (row.ageMs < 0)
            return {};
        return row.late ? QStringLiteral("%1 ms, late").arg(row.ageMs) : QStringLiteral("%1 ms").arg(row.ageMs);
    default:
        return {};
    }
}

QVariant DecodedSignalsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kHeadings[] = {"Message", "Signal", "Value", "Unit", "Label", "Age"};
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(kHeadings[section]) : QVariant();
}

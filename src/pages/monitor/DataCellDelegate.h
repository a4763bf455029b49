#pragma once
// Paints the Monitor table's data cells: the bytes in lines of 16 (a CAN FD frame's 64 bytes in four
// lines, so every byte shows without scrolling sideways), each byte changed in the last second on a
// soft amber tint, the one mark of a change (the cell's accessible text says it in words). A column
// made narrower than a line ends the line at a whole byte with an ellipsis; the tool tip holds all of
// them. GUI thread.

#include <QStyledItemDelegate>

#include <algorithm>

class DataCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kBytesPerLine = 16;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The lines a cell of dataLength bytes takes (1 for none).
    static int LineCount(int dataLength) { return std::max(1, (dataLength + kBytesPerLine - 1) / kBytesPerLine); }
    // The pixels of one byte's two digits.
    static int ByteWidth(const QFontMetrics& metrics);
    // The pixels the text of a line of `bytes` bytes needs, margins included.
    static int LineWidth(const QFontMetrics& metrics, int bytes);
    // The pixels of a cell's height for `lines` lines.
    static int CellHeight(const QFontMetrics& metrics, int lines) { return lines * metrics.height() + 4; }
    // The tint behind a changed byte.
    static QColor ChangedTint() { return QColor(0xFF, 0xDF, 0x80); }
};

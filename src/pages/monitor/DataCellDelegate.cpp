#include "pages/monitor/DataCellDelegate.h"

#include "pages/monitor/MonitorTableModel.h"

#include <QApplication>
#include <QPainter>

namespace {

// Qt's own item text margin, so the bytes line up with the other columns' text.
int TextMargin(const QWidget* widget)
{
    const QStyle* style = widget ? widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

} // namespace

int DataCellDelegate::ByteWidth(const QFontMetrics& metrics)
{
    // Hex digits need not be of one width ("D" is wider than "1" in many fonts): each byte gets the
    // room of the widest, so the bytes of the lines below stand in columns.
    int widest = 0;
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        widest = std::max(widest, metrics.horizontalAdvance(c));
    return 2 * widest;
}

int DataCellDelegate::LineWidth(const QFontMetrics& metrics, int bytes)
{
    if (bytes <= 0)
        return 0;
    const int step = ByteWidth(metrics) + metrics.horizontalAdvance(QLatin1Char(' '));
    return (bytes - 1) * step + ByteWidth(metrics) + 2 * (TextMargin(nullptr) + 2);
}

QSize DataCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStringList bytes = index.data(Qt::DisplayRole).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const int count = static_cast<int>(bytes.size());
    return {LineWidth(option.fontMetrics, std::min(count, kBytesPerLine)),
            CellHeight(option.fontMetrics, LineCount(count))};
}

void DataCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStringList bytes = opt.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The background, the selection and the focus frame as every other cell has them.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const uint64_t changed = index.data(MonitorTableModel::kChangedBytesRole).toULongLong();
    const QFontMetrics& metrics = opt.fontMetrics;
    const int margin = TextMargin(widget);
    const QRect area = opt.rect.adjusted(margin, 2, -margin, -2);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QColor text = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const int byteWidth = ByteWidth(metrics);
    const int step = byteWidth + metrics.horizontalAdvance(QLatin1Char(' '));
    const int ellipsisWidth = metrics.horizontalAdvance(QChar(0x2026));

    painter->save();
    painter->setClipRect(opt.rect);
    painter->setFont(opt.font);
    const int count = static_cast<int>(bytes.size());
    for (int line = 0; line * kBytesPerLine < count; ++line) {
        const int y = area.top() + line * metrics.height();
        const int first = line * kBytesPerLine;
        const int last = std::min(count, first + kBytesPerLine);
        for (int j = first; j < last; ++j) {
            const int x = area.left() + (j - first) * step;
            // Room for this byte, and for an ellipsis after it when more bytes follow on the line.
            const int need = byteWidth + (j + 1 < last ? step - byteWidth + ellipsisWidth : 0);
            if (x + need > area.right() + 1) {
                painter->setPen(text);
                painter->drawText(QPoint(x, y + metrics.ascent()), QString(QChar(0x2026)));
                break;
            }
            const QRect cell(x, y, byteWidth, metrics.height());
            if (j < 64 && (changed >> j & 1u)) {
                painter->fillRect(cell.adjusted(-2, 0, 2, 0), ChangedTint());
                // Dark on the light tint, whatever the row's own text colour.
                painter->setPen(QColor(0x20, 0x20, 0x20));
            } else {
                painter->setPen(text);
            }
            painter->drawText(cell, Qt::AlignCenter, bytes[j]);
        }
    }
    painter->restore();
}

#include "controls/RecordingIndicator.h"

#include <QPainter>

const QColor RecordingIndicator::kDotColour(220, 0, 0);

RecordingIndicator::RecordingIndicator(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    hide();
}

void RecordingIndicator::SetPath(const QString& path)
{
    m_path = path;
    const QString whole = path.isEmpty() ? QString() : QStringLiteral("Recording to %1").arg(path);
    setToolTip(whole);
    setAccessibleName(whole);
    setAccessibleDescription(path.isEmpty() ? QString() : QStringLiteral("The trace is being recorded"));
    UpdateText();
    setVisible(!path.isEmpty());
}

int RecordingIndicator::DotRoom() const
{
    // The dot is as tall as a capital letter, with half of it again as the gap before the text.
    const int diameter = qMax(4, fontMetrics().capHeight());
    return diameter + diameter / 2;
}

void RecordingIndicator::UpdateText()
{
    if (m_path.isEmpty()) {
        setText(QString());
        return;
    }
    const QString whole = QStringLiteral("Recording to %1").arg(m_path);
    const int room = qMax(0, contentsRect().width() - DotRoom());
    setText(fontMetrics().elidedText(whole, Qt::ElideMiddle, room));
}

QRect RecordingIndicator::DotRect() const
{
    if (text().isEmpty())
        return {};
    const QRect area = contentsRect();
    const int diameter = qMax(4, fontMetrics().capHeight());
    const int textLeft = area.right() + 1 - fontMetrics().horizontalAdvance(text());
    const int left = qMax(area.left(), textLeft - DotRoom());
    return {left, area.center().y() - diameter / 2, diameter, diameter};
}

void RecordingIndicator::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    const QRect dot = DotRect();
    if (dot.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDotColour);
    painter.drawEllipse(dot);
}

void RecordingIndicator::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    UpdateText();
}

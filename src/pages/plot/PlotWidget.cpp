#include "PlotWidget.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLeftMargin = 72;   // the value labels
constexpr double kBottomMargin = 22; // the time labels
constexpr double kLaneGap = 6;
constexpr double kShortestView = 1e-6; // seconds: below this the doubles of a capture's times run out

// A step of 1, 2 or 5 times a power of ten that cuts the span into about `parts`.
double NiceStep(double span, int parts)
{
    const double raw = span / std::max(parts, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

// As few digits as the step needs.
QString NumberText(double value, double step)
{
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step))), 0, 9);
    return QString::number(value, 'f', decimals);
}

QString ValueText(double value)
{
    return QString::number(value, 'g', 10);
}

} // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(240, 160);
    setAccessibleName(QStringLiteral("Signal plot"));
    UpdateDescription();
}

void PlotWidget::SetTraces(std::vector<PlotTrace> traces)
{
    m_traces = std::move(traces);
    UpdateDescription();
    update();
}

void PlotWidget::SetLanes(bool oneLanePerSignal)
{
    m_lanes = oneLanePerSignal;
    update();
}

void PlotWidget::SetView(double start, double end)
{
    if (!std::isfinite(start) || !std::isfinite(end))
        return;
    if (end - start < kShortestView) {
        const double middle = (start + end) / 2;
        start = middle - kShortestView / 2;
        end = middle + kShortestView / 2;
    }
    m_viewStart = start;
    m_viewEnd = end;
    ViewMoved();
}

void PlotWidget::FitAll()
{
    double first = 0;
    double last = 0;
    bool any = false;
    for (const PlotTrace& trace : m_traces) {
        if (!trace.series || trace.series->Empty())
            continue;
        first = any ? std::min(first, trace.series->FirstTime()) : trace.series->FirstTime();
        last = any ? std::max(last, trace.series->LastTime()) : trace.series->LastTime();
        any = true;
    }
    if (!any)
        return SetView(0, 1);
    // A single point gets a second around it.
    if (last - first < kShortestView)
        return SetView(first - 0.5, last + 0.5);
    SetView(first, last);
}

void PlotWidget::Zoom(double factor, double around)
{
    SetView(around - (around - m_viewStart) * factor, around + (m_viewEnd - around) * factor);
}

void PlotWidget::SetFollow(bool follow)
{
    m_follow = follow;
    DataChanged();
}

void PlotWidget::DataChanged()
{
    if (m_follow) {
        double last = m_viewEnd;
        bool any = false;
        for (const PlotTrace& trace : m_traces)
            if (trace.series && !trace.series->Empty()) {
                last = any ? std::max(last, trace.series->LastTime()) : trace.series->LastTime();
                any = true;
            }
        if (any && last > m_viewEnd) {
            const double span = m_viewEnd - m_viewStart;
            m_viewEnd = last;
            m_viewStart = last - span;
            ViewMoved();
            return;
        }
    }
    UpdateDescription();
    update();
}

void PlotWidget::SetCursorTime(std::optional<double> time)
{
    m_cursor = time;
    UpdateDescription();
    update();
    emit cursorMoved(CursorReadout());
}

QString PlotWidget::CursorReadout() const
{
    if (!m_cursor)
        return m_traces.empty() ? QStringLiteral("No signals chosen")
                                : QStringLiteral("Point at the plot to read the values");
    QStringList values;
    for (const PlotTrace& trace : m_traces) {
        double value = 0;
        const QString text = trace.series && trace.series->ValueAtTime(*m_cursor, value)
                                 ? ValueText(value) + (trace.unit.isEmpty() ? QString() : QLatin1Char(' ') + trace.unit)
                                 : QStringLiteral("no value yet");
        values << trace.name + QLatin1Char(' ') + text;
    }
    return NumberText(*m_cursor, NiceStep(m_viewEnd - m_viewStart, 10000)) + QStringLiteral(" s: ") +
           values.join(QStringLiteral(", "));
}

QRectF PlotWidget::PlotArea() const
{
    return QRectF(kLeftMargin, 4, std::max(1.0, width() - kLeftMargin - 8),
                  std::max(1.0, height() - 4 - kBottomMargin));
}

double PlotWidget::TimeAtX(double x) const
{
    const QRectF area = PlotArea();
    return m_viewStart + (x - area.left()) / area.width() * (m_viewEnd - m_viewStart);
}

double PlotWidget::XAtTime(double time) const
{
    const QRectF area = PlotArea();
    return area.left() + (time - m_viewStart) / (m_viewEnd - m_viewStart) * area.width();
}

void PlotWidget::Pan(double fraction)
{
    const double shift = (m_viewEnd - m_viewStart) * fraction;
    SetView(m_viewStart + shift, m_viewEnd + shift);
}

void PlotWidget::ViewMoved()
{
    UpdateDescription();
    update();
    emit viewChanged(m_viewStart, m_viewEnd);
    if (m_cursor)
        emit cursorMoved(CursorReadout());
}

void PlotWidget::UpdateDescription()
{
    const double step = NiceStep(m_viewEnd - m_viewStart, 8);
    const QString text = QStringLiteral("%1 signals from %2 s to %3 s. %4")
                             .arg(m_traces.size())
                             .arg(NumberText(m_viewStart, step), NumberText(m_viewEnd, step), CursorReadout());
    if (text == accessibleDescription())
        return;
    setAccessibleDescription(text);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRectF area = PlotArea();
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);

    // Time axis: ticks at a round step, labelled below the plot.
    const double span = m_viewEnd - m_viewStart;
    const double step = NiceStep(span, std::max(2, static_cast<int>(area.width() / 90)));
    painter.setPen(grid);
    painter.drawRect(area);
    for (double t = std::ceil(m_viewStart / step) * step; t <= m_viewEnd; t += step) {
        const double x = XAtTime(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(text);
        painter.drawText(QRectF(x - 60, area.bottom() + 2, 120, kBottomMargin - 2), Qt::AlignHCenter | Qt::AlignTop,
                         NumberText(t, step));
    }

    if (m_traces.empty()) {
        painter.setPen(text);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("Choose signals to plot"));
        return;
    }

    const int laneCount = m_lanes ? static_cast<int>(m_traces.size()) : 1;
    const double laneHeight = (area.height() - kLaneGap * (laneCount - 1)) / laneCount;
    const int columns = std::max(1, static_cast<int>(area.width()));
    std::vector<QLineF> lines;
    for (int lane = 0; lane < laneCount; ++lane) {
        const QRectF laneArea(area.left(), area.top() + lane * (laneHeight + kLaneGap), area.width(), laneHeight);
        const size_t firstTrace = m_lanes ? static_cast<size_t>(lane) : 0;
        const size_t endTrace = m_lanes ? firstTrace + 1 : m_traces.size();

        // The lane's scale: what is in view, with the value in force at the left edge.
        double low = 0;
        double high = 0;
        bool any = false;
        for (size_t i = firstTrace; i < endTrace; ++i) {
            const PlotSeries* series = m_traces[i].series;
            if (!series || series->Empty())
                continue;
            size_t begin = series->LowerBound(m_viewStart);
            begin -= begin > 0 ? 1 : 0;
            const size_t end = series->LowerBound(m_viewEnd);
            if (end <= begin && begin >= series->Size())
                continue;
            const auto [min, max] = series->MinMax(begin, std::max(end, begin + 1));
            low = any ? std::min(low, min) : min;
            high = any ? std::max(high, max) : max;
            any = true;
        }
        const double pad = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
        low -= pad;
        high += pad;
        auto yAt = [&](double value) { return laneArea.bottom() - (value - low) / (high - low) * laneArea.height(); };

        painter.setPen(grid);
        if (m_lanes && lane > 0)
            painter.drawLine(QPointF(area.left(), laneArea.top() - kLaneGap / 2),
                             QPointF(area.right(), laneArea.top() - kLaneGap / 2));
        painter.setPen(text);
        const QRectF labels(0, laneArea.top(), kLeftMargin - 4, laneArea.height());
        painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, ValueText(high));
        painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, ValueText(low));

        painter.save();
        painter.setClipRect(laneArea);
        for (size_t i = firstTrace; i < endTrace; ++i) {
            const PlotTrace& trace = m_traces[i];
            painter.setPen(QPen(trace.color, 1));
            const QString title =
                trace.unit.isEmpty() ? trace.name : trace.name + QStringLiteral(" [") + trace.unit + ']';
            painter.drawText(laneArea.adjusted(4, 2 + 14.0 * static_cast<double>(i - firstTrace), -4, 0),
                             Qt::AlignLeft | Qt::AlignTop, title);
            if (!trace.series || trace.series->Empty())
                continue;
            trace.series->Decimate(m_viewStart, m_viewEnd, columns, m_columns);
            lines.clear();
            // Joined to the value in force at the left edge, and on to the first point after the right.
            std::optional<QPointF> previous;
            double before = 0;
            if (trace.series->ValueAtTime(m_viewStart, before) && std::isfinite(before))
                previous = QPointF(area.left(), yAt(before));
            for (int c = 0; c < columns; ++c) {
                const PlotSeries::Column& column = m_columns[static_cast<size_t>(c)];
                if (column.empty)
                    continue;
                const double x = area.left() + c + 0.5;
                if (previous)
                    lines.emplace_back(*previous, QPointF(x, yAt(column.first)));
                lines.emplace_back(QPointF(x, yAt(column.min)), QPointF(x, yAt(column.max)));
                previous = QPointF(x, yAt(column.last));
            }
            const size_t after = trace.series->LowerBound(m_viewEnd);
            if (previous && after < trace.series->Size() && std::isfinite(trace.series->ValueAt(after)))
                lines.emplace_back(*previous,
                                   QPointF(XAtTime(trace.series->TimeAt(after)), yAt(trace.series->ValueAt(after))));
            painter.drawLines(lines.data(), static_cast<int>(lines.size()));
        }
        painter.restore();
    }

    if (m_cursor && *m_cursor >= m_viewStart && *m_cursor <= m_viewEnd) {
        const double x = XAtTime(*m_cursor);
        painter.setPen(QPen(text, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

void PlotWidget::wheelEvent(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    Zoom(std::pow(0.8, steps), TimeAtX(event->position().x()));
    event->accept();
}

void PlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragFromX = event->position().x();
        m_dragViewStart = m_viewStart;
        setCursor(Qt::ClosedHandCursor);
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragFromX) {
        const double span = m_viewEnd - m_viewStart;
        const double shift = (*m_dragFromX - event->position().x()) / PlotArea().width() * span;
        SetView(m_dragViewStart + shift, m_dragViewStart + shift + span);
        return;
    }
    if (PlotArea().contains(event->position()))
        SetCursorTime(TimeAtX(event->position().x()));
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragFromX) {
        m_dragFromX.reset();
        unsetCursor();
    }
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    FitAll();
}

void PlotWidget::keyPressEvent(QKeyEvent* event)
{
    const double middle =
        m_cursor && *m_cursor >= m_viewStart && *m_cursor <= m_viewEnd ? *m_cursor : (m_viewStart + m_viewEnd) / 2;
    const double span = m_viewEnd - m_viewStart;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        Zoom(0.5, middle);
        break;
    case Qt::Key_Minus:
        Zoom(2.0, middle);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const double direction = event->key() == Qt::Key_Left ? -1 : 1;
        if (event->modifiers() & Qt::ShiftModifier) // the cursor, a pixel column at a time
            SetCursorTime(m_cursor.value_or(middle) + direction * span / PlotArea().width());
        else
            Pan(direction * 0.1);
        break;
    }
    case Qt::Key_Home:
        FitAll();
        break;
    case Qt::Key_Escape:
        SetCursorTime(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

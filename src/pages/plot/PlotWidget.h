#pragma once
// Signals drawn against time: one lane per signal or all on a shared axis, each lane scaled to what is
// in view. Zoom with the wheel or + and -, pan by dragging or with the arrow keys, Home fits everything;
// the cursor follows the mouse (or is moved with the keyboard) and reads every signal's value at its
// time. While live, the view can follow the newest points.
//
// It draws what PlotSeries gives: per pixel column the lowest and highest value and the column's end
// points, so a redraw costs the same for ten points or ten million.

#include "plot/PlotSeries.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

struct PlotTrace
{
    QString name; // "EngineData.EngineSpeed"
    QString unit; // "rpm", or empty
    const PlotSeries* series = nullptr;
    QColor color;
};

class PlotWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlotWidget(QWidget* parent = nullptr);

    // The series must outlive the widget's use of them; the view stays where it is.
    void SetTraces(std::vector<PlotTrace> traces);
    const std::vector<PlotTrace>& Traces() const { return m_traces; }
    void SetLanes(bool oneLanePerSignal);
    bool Lanes() const { return m_lanes; }

    // The view: the span of time across the plot, in seconds.
    void SetView(double start, double end);
    double ViewStart() const { return m_viewStart; }
    double ViewEnd() const { return m_viewEnd; }
    // The whole time of every trace.
    void FitAll();
    // Zooms by the factor (below 1 zooms in) around a time.
    void Zoom(double factor, double around);
    // While following, new points move the view so that the newest stays at the right edge.
    void SetFollow(bool follow);
    bool Follow() const { return m_follow; }
    // Points were appended to the series (or the series changed).
    void DataChanged();

    std::optional<double> CursorTime() const { return m_cursor; }
    void SetCursorTime(std::optional<double> time);
    // "12.345 s: EngineSpeed 1200 rpm, Gear 3", or a hint while there is no cursor.
    QString CursorReadout() const;

signals:
    void viewChanged(double start, double end);
    void cursorMoved(const QString& readout);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF PlotArea() const;
    double TimeAtX(double x) const;
    double XAtTime(double time) const;
    void Pan(double fraction);
    void ViewMoved();
    void UpdateDescription();

    std::vector<PlotTrace> m_traces;
    bool m_lanes = true;
    bool m_follow = false;
    double m_viewStart = 0;
    double m_viewEnd = 1;
    std::optional<double> m_cursor;
    std::optional<double> m_dragFromX;
    double m_dragViewStart = 0;
    // Kept between paints: the columns of one trace at a time.
    std::vector<PlotSeries::Column> m_columns;
};

// The plot's redraw with millions of points: a signal of N points (10 million by default) drawn into
// an image the size of a large window, whole, then after each of several zooms and pans. Prints the
// time of each redraw and the worst. Run by hand:
//   bench_plot [POINTS]
// The target: a redraw after a zoom in at most 50 ms for 10 million points.

#include "pages/plot/PlotWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long points = argc > 1 ? std::atol(argv[1]) : 10'000'000;

    PlotSeries series;
    series.Reserve(static_cast<size_t>(points));
    const auto fillStart = std::chrono::steady_clock::now();
    // A noisy engine speed at 1 kHz: slow swings with a fast ripple, so every column has a spread.
    for (long i = 0; i < points; ++i) {
        const double t = static_cast<double>(i) * 1e-3;
        series.Append(t, 2000 + 1500 * std::sin(t / 60) + 40 * std::sin(t * 7.3) + static_cast<double>(i % 13));
    }
    const double fillMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fillStart).count();

    PlotWidget plot;
    plot.resize(1600, 700);
    plot.SetTraces({{QStringLiteral("Engine.EngineSpeed"), QStringLiteral("rpm"), &series, QColor(0x1F, 0x77, 0xB4)}});
    plot.FitAll();
    QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);

    auto redraw = [&] {
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&image);
        plot.render(&painter);
        painter.end();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };

    std::printf("plot: %ld points appended in %.0f ms (%.1f M points/s)\n", points, fillMs,
                static_cast<double>(points) / fillMs / 1000);
    std::printf("plot: whole view redraw %.2f ms\n", redraw());
    double worst = 0;
    double total = 0;
    int redraws = 0;
    const double end = series.LastTime();
    // Zoom in by 10 four times around different places, then pan, as a user would.
    for (const double around : {0.1, 0.37, 0.5, 0.83, 0.99}) {
        plot.FitAll();
        for (int zoom = 0; zoom < 4; ++zoom) {
            plot.Zoom(0.1, around * end);
            const double ms = redraw();
            worst = std::max(worst, ms);
            total += ms;
            ++redraws;
        }
        plot.SetView(plot.ViewStart() + 0.5 * (plot.ViewEnd() - plot.ViewStart()),
                     plot.ViewEnd() + 0.5 * (plot.ViewEnd() - plot.ViewStart()));
        const double ms = redraw();
        worst = std::max(worst, ms);
        total += ms;
        ++redraws;
    }
    std::printf("plot: %d redraws after zooms and pans: mean %.2f ms, worst %.2f ms (target at most 50 ms)\n", redraws,
                total / redraws, worst);
    return 0;
}

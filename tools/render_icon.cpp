// Renders the application icon's SVG to a square PNG of one size, for the build (the embedded
// window icon and the hicolor theme's PNG sizes):
//   kestrel-render-icon ICON.svg OUT.png SIZE

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrel-render-icon ICON.svg OUT.png SIZE\n");
        return 2;
    }
    const QString svgPath = QString::fromLocal8Bit(argv[1]);
    const QString outPath = QString::fromLocal8Bit(argv[2]);
    const int size = std::atoi(argv[3]);
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "kestrel-render-icon: SIZE must be 1 to 1024, not '%s'\n", argv[3]);
        return 2;
    }
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kestrel-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    if (!QDir().mkpath(QFileInfo(outPath).absolutePath()) || !image.save(outPath, "PNG")) {
        std::fprintf(stderr, "kestrel-render-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// Draws the skin's images into resources/images. Not part of the build; run it by hand after
// changing a picture:
//   g++ -std=c++20 -fPIC tools/make_images.cpp -o /tmp/make_images $(pkg-config --cflags --libs Qt6Gui)
//   /tmp/make_images resources/images
// The geometry matches the frame: a 32 px caption band, 4 px borders, a 20 px close button.

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

static const QColor kCaptionTop(0xE3, 0xEE, 0xFA);
static const QColor kCaptionBottom(0xBC, 0xD3, 0xEE);
static const QColor kCaptionRule(0x93, 0xB1, 0xD8);
static const QColor kBorder(0xBC, 0xD3, 0xEE);

// The caption band tile. The frame repeats it from the window's top-left corner in both directions,
// so it is taller than any window: the first 32 rows are the band (a soft gradient closed by a
// darker rule), every row below is the flat border colour, and the side borders show no seams.
static QImage CaptionTile()
{
    constexpr int kWidth = 16;
    constexpr int kHeight = 1024;
    constexpr int kCaption = 32;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(kBorder);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, kCaption - 1);
    gradient.setColorAt(0.0, kCaptionTop);
    gradient.setColorAt(1.0, kCaptionBottom);
    painter.fillRect(QRect(0, 0, kWidth, kCaption - 1), gradient);
    painter.fillRect(QRect(0, 0, kWidth, 1), QColor(0xF4, 0xF8, 0xFD));
    painter.fillRect(QRect(0, kCaption - 1, kWidth, 1), kCaptionRule);
    return image;
}

static QImage CloseButton()
{
    constexpr int kSize = 20;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0.5, 0.5, kSize - 1, kSize - 1);
    QLinearGradient fill(0, 0, 0, kSize);
    fill.setColorAt(0.0, QColor(0x3D, 0x6F, 0xB0));
    fill.setColorAt(1.0, QColor(0x24, 0x52, 0x8E));
    painter.setPen(QPen(QColor(0x1C, 0x43, 0x76), 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(square, 4, 4);
    QPen cross(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(cross);
    painter.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    painter.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A page tab: rounded top corners, straight bottom, transparent outside the outline.
static QImage Tab(const QColor& top, const QColor& bottom, const QColor& outline, const QColor& accent)
{
    constexpr int kWidth = 120;
    constexpr int kHeight = 50;
    constexpr qreal kRadius = 9;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    const QRectF r(1, 1, kWidth - 2, kHeight - 1);
    shape.moveTo(r.left(), r.bottom());
    shape.lineTo(r.left(), r.top() + kRadius);
    shape.arcTo(QRectF(r.left(), r.top(), 2 * kRadius, 2 * kRadius), 180, -90);
    shape.lineTo(r.right() - kRadius, r.top());
    shape.arcTo(QRectF(r.right() - 2 * kRadius, r.top(), 2 * kRadius, 2 * kRadius), 90, -90);
    shape.lineTo(r.right(), r.bottom());

    QLinearGradient fill(0, 0, 0, kHeight);
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    painter.fillPath(shape, fill);
    if (accent.isValid()) {
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, kWidth, 5), accent);
        painter.restore();
    }
    painter.setPen(QPen(outline, 2.0));
    painter.drawPath(shape);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const bool saved =
        CaptionTile().save(folder + "BkDlg.png") && CloseButton().save(folder + "close.png") &&
        Tab(QColor(0xEE, 0xF3, 0xF9), QColor(0xD5, 0xE0, 0xEE), QColor(0xA7, 0xBB, 0xD6), QColor())
            .save(folder + "Normal.png") &&
        Tab(QColor(0xFF, 0xFF, 0xFF), QColor(0xF3, 0xF7, 0xFC), QColor(0x86, 0xA4, 0xCE), QColor(0x2F, 0x6F, 0xC0))
            .save(folder + "Down.png");
    if (!saved) {
        std::fprintf(stderr, "could not write the images to %s\n", argv[1]);
        return 1;
    }
    return 0;
}

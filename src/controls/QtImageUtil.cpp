#include "QtImageUtil.h"

void PremultiplyInPlace(QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32_Premultiplied)
        return;
    if (!image.hasAlphaChannel()) {
        // Every alpha is 255: the rule changes no channel, only the tag.
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        return;
    }
    // Qt's own conversion rounds to nearest; the skin's colours were chosen with the rule that
    // rounds down, so the channels are computed here.
    if (image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            line[x] = qRgba(qRed(pixel) * alpha / 255, qGreen(pixel) * alpha / 255, qBlue(pixel) * alpha / 255, alpha);
        }
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage LoadSkinImage(const QString& path)
{
    QImage image;
    if (path.isEmpty() || !image.load(path))
        return {};
    PremultiplyInPlace(image);
    return image;
}

#pragma once
// Loading of the skin's image files. Images come back premultiplied with the skin's own rounding, so
// an image is drawn with per-pixel alpha exactly as the skin's colours were designed. GUI thread only
// (QImage itself is thread-safe, but the skin loads its images while building its windows).

#include <QImage>
#include <QString>

// Premultiplies an image in place: each colour channel becomes channel * alpha / 255, rounded down;
// alpha stays. The result is tagged Format_ARGB32_Premultiplied. An image already tagged premultiplied
// is left alone (premultiplying twice would darken it); an image without alpha only changes its tag.
void PremultiplyInPlace(QImage& image);

// Reads an image file and premultiplies it. A null image when the path is empty or the file cannot
// be read; the caller decides whether that deserves a message.
QImage LoadSkinImage(const QString& path);

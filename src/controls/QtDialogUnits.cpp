#include "QtDialogUnits.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include <cstdint>

// value * numerator / denominator rounded to the nearest integer, halves away from zero: the
// rounding of the platform's dialog-unit mapping, which the layouts were drawn with.
static int MulDivRound(int value, int numerator, int denominator)
{
    if (denominator <= 0)
        return 0;
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

namespace {

struct FaceStandIns
{
    const char* face;
    QStringList standIns;
};

// The shell dialog face stands for Microsoft Sans Serif (or Tahoma), a sans serif of about Arial's
// widths: Liberation Sans and Arimo have Arial's widths exactly. Verdana has no free twin; DejaVu
// Sans (Bitstream Vera's heir) is the nearest, a wide screen face of about the same average width.
const FaceStandIns kStandIns[] = {
    {kShellDialogFace,
     {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
      QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}},
    {kVerdanaFace,
     {QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans"), QStringLiteral("Liberation Sans")}},
};

} // namespace

QFont TemplateFont(const QString& face, int pointSize)
{
    QFont font = QApplication::font();
    QStringList candidates{face};
    for (const FaceStandIns& entry : kStandIns) {
        if (face.compare(QLatin1String(entry.face), Qt::CaseInsensitive) == 0)
            candidates += entry.standIns;
    }
    for (const QString& candidate : candidates) {
        if (QFontDatabase::hasFamily(candidate)) {
            font.setFamily(candidate);
            break;
        }
    }
    font.setPointSize(pointSize);
    return font;
}

QSize DialogBaseUnits(const QFont& font)
{
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    const int averageWidth = (metrics.horizontalAdvance(kAlphabet) + 26) / 52;
    return {averageWidth, metrics.height()};
}

QRect MapDialogRect(const QRect& dluRect, QSize baseUnits)
{
    const int left = MulDivRound(dluRect.x(), baseUnits.width(), 4);
    const int top = MulDivRound(dluRect.y(), baseUnits.height(), 8);
    const int right = MulDivRound(dluRect.x() + dluRect.width(), baseUnits.width(), 4);
    const int bottom = MulDivRound(dluRect.y() + dluRect.height(), baseUnits.height(), 8);
    return {left, top, right - left, bottom - top};
}

QRect DluRect(const QFont& font, int x, int y, int w, int h)
{
    return MapDialogRect(QRect(x, y, w, h), DialogBaseUnits(font));
}

QSize DluSize(const QFont& font, int w, int h)
{
    const QSize base = DialogBaseUnits(font);
    return {MulDivRound(w, base.width(), 4), MulDivRound(h, base.height(), 8)};
}

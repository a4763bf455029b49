#pragma once
// Dialog units to pixels. The page layouts are given in dialog units; they are mapped with the page
// font's metrics the way dialog units are defined: x unit = average character width / 4, y unit =
// character height / 8, each edge of a rectangle mapped on its own and rounded to the nearest pixel.
// Pure functions of a font; GUI thread (font metrics need the application's font database).

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The faces the page templates name.
inline constexpr const char* kShellDialogFace = "MS Shell Dlg";
inline constexpr const char* kVerdanaFace = "Verdana";

// The font a template names, as this machine can show it: the face itself where it is installed,
// otherwise the first installed face of its stand-ins (one with the same character widths where a
// free one exists, else the nearest in shape and width), else the application's font; always at
// the template's point size. The pages place their controls with this font's dialog units.
QFont TemplateFont(const QString& face, int pointSize);

// Dialog base units of a font: width = average character width (the advance of the 52 letters
// A-Z a-z divided by 52, rounded), height = character height (ascent + descent).
QSize DialogBaseUnits(const QFont& font);

// Maps a rectangle given in dialog units with the given base units. Left, top, right and bottom are
// mapped separately, so neighbouring controls share their pixel edges.
QRect MapDialogRect(const QRect& dluRect, QSize baseUnits);

QRect DluRect(const QFont& font, int x, int y, int w, int h);
QSize DluSize(const QFont& font, int w, int h);

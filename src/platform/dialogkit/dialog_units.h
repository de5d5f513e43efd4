#pragma once
// Dialog units: a quarter of the dialog font's average character width across, an eighth of its
// height down, so a template keeps its proportions whatever font the system gives.
#include <QFont>
#include <QRect>
#include <string>

struct BaseUnits {
  int cx = 0;  // average character width in pixels
  int cy = 0;  // character height in pixels
};

// The font a template names: "MS Sans Serif" is the system's sans-serif face, "Courier" a
// fixed-pitch face; size 0 (no FONT statement) is the application's font.
QFont Dialog_Font(const std::string& face, int point_size);

// The average width of the 52 letters (rounded) and the font's height.
BaseUnits Base_Units(const QFont& font);

// v * num / den rounded half away from zero.
int Mul_Div(int v, int num, int den);

QRect Units_To_Pixels(const QRect& units, BaseUnits base);

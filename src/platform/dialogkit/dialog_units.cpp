/*
 * Picks the font a template names, measures it, and scales rectangles given in dialog units to
 * pixels. The QFont feeds Base_Units, whose result is the scale that Units_To_Pixels applies
 * through Mul_Div.
 */
#include "platform/dialogkit/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <cstdlib>

QFont Dialog_Font(const std::string& face, int point_size) {
  const QString name = QString::fromStdString(face);
  QFont font;
  if (name.compare("MS Sans Serif", Qt::CaseInsensitive) == 0 || name.compare("Helv", Qt::CaseInsensitive) == 0 ||
      name.compare("MS Shell Dlg", Qt::CaseInsensitive) == 0) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
  } else if (name.compare("Courier", Qt::CaseInsensitive) == 0 ||
             name.compare("Courier New", Qt::CaseInsensitive) == 0) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
  } else if (!name.isEmpty()) {
    font = QFont(name);
  } else {
    font = QGuiApplication::font();
  }
  if (point_size > 0) font.setPointSize(point_size);
  return font;
}

BaseUnits Base_Units(const QFont& font) {
  const QFontMetrics m(font);
  const int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  BaseUnits b;
  // width / 26 is twice the average letter width, so adding 1 before halving rounds it: 340 pixels
  // give 13, then 7 for an average near 6.5.
  b.cx = (width / 26 + 1) / 2;
  b.cy = m.height();
  return b;
}

int Mul_Div(int v, int num, int den) {
  // The product is taken in 64 bits, so two large ints cannot overflow it.
  const long long p = static_cast<long long>(v) * num;
  const long long half = den / 2;
  // Division truncates toward zero, so a negative product is negated, rounded and negated back: -3
  // * 6 / 4 gives -(20 / 4) = -5.
  return int(p >= 0 ? (p + half) / den : -((-p + half) / den));
}

QRect Units_To_Pixels(const QRect& units, BaseUnits base) {
  return QRect(Mul_Div(units.x(), base.cx, 4), Mul_Div(units.y(), base.cy, 8), Mul_Div(units.width(), base.cx, 4),
               Mul_Div(units.height(), base.cy, 8));
}

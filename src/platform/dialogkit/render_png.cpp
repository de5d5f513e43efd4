/*
 * Paints a widget into an in-memory pixmap and saves that as PNG, turning each failure into -1.
 */
#include "platform/dialogkit/render_png.h"

#include <QPixmap>
#include <QWidget>

#include "platform/dialogkit/text_convert.h"

int Render_To_Png(QWidget* widget, const char* path) {
  if (!widget || !path) return -1;
  widget->ensurePolished();
  const QPixmap picture = widget->grab();
  if (picture.isNull()) return -1;
  return picture.save(To_QString(path), "PNG") ? 0 : -1;
}

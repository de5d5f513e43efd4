// starloom: the desktop program.
#include <QApplication>

#include "app/shell/my_app.h"

// Declared before app, qt is destroyed after it, outliving the widgets.
int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("starloom");
  TMyApp app;
  return app.Run();
}

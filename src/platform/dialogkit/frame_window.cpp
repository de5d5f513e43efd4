/*
 * Ties the life of a top-level window to the dialog inside it, so that ending either one closes
 * both. The flag closing_ stops the two from calling each other in a circle.
 */
#include "platform/dialogkit/frame_window.h"

#include <QCloseEvent>

#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/text_convert.h"

TFrameWindow::TFrameWindow(const char* title, TDialog* client) : QWidget(nullptr), client_(client) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(To_QString(title));
}

int TFrameWindow::Create() {
  if (!client_) return -1;
  // Connected before the client is created, so a dialog that ends during its own set-up still
  // closes the frame.
  connect(client_, &QDialog::finished, this, [this] {
    if (closing_) return;
    closing_ = true;
    close();
  });
  if (client_->Create(this) != 0) return -1;
  setFixedSize(client_->size());
  return 0;
}

void TFrameWindow::closeEvent(QCloseEvent* event) {
  const bool open = client_ && !client_->Ended();
  if (open && !client_->CanClose()) {
    event->ignore();
    return;
  }
  closing_ = true;  // before Destroy, whose finished signal would close the frame again
  if (open) client_->Destroy(0);
  event->accept();
}

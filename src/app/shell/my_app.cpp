/*
 * Ties the program's lifetime to its global hooks: the constructor installs the error display and
 * message pump, Run builds the window and enters the event loop, and the destructor undoes both.
 */
#include "app/shell/my_app.h"

#include <QApplication>

#include "dialogs/main_dlg.h"
#include "platform/dialogkit/qt_message_pump.h"
#include "support/message_pump.h"

TMyApp::TMyApp() {
  Set_Error_Display(&display_);
  Set_Message_Pump(Qt_Message_Pump);
}

TMyApp::~TMyApp() {
  // Goes first, so messages queued during the frame's teardown still find display_ installed.
  frame_.reset();
  // Whatever is queued from here on (the exit hook) goes to standard error.
  Set_Error_Display(nullptr);
  Set_Message_Pump(nullptr);
}

int TMyApp::InitMainWindow() {
  main_ = new MainDiag_C;
  frame_ = std::make_unique<TMyFrameWindow>(Title, main_);
  if (frame_->Create() != 0 || main_->Ended()) return -1;
  frame_->move(10, 10);
  frame_->show();
  return 0;
}

int TMyApp::Run() {
  if (InitMainWindow() != 0) return 1;
  return QApplication::exec();
}

#pragma once
// TFrameWindow: the program's top-level window, whose client area is a dialog. The frame takes the
// dialog's size, asks the dialog's close test before it closes, and closes itself when the dialog
// ends, so that ending the dialog ends the program.
#include <QWidget>

class TDialog;

class TFrameWindow : public QWidget {
public:
  // The frame owns client from Create on (it becomes the frame's child).
  TFrameWindow(const char* title, TDialog* client);

  // Builds the client inside the frame (TDialog::Create), sizes the frame to it and fixes that
  // size; caption, system menu and minimize box, no maximize box. 0, or -1 when the client's
  // template cannot be built. When the client's set-up already ended it the frame is closed too:
  // show the frame only if the client's Ended() is false.
  int Create();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  TDialog* client_;
  bool closing_ = false;
};

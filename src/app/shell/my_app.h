#pragma once
// The desktop program: the application and its one frame window, whose client is the main dialog.
#include <memory>

#include "platform/dialogkit/error_display.h"
#include "platform/dialogkit/frame_window.h"

class MainDiag_C;

// The frame adds nothing of its own: it takes the main dialog's size and closes with it.
class TMyFrameWindow : public TFrameWindow {
public:
  using TFrameWindow::TFrameWindow;
};

// Lives inside a QApplication. While it exists, queued messages are shown in message boxes and the
// list dialog, and long work pumps the Qt event loop.
class TMyApp {
public:
  static constexpr const char* Title = "STARLOOM 2.2  Tarnwell Labs Inc.";

  TMyApp();
  ~TMyApp();
  TMyApp(const TMyApp&) = delete;
  TMyApp& operator=(const TMyApp&) = delete;

  // Makes and shows the frame at (10, 10) with the main dialog as its client. 0, or -1 when the main
  // dialog could not be built or its set-up ended it (the device layer did not start).
  int InitMainWindow();
  // InitMainWindow, then the event loop until the frame closes: the loop's result, 1 without a window.
  int Run();

  TMyFrameWindow* MainWindow() const { return frame_.get(); }
  MainDiag_C* Main_Dialog() const { return main_; }

private:
  DialogErrorDisplay display_;
  std::unique_ptr<TMyFrameWindow> frame_;
  MainDiag_C* main_ = nullptr;  // owned by the frame
};

#pragma once
// Driving modal dialogs and message boxes from a test. A modal run blocks the test until the
// window closes, so the test queues its steps first and then starts the run:
//
//   ModalDriver driver;
//   driver.Next([](QWidget* w) { Set_Text(w, 104, "/tmp"); Click(w, 106); })  // the item dialog
//         .Next([&](QWidget* box) { text = Box_Text(box); Click(box, IDOK); })  // its complaint
//         .Current([](QWidget* w) { Click(w, 107); });                         // the dialog again
//   int result = dialog.Execute();
//
// Next acts on the next modal window that opens; Current on the modal window on top when the step
// comes due (the same dialog again once a box it opened has closed). Steps run from the event loop
// of the modal run, one at a time; a step whose window does not appear in time fails the test and
// closes every modal window so the test does not hang.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogkit/dialog.h"

class ModalDriver : public QObject {
public:
  using Action = std::function<void(QWidget*)>;

  explicit ModalDriver(int timeout_ms = 5000);
  ~ModalDriver() override;  // fails the test when steps were left

  ModalDriver& Next(Action act);
  ModalDriver& Current(Action act);
  bool Finished() const { return steps_.empty(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Step {
    bool fresh;
    Action act;
  };
  void Arm();
  void Poll();
  void Give_Up();

  std::deque<Step> steps_;
  std::vector<QPointer<QWidget>> opened_;  // modal windows in the order they were shown
  size_t taken_ = 0;                        // of opened_, how many Next steps have used
  qint64 due_since_ = 0;
  int timeout_ms_;
  bool armed_ = false;
  bool gave_up_ = false;
};

// The dialog behind a modal window, or null for a message box.
TDialog* As_Dialog(QWidget* window);

// Clicks control id of a dialog; on a message box, IDOK, IDYES or IDNO clicks that button.
void Click(QWidget* window, int id);
// Replaces the text of edit id as if typed (key by key, through the edit's limits and filters).
void Type_Text(QWidget* window, int id, const std::string& text);
// Sets the text of edit id as the program would.
void Set_Text(QWidget* window, int id, const std::string& text);

std::string Box_Text(QWidget* box);     // a message box's text
std::string Window_Title(QWidget* window);
// The lines of list box or combo box id.
std::vector<std::string> List_Lines(QWidget* window, int id);
// The text of static, button or edit id, as the program reads it; empty when there is none.
std::string Control_Text(QWidget* window, int id);

// Shows a window and waits until it is the active window, so keyboard shortcuts reach it.
bool Show_Active(QWidget* window);

#pragma once
// Asking the user for one line of text.
#include "platform/dialogkit/dialog.h"

// Option bits of Ask_Input.
inline constexpr int Input_Upper_Case = 1;  // typed letters turn into capitals
inline constexpr int Input_Required = 2;    // an empty answer is refused
inline constexpr int Input_Preset = 4;      // the field starts with the buffer's text

// The dialog behind Ask_Input, on the template MYINPUTDIALOG: the prompt in static 105, the answer in
// edit 101, OK 102 and Cancel 103.
class MyInputDialog_C : public TDialog {
public:
  // buffer holds at least max_chars + 1 bytes.
  MyInputDialog_C(QWidget* parent, const char* prompt, char* buffer, int max_chars, int options);
  void SetupWindow() override;
  bool CanClose() override;

private:
  const char* prompt_;
  char* buffer_;
  int max_chars_;
  int options_;
};

// Asks with prompt; buffer (at least max_chars + 1 bytes) receives the answer, at most max_chars
// bytes of it. 1 when the user confirmed, 0 when cancelled.
int Ask_Input(QWidget* owner, const char* prompt, char* buffer, int max_chars, int options);

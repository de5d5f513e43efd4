/*
 * Asks the user for one line of text and hands it back in the caller's buffer. Ask_Input builds
 * the dialog and runs it; SetupWindow fills the controls, and CanClose copies the answer out once
 * it fits. Prompt and buffer are kept as bare pointers, so both must outlive the dialog.
 */
#include "dialogs/input_dlg.h"

#include <cstring>
#include <string>

#include "app/setup_checks.h"

#include "platform/dialogkit/controls.h"

namespace {
enum : int { Id_Answer = 101, Id_Ok = 102, Id_Cancel = 103, Id_Prompt = 105 };
}  // namespace

MyInputDialog_C::MyInputDialog_C(QWidget* parent, const char* prompt, char* buffer, int max_chars, int options)
    : TDialog(parent, "MYINPUTDIALOG"),
      prompt_(prompt ? prompt : ""),
      buffer_(buffer),
      max_chars_(max_chars < 0 ? 0 : max_chars),
      options_(options) {
  On_Ok_Cancel(Id_Ok, Id_Cancel);
}

void MyInputDialog_C::SetupWindow() {
  TDialog::SetupWindow();
  const TEdit answer(this, Id_Answer);
  answer.Set_Text_Limit(max_chars_);
  answer.Set_Upper_Case(options_ & Input_Upper_Case);
  setWindowTitle("Input Needed");
  if ((options_ & Input_Preset) && buffer_) answer.Set_Text(buffer_);
  TStatic(this, Id_Prompt).Set_Text(prompt_);
}

bool MyInputDialog_C::CanClose() {
  if (buffer_) {
    // The caller's buffer holds max_chars bytes: a longer answer is refused, never cut.
    std::string answer;
    TEdit(this, Id_Answer).Get_Text(answer);
    if (Check_Fits("Input", answer, size_t(max_chars_)) != 0) {
      Show_Errors(HWindow());
      return false;
    }
    // The extra byte is the terminator: an answer of 254 bytes writes 255, hence a buffer of
    // max_chars + 1.
    std::memcpy(buffer_, answer.c_str(), answer.size() + 1);
  }
  // Tested after the copy, so buffer_[0] belongs to the new answer; a null buffer counts as empty.
  if ((options_ & Input_Required) && (!buffer_ || buffer_[0] == '\0')) User_Message(ErrQ, "Must supply input");
  if (ErrQ.Empty()) return true;
  // A message queued before the dialog opened keeps it open once, too.
  Show_Errors(HWindow());
  return false;
}

int Ask_Input(QWidget* owner, const char* prompt, char* buffer, int max_chars, int options) {
  MyInputDialog_C dialog(owner, prompt, buffer, max_chars, options);
  return dialog.Execute() == 1 ? 1 : 0;
}

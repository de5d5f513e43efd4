#pragma once
// How Show_Errors shows through Qt: one message as a message box with the stop icon and an OK
// button, several as the status dialog's list. An owner handle is the QWidget* of the owning
// window (TDialog::HWindow), or null. Without an application object both write to standard
// error, so a message queued at exit after the windows are gone is still seen.
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogkit/dialog.h"
#include "support/error_queue.h"

class DialogErrorDisplay final : public ErrorDisplay {
public:
  void Message_Box(WindowHandle owner, const char* text, const char* caption) override;
  void List_Dialog(WindowHandle owner, const char* const* lines, int count) override;
};

class QMessageBox;
class QWidget;

// The box for one message: the stop icon, one OK, text (the kind) and caption (the message) in its
// body, caption as its title, and at least as wide as that title needs, as far as the screen allows.
std::unique_ptr<QMessageBox> Make_Message_Box(QWidget* owner, const char* text, const char* caption);

// The list of several messages, newest first, on the template STATUSDLG: list 101 and OK (id 1).
class PWerrorDlg_C : public TDialog {
public:
  PWerrorDlg_C(QWidget* parent, std::vector<std::string> lines);
  void SetupWindow() override;

private:
  std::vector<std::string> lines_;
};

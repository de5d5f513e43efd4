#pragma once
// TDialog: a dialog built from a template, with the life of the dialogs the program is written
// for: a set-up hook run once the controls exist, a close test, a table from control id to
// command handler, a modal run that returns a result, and a close that can be posted.
//
// Enter runs the focused push button, else the default push button, else command 1 (IDOK);
// Escape and the window's close button run command 2 (IDCANCEL). Without a handler of its own,
// command 1 closes through the close test and command 2 ends the dialog at once. A dialog that
// is a frame's client (Create) does neither on Enter or Escape: only its buttons close it.
#include <QDialog>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dialogkit/dialog_template.h"
#include "platform/dialogkit/dialog_units.h"
#include "support/error_queue.h"

class QButtonGroup;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;  // the answers of a question box (question_box.h)
inline constexpr int IDNO = 7;

class TDialog : public QDialog {
public:
  // parent owns the dialog's window (null for none); template_name names the template.
  TDialog(QWidget* parent, const char* template_name);
  ~TDialog() override;

  // Builds the window, runs SetupWindow and waits until the dialog ends. Returns the result, or
  // -1 when the template cannot be built (a program error is queued).
  int Execute();
  // Builds the window as a child of parent (a frame's client area), runs SetupWindow and shows
  // it. Returns 0, or -1 when the template cannot be built. finished(result) is emitted when it
  // ends; connect to it before calling Create, since SetupWindow may already end it.
  int Create(QWidget* parent);
  // Builds the controls without running SetupWindow; Execute and Create call it. 0 / -1.
  int Build();

  // Called once the controls exist, before the dialog is shown. Overrides call it first.
  virtual void SetupWindow();
  // Whether the dialog may close now; asked by CloseWindow.
  virtual bool CanClose();

  // Ends the dialog with result if CanClose allows it.
  void CloseWindow(int result);
  // Queues CloseWindow(result) to run from the event loop, after the current handler returns.
  void Post_Close(int result);
  // Ends the dialog with result at once, without asking CanClose.
  void Destroy(int result);

  // Sets what a click on control id does; replaces an earlier handler.
  void On_Command(int id, std::function<void()> handler);
  // The answer buttons of a dialog that returns 1 or 0: ok_id (and Enter) closes with 1 through
  // the close test, cancel_id (and Escape, and the close button) ends it with 0 at once.
  void On_Ok_Cancel(int ok_id, int cancel_id);
  // Runs the command of control id: its handler, or the default for IDOK and IDCANCEL.
  void Dispatch(int id);

  // The owner handle Show_Errors and the message boxes take.
  WindowHandle HWindow() { return static_cast<QWidget*>(this); }

  // The control of id (not -1) in the built window, or null.
  QWidget* Control(int id) const;
  const ControlTemplate* Control_Template(int id) const;

  struct BuiltControl {
    ControlTemplate Template;
    QWidget* Widget = nullptr;  // owned by the dialog window
    int Extent = 0;             // a list box's horizontal extent in pixels
  };
  // Every control in template order, also those with id -1.
  const std::vector<BuiltControl>& Controls() const { return controls_; }
  BuiltControl* Record(int id);

  const DialogTemplate& Template() const { return template_; }
  const std::string& Template_Name() const { return name_; }
  BaseUnits Base_Units() const { return base_; }
  QRect To_Pixels(const QRect& units) const { return Units_To_Pixels(units, base_); }
  bool Ended() const { return ended_; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

private:
  const BuiltControl* Find(int id) const;
  void Make_Controls();
  void Place_Window();
  QPoint Inside_Screen(QPoint at, const QWidget* owner) const;

  std::string name_;
  DialogTemplate template_;
  std::vector<BuiltControl> controls_;
  std::unordered_map<int, size_t> by_id_;
  std::unordered_map<int, std::function<void()>> handlers_;
  std::vector<QButtonGroup*> radio_groups_;
  BaseUnits base_;
  bool built_ = false;
  bool child_ = false;
  bool ended_ = false;
};

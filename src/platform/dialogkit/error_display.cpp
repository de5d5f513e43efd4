#include "platform/dialogkit/error_display.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/text_convert.h"

namespace {
QWidget* Owner(WindowHandle owner) { return static_cast<QWidget*>(owner); }
}  // namespace

void DialogErrorDisplay_C::Message_Box(WindowHandle owner, const char* text, const char* caption) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s\n   %s\n", text ? text : "", caption ? caption : "");
    return;
  }
  // The kind of message is the box's text, the message itself its title.
  QMessageBox box(QMessageBox::Critical, To_QString(caption), To_QString(text), QMessageBox::Ok, Owner(owner));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void DialogErrorDisplay_C::List_Dialog(WindowHandle owner, const char* const* lines, int count) {
  std::vector<std::string> text;
  for (int i = 0; i < count; ++i) text.emplace_back(lines[i] ? lines[i] : "");
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (const std::string& l : text) std::fprintf(stderr, "%s\n", l.c_str());
    return;
  }
  PWerrorDlg_C dialog(Owner(owner), std::move(text));
  dialog.Execute();
}

PWerrorDlg_C::PWerrorDlg_C(QWidget* parent, std::vector<std::string> lines)
    : TDialog(parent, "STATUSDLG"), lines_(std::move(lines)) {}

void PWerrorDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  const TListBox list(this, 101);
  list.Set_Horizontal_Extent(500);
  for (const std::string& l : lines_) list.Add_String(l.c_str());
}

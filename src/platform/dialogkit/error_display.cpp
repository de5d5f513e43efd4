#include "platform/dialogkit/error_display.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <cstdio>

#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/text_convert.h"

namespace {
QWidget* Owner(WindowHandle owner) { return static_cast<QWidget*>(owner); }

// Room the window frame takes from the title bar beside the title: the window icon and the
// minimise, maximise and close buttons, each about a title bar high, and the margins.
int Frame_Allowance(const QWidget& box) {
  return 5 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
}

// Pixels a window needs across to show its whole title beside the frame's icon and buttons.
int Title_Width(const QWidget& window) {
  QFont bold = window.font();  // window managers mostly set titles in bold
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + Frame_Allowance(window);
}
}  // namespace

std::unique_ptr<QMessageBox> Make_Message_Box(QWidget* owner, const char* text, const char* caption) {
  // The kind of message is the box's text, the message itself its title and, so that a title the
  // frame cuts still leaves it readable, the body's second line.
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, To_QString(caption), To_QString(text),
                                           QMessageBox::Ok, owner);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(To_QString(caption));
  // The box sizes itself to its body only; a spacer as wide as the title makes it wide enough for
  // that too, within the screen.
  int width = Title_Width(*box);
  if (const QScreen* screen = owner ? owner->screen() : box->screen())
    width = std::min(width, screen->availableGeometry().width());
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
  return box;
}

void DialogErrorDisplay::Message_Box(WindowHandle owner, const char* text, const char* caption) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s\n   %s\n", text ? text : "", caption ? caption : "");
    return;
  }
  Make_Message_Box(Owner(owner), text, caption)->exec();
}

void DialogErrorDisplay::List_Dialog(WindowHandle owner, const char* const* lines, int count) {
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

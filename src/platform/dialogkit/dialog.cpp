/*
 * Turns a parsed template into a live Qt dialog and runs it to a result. Execute and Create both
 * go through Build, which loads the template and makes the controls once, then place the window
 * and call SetupWindow, which may already end the dialog. Button clicks, Enter, Escape and the
 * close button meet in Dispatch, which runs a registered handler or the IDOK and IDCANCEL
 * defaults. The defaults end in Destroy, where ended_ is set and the result handed to Qt. Lookups
 * by id go through by_id_ into controls_, filled only while building.
 */
#include "platform/dialogkit/dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "platform/dialogkit/control_factory.h"
#include "platform/dialogkit/rc_styles.h"
#include "platform/dialogkit/text_convert.h"

using namespace rc;

namespace {
bool Is_Frame(ControlKind k) {
  return k == ControlKind::GroupBox || k == ControlKind::HorizontalLine || k == ControlKind::VerticalLine;
}
}  // namespace

TDialog::TDialog(QWidget* parent, const char* template_name)
    : QDialog(parent), name_(template_name ? template_name : "") {}

TDialog::~TDialog() = default;

// Does its work once: a repeated call returns 0 at built_, so a dialog can be executed again with
// the same controls. A failed load leaves built_ false.
int TDialog::Build() {
  if (built_) return 0;
  if (Load_Template(name_.c_str(), template_) != 0) return -1;
  // The font comes first: the base units are measured from it, and To_Pixels scales the rectangles
  // below by them.
  setFont(Dialog_Font(template_.Font_Face, template_.Font_Size));
  base_ = ::Base_Units(font());
  // Create sets child_ and the parent before it calls Build; window flags set here would make the
  // child a top-level window again.
  if (!child_) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    // WS_CAPTION spans more than one bit, so the whole mask is compared: a border alone must not
    // bring a title bar.
    if ((template_.Style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (template_.Style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (template_.Style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
  }
  setWindowTitle(To_QString(template_.Caption.c_str()));
  Make_Controls();
  setFixedSize(To_Pixels(QRect(0, 0, template_.Width, template_.Height)).size());
  built_ = true;
  return 0;
}

void TDialog::Make_Controls() {
  QButtonGroup* group = nullptr;  // the radio group of the current WS_GROUP run
  controls_.reserve(template_.Controls.size());
  for (const ControlTemplate& t : template_.Controls) {
    QWidget* w = Make_Control_Widget(t, this);
    QRect r = To_Pixels(QRect(t.X, t.Y, t.Width, t.Height));
    if (t.Kind == ControlKind::ComboBox) {
      // A combo's template height includes its drop-down list; the field keeps its natural height.
      auto* combo = static_cast<QComboBox*>(w);
      const int field = combo->sizeHint().height();
      // With a 100 pixel template height, a 24 pixel field and base_.cy 16, (100 - 24) / 16 gives
      // 4 visible rows.
      combo->setMaxVisibleItems(std::max(1, (r.height() - field) / std::max(1, base_.cy)));
      r.setHeight(field);
    }
    w->setGeometry(r);
    if (!(t.Style & WS_VISIBLE)) w->setHidden(true);

    // WS_GROUP on any kind of control ends the run; the next radio button then opens a new
    // exclusive group.
    if (t.Style & WS_GROUP) group = nullptr;
    if (t.Kind == ControlKind::RadioButton) {
      if (!group) {
        group = new QButtonGroup(this);
        radio_groups_.push_back(group);
      }
      group->addButton(static_cast<QAbstractButton*>(w));
    }
    if (Is_Frame(t.Kind)) {
      // Frames lie under the controls they frame: below every control made so far, and every
      // later control is made above it.
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      w->lower();
    }

    if (auto* button = qobject_cast<QAbstractButton*>(w); button && t.Id != -1) {
      const int id = t.Id;
      connect(button, &QAbstractButton::clicked, this, [this, id] { Dispatch(id); });
    }
    // The size before push_back is this control's index. emplace keeps the first entry, so of two
    // controls with one id the earlier is found.
    if (t.Id != -1) by_id_.emplace(t.Id, controls_.size());
    controls_.push_back({t, w, 0});
  }
  // A static's mnemonic moves the focus to the next control that takes it, as on the original.
  for (size_t i = 0; i < controls_.size(); ++i) {
    const ControlTemplate& t = controls_[i].Template;
    if (t.Kind != ControlKind::Static || (t.Style & SS_NOPREFIX)) continue;
    const size_t amp = t.Text.find('&');
    if (amp == std::string::npos || amp + 1 >= t.Text.size() || t.Text[amp + 1] == '&') continue;
    for (size_t j = i + 1; j < controls_.size(); ++j) {
      if (Takes_Focus(controls_[j].Template)) {
        static_cast<QLabel*>(controls_[i].Widget)->setBuddy(controls_[j].Widget);
        break;
      }
    }
  }
}

void TDialog::Place_Window() {
  // A template's place is relative to its owner's client area.
  const QPoint at = To_Pixels(QRect(template_.X, template_.Y, 0, 0)).topLeft();
  if (child_) {
    move(at);
    return;
  }
  QWidget* owner = parentWidget();
  const QPoint origin = owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  move(Inside_Screen(origin + at, owner));
}

QPoint TDialog::Inside_Screen(QPoint at, const QWidget* owner) const {
  // Templates place some dialogs above or left of their owner: near a screen's edge they would open
  // partly out of sight, so the place is moved into the screen's available area. A dialog larger
  // than that area keeps its top left corner inside it.
  QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return at;
  const QRect area = screen->availableGeometry();
  const QSize extent = frameGeometry().size().expandedTo(size());
  const auto fit = [](int place, int length, int low, int room) {
    // With low 0 and room 1920, a 300 wide dialog at 1900 moves to 1620; one 2000 wide would get
    // -80 and is held at 0.
    return std::max(low, std::min(place, low + room - length));
  };
  return QPoint(fit(at.x(), extent.width(), area.left(), area.width()),
                fit(at.y(), extent.height(), area.top(), area.height()));
}

int TDialog::Execute() {
  if (Build() != 0) return -1;
  ended_ = false;
  Place_Window();
  SetupWindow();
  if (ended_) return result();  // set-up already ended it: never shown
  return exec();
}

int TDialog::Create(QWidget* parent) {
  child_ = true;
  setParent(parent, Qt::Widget);
  if (Build() != 0) return -1;
  ended_ = false;
  Place_Window();
  SetupWindow();
  if (!ended_) show();
  return 0;
}

void TDialog::SetupWindow() {}

bool TDialog::CanClose() { return true; }

void TDialog::CloseWindow(int result) {
  if (CanClose()) Destroy(result);
}

void TDialog::Post_Close(int result) {
  // ended_ is tested when the call runs, since the dialog may have ended while it was queued. With
  // this as context, Qt drops the call if the dialog is deleted first.
  QMetaObject::invokeMethod(
      this,
      [this, result] {
        if (!ended_) CloseWindow(result);
      },
      Qt::QueuedConnection);
}

void TDialog::Destroy(int result) {
  // Set before done, which emits finished, so slots connected to it already see Ended() as true.
  ended_ = true;
  done(result);
}

void TDialog::On_Command(int id, std::function<void()> handler) { handlers_[id] = std::move(handler); }

void TDialog::On_Ok_Cancel(int ok_id, int cancel_id) {
  // Enter and Escape can dispatch IDOK and IDCANCEL directly, so those ids are bound along with
  // the buttons' own.
  for (int id : {ok_id, IDOK}) On_Command(id, [this] { CloseWindow(1); });
  for (int id : {cancel_id, IDCANCEL}) On_Command(id, [this] { Destroy(0); });
}

void TDialog::Dispatch(int id) {
  if (auto it = handlers_.find(id); it != handlers_.end()) {
    const std::function<void()> handler = it->second;  // a handler may replace itself
    // An empty handler still suppresses the defaults below, because the entry is found.
    if (handler) handler();
    return;
  }
  if (id == IDOK) CloseWindow(IDOK);
  if (id == IDCANCEL) Destroy(IDCANCEL);
}

const TDialog::BuiltControl* TDialog::Find(int id) const {
  if (id == -1) return nullptr;
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &controls_[it->second];
}

QWidget* TDialog::Control(int id) const {
  const BuiltControl* r = Find(id);
  return r ? r->Widget : nullptr;
}

const ControlTemplate* TDialog::Control_Template(int id) const {
  const BuiltControl* r = Find(id);
  return r ? &r->Template : nullptr;
}

TDialog::BuiltControl* TDialog::Record(int id) { return const_cast<BuiltControl*>(Find(id)); }

void TDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      auto* focused = qobject_cast<QPushButton*>(focusWidget());
      if (focused && focused->isEnabled() && isAncestorOf(focused)) {
        focused->click();
        return;
      }
      for (const BuiltControl& c : controls_) {
        auto* b = qobject_cast<QPushButton*>(c.Widget);
        if (b && b->isDefault() && b->isEnabled() && !b->isHidden()) {
          b->click();
          return;
        }
      }
      if (!child_) Dispatch(IDOK);
      return;
    }
    case Qt::Key_Escape:
      if (!child_) Dispatch(IDCANCEL);
      return;
    default: QDialog::keyPressEvent(event);
  }
}

// QDialog calls this for the window's close button. It does not hide the dialog itself; the
// IDCANCEL command decides whether it ends.
void TDialog::reject() {
  if (!child_) Dispatch(IDCANCEL);
}

/*
 * Runs queued steps against modal windows from inside the event loop of the blocking run, and
 * gives tests helpers that press, fill and read controls. An application-wide event filter records
 * modal windows as they are shown; a 10 ms poll pairs the step at the front of the queue with the
 * next recorded window, or with the active modal window, and calls its action. Queueing a step is
 * what starts the poll, so steps go in before the run blocks. The helpers turn a window into a
 * TDialog or a QMessageBox and find controls by id.
 */
#include "dialog_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/dialogkit/controls.h"

namespace {
qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

ModalDriver::ModalDriver(int timeout_ms) : timeout_ms_(timeout_ms) { qApp->installEventFilter(this); }

ModalDriver::~ModalDriver() {
  qApp->removeEventFilter(this);
  // After a timeout the failure is already recorded, so steps still queued then are not reported a
  // second time.
  if (!steps_.empty() && !gave_up_) ADD_FAILURE() << steps_.size() << " modal step(s) never ran";
}

ModalDriver& ModalDriver::Next(Action act) {
  steps_.push_back({true, std::move(act)});
  Arm();
  return *this;
}

ModalDriver& ModalDriver::Current(Action act) {
  steps_.push_back({false, std::move(act)});
  Arm();
  return *this;
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->isWindow() && w->isModal()) opened_.emplace_back(w);
  }
  return false;
}

void ModalDriver::Arm() {
  // One pending poll serves the whole queue. due_since_ restarts when the step before is taken, so
  // the time that step's action runs counts against this step's timeout.
  if (armed_ || steps_.empty()) return;
  armed_ = true;
  due_since_ = Now();
  // A fresh timer per poll: a step's action may run a nested modal loop, and the next step must
  // still be able to fire inside it.
  QTimer::singleShot(10, this, [this] { Poll(); });
}

void ModalDriver::Poll() {
  armed_ = false;
  if (steps_.empty()) return;
  QWidget* target = nullptr;
  if (steps_.front().fresh) {
    while (taken_ < opened_.size() && !opened_[taken_]) ++taken_;  // closed and deleted already
    // Advancing taken_ hands each recorded showing to at most one Next step.
    if (taken_ < opened_.size() && opened_[taken_]->isVisible()) target = opened_[taken_++];
  } else {
    target = QApplication::activeModalWidget();
  }
  if (!target) {
    if (Now() - due_since_ > timeout_ms_) {
      Give_Up();
      return;
    }
    armed_ = true;
    QTimer::singleShot(10, this, [this] { Poll(); });
    return;
  }
  // The step leaves the queue and the next poll is armed before the action runs: if a click in the
  // action opens a box, the click returns only after that box closes, and the step that closes it
  // must fire meanwhile.
  Action act = std::move(steps_.front().act);
  steps_.pop_front();
  Arm();
  act(target);
}

void ModalDriver::Give_Up() {
  ADD_FAILURE() << "no modal window appeared for a step within " << timeout_ms_ << " ms";
  gave_up_ = true;
  steps_.clear();
  for (int tries = 0; tries < 50; ++tries) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) break;
    if (auto* d = As_Dialog(w)) {
      // Destroy skips the close test, so a dialog that refuses to close cannot keep the run going.
      d->Destroy(-1);
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
      box->done(0);
    } else {
      w->close();
      if (w == QApplication::activeModalWidget()) w->hide();
    }
  }
}

TDialog* As_Dialog(QWidget* window) { return dynamic_cast<TDialog*>(window); }

void Click(QWidget* window, int id) {
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    const QMessageBox::StandardButton which = id == IDYES ? QMessageBox::Yes
                                              : id == IDNO  ? QMessageBox::No
                                                            : QMessageBox::Ok;
    QAbstractButton* button = box->button(which);
    // Ids other than IDYES and IDNO were mapped to Ok above, so the id is checked as well;
    // otherwise 106 would press Ok unnoticed.
    ASSERT_TRUE(button != nullptr && (id == IDOK || id == IDYES || id == IDNO)) << "no such button in the box: " << id;
    button->click();
    return;
  }
  TDialog* d = As_Dialog(window);
  ASSERT_TRUE(d != nullptr) << "not a dialog";
  auto* b = qobject_cast<QAbstractButton*>(d->Control(id));
  ASSERT_TRUE(b != nullptr) << "no button " << id;
  b->click();
}

void Type_Text(QWidget* window, int id, const std::string& text) {
  TDialog* d = As_Dialog(window);
  ASSERT_TRUE(d != nullptr);
  auto* e = qobject_cast<QLineEdit*>(d->Control(id));
  ASSERT_TRUE(e != nullptr) << "no edit " << id;
  e->clear();
  // QTest maps only ASCII to keys; any other letter arrives as a key event carrying its text, as
  // from a keyboard layout that has it.
  for (const QChar c : QString::fromStdString(text)) {
    if (c.unicode() < 128) {
      QTest::keyClick(e, char(c.unicode()));
      continue;
    }
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(e, &press);
    QApplication::sendEvent(e, &release);
  }
}

void Set_Text(QWidget* window, int id, const std::string& text) {
  TDialog* d = As_Dialog(window);
  ASSERT_TRUE(d != nullptr);
  auto* e = qobject_cast<QLineEdit*>(d->Control(id));
  ASSERT_TRUE(e != nullptr) << "no edit " << id;
  e->setText(QString::fromStdString(text));
}

std::string Box_Text(QWidget* box) {
  auto* b = qobject_cast<QMessageBox*>(box);
  return b ? b->text().toStdString() : std::string();
}

std::string Window_Title(QWidget* window) { return window ? window->windowTitle().toStdString() : std::string(); }

// A window that is not a dialog, or a control of another kind, gives the same empty vector as an
// empty list.
std::vector<std::string> List_Lines(QWidget* window, int id) {
  std::vector<std::string> lines;
  TDialog* d = As_Dialog(window);
  QWidget* control = d ? d->Control(id) : nullptr;
  if (auto* list = qobject_cast<QListWidget*>(control))
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  if (auto* combo = qobject_cast<QComboBox*>(control))
    for (int i = 0; i < combo->count(); ++i) lines.push_back(combo->itemText(i).toStdString());
  return lines;
}

std::string Control_Text(QWidget* window, int id) {
  TDialog* d = As_Dialog(window);
  std::string text;
  // A negative return passes the id on to the next wrapper; the edit comes last and its return
  // value is not looked at, so text may stay empty.
  if (TStatic(d, id).Get_Text(text) < 0 && TButton(d, id).Get_Text(text) < 0) TEdit(d, id).Get_Text(text);
  return text;
}

bool Show_Active(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

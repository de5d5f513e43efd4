/*
 * Carries out the program's control calls on the Qt widgets of a dialog. A TControl holds only its
 * dialog and an id; each call looks the widget up again and casts it with As, and when there is no
 * widget of the right class it does nothing or returns its failure value. Text is converted on the
 * way in and out, and returned lengths count bytes of the converted string. Indexes start at 0,
 * and -1 stands for no selection, for the end of the list or for failure, depending on the call.
 * Sort styles and the horizontal extent are kept in the dialog's own data, not in the widget.
 */
#include "platform/dialogkit/controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <algorithm>

#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/edit_filter.h"
#include "platform/dialogkit/rc_styles.h"
#include "platform/dialogkit/text_convert.h"

namespace {

// qobject_cast gives null for a null widget as well as for one of another class, so callers need a
// single test. A base class matches its descendants: QAbstractButton accepts push buttons, check
// boxes and radio buttons.
template <class W>
W* As(const TControl& c) {
  return qobject_cast<W*>(c.Widget());
}

// Where a sorted list takes a new line: after every line that does not sort after it.
template <class Count, class At>
int Sorted_Place(const QString& text, Count count, At at) {
  // Binary search, so the lines must already be in case-insensitive order. Adding "BETA" to
  // "Alpha", "beta", "Gamma": mid 1 compares equal and moves lo to 2, mid 2 sorts after and moves
  // hi to 2, so the new line goes to 2, behind its equal.
  int lo = 0, hi = count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (QString::compare(at(mid), text, Qt::CaseInsensitive) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int Text_Out(const QString& s, std::string& out) {
  out = To_Std(s);
  return int(out.size());
}

// Fills a caller's buffer from a text fetched with result got: empty and -1 when that failed.
int Buffer_Out(int got, const std::string& s, char* buf, int size) {
  // s is a reference, so callers may fetch into it within the same argument list: it is read only
  // here, after the fetch has run.
  const int n = Copy_Utf8(got < 0 ? std::string() : s, buf, size);
  return got < 0 ? -1 : n;
}

}  // namespace

// ---- TControl

TControl::TControl(TDialog* dialog, int id) : dialog_(dialog), id_(id) {}

QWidget* TControl::Widget() const { return dialog_ ? dialog_->Control(id_) : nullptr; }

void TControl::Enable(bool on) const {
  if (QWidget* w = Widget()) w->setEnabled(on);
}

bool TControl::Is_Enabled() const {
  QWidget* w = Widget();
  // Qt also reports a widget as disabled while one of its parents is.
  return w && w->isEnabled();
}

// ---- TListBox

int TListBox::Add_String(const char* text) const {
  auto* list = As<QListWidget>(*this);
  if (!list) return -1;
  const QString s = To_QString(text);
  // dialog_ can not be null here, because the widget was found through it.
  const ControlTemplate* t = dialog_->Control_Template(id_);
  int at = list->count();
  if (t && (t->Style & rc::LBS_SORT))
    at = Sorted_Place(s, [list] { return list->count(); }, [list](int i) { return list->item(i)->text(); });
  list->insertItem(at, s);
  return at;
}

// Takes 0 up to the count, or -1 for the end. The sort style is not consulted, so a line put out
// of order here upsets the search that a later Add_String makes.
int TListBox::Insert_String(const char* text, int index) const {
  auto* list = As<QListWidget>(*this);
  if (!list || index < -1 || index > list->count()) return -1;
  const int at = index == -1 ? list->count() : index;
  list->insertItem(at, To_QString(text));
  return at;
}

// Adds all lines in one call to the widget rather than one by one, in the order given and without
// regard to the sort style. Returns the index of the first new line, which for an empty vector is
// the unchanged count.
int TListBox::Append_Strings(const std::vector<std::string>& lines) const {
  auto* list = As<QListWidget>(*this);
  if (!list) return -1;
  const int at = list->count();
  QStringList texts;
  texts.reserve(qsizetype(lines.size()));
  for (const std::string& line : lines) texts.append(To_QString(line.c_str()));
  list->addItems(texts);
  return at;
}

int TListBox::Delete_String(int index) const {
  auto* list = As<QListWidget>(*this);
  if (!list || index < 0 || index >= list->count()) return -1;
  // Must be read before the item is taken out. takeItem hands ownership to the caller, hence the
  // delete.
  const bool was_selected = list->item(index)->isSelected();
  delete list->takeItem(index);
  if (was_selected) list->clearSelection();  // Qt would move the selection to a neighbour
  return list->count();
}

void TListBox::Clear_List() const {
  if (auto* list = As<QListWidget>(*this)) list->clear();
}

int TListBox::Get_Count() const {
  auto* list = As<QListWidget>(*this);
  return list ? list->count() : -1;
}

int TListBox::Get_String_Len(int index) const {
  std::string s;
  return Get_String(index, s);
}

int TListBox::Get_String(int index, std::string& out) const {
  out.clear();
  auto* list = As<QListWidget>(*this);
  if (!list || index < 0 || index >= list->count()) return -1;
  return Text_Out(list->item(index)->text(), out);
}

int TListBox::Get_String(int index, char* buf, int size) const {
  std::string s;
  return Buffer_Out(Get_String(index, s), s, buf, size);
}

int TListBox::Get_Sel_Index() const {
  auto* list = As<QListWidget>(*this);
  if (!list) return -1;
  // Asks for the selection and not for the current row, since a row can stay current in Qt after
  // its selection was cleared.
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->row(selected.first());
}

// Any index outside the list clears the selection, but only -1 counts as a request to do so and
// returns 0; the others return -1.
int TListBox::Set_Sel_Index(int index) const {
  auto* list = As<QListWidget>(*this);
  if (!list) return -1;
  if (index < 0 || index >= list->count()) {
    list->clearSelection();
    return index == -1 ? 0 : -1;
  }
  list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  list->scrollToItem(list->item(index));
  return index;
}

// Only stores the number in the dialog's record for Get_Horizontal_Extent to return; the widget
// itself is not changed.
void TListBox::Set_Horizontal_Extent(int pixels) const {
  if (!As<QListWidget>(*this)) return;
  if (TDialog::BuiltControl* r = dialog_->Record(id_)) r->Extent = pixels;
}

int TListBox::Get_Horizontal_Extent() const {
  if (!As<QListWidget>(*this)) return 0;
  const TDialog::BuiltControl* r = dialog_->Record(id_);
  return r ? r->Extent : 0;
}

// ---- TComboBox

namespace {
// Qt selects the first line added to an empty combo; the program expects no selection until it
// makes one.
template <class F>
int Keeping_Selection(QComboBox* combo, F insert) {
  const int before = combo->currentIndex();
  const int at = insert();
  if (before == -1) combo->setCurrentIndex(-1);
  return at;
}
}  // namespace

int TComboBox::Add_String(const char* text) const {
  auto* combo = As<QComboBox>(*this);
  if (!combo) return -1;
  const QString s = To_QString(text);
  const ControlTemplate* t = dialog_->Control_Template(id_);
  int at = combo->count();
  if (t && (t->Style & rc::CBS_SORT))
    at = Sorted_Place(s, [combo] { return combo->count(); }, [combo](int i) { return combo->itemText(i); });
  return Keeping_Selection(combo, [&] {
    combo->insertItem(at, s);
    return at;
  });
}

int TComboBox::Insert_String(const char* text, int index) const {
  auto* combo = As<QComboBox>(*this);
  if (!combo || index < -1 || index > combo->count()) return -1;
  const int at = index == -1 ? combo->count() : index;
  return Keeping_Selection(combo, [&] {
    combo->insertItem(at, To_QString(text));
    return at;
  });
}

int TComboBox::Delete_String(int index) const {
  auto* combo = As<QComboBox>(*this);
  if (!combo || index < 0 || index >= combo->count()) return -1;
  combo->removeItem(index);
  return combo->count();
}

void TComboBox::Clear_List() const {
  if (auto* combo = As<QComboBox>(*this)) combo->clear();
}

int TComboBox::Get_Count() const {
  auto* combo = As<QComboBox>(*this);
  return combo ? combo->count() : -1;
}

int TComboBox::Get_String(int index, std::string& out) const {
  out.clear();
  auto* combo = As<QComboBox>(*this);
  if (!combo || index < 0 || index >= combo->count()) return -1;
  return Text_Out(combo->itemText(index), out);
}

int TComboBox::Get_String(int index, char* buf, int size) const {
  std::string s;
  return Buffer_Out(Get_String(index, s), s, buf, size);
}

int TComboBox::Get_Sel_Index() const {
  auto* combo = As<QComboBox>(*this);
  return combo ? combo->currentIndex() : -1;
}

// Follows the list box: -1 deselects and returns 0, another index outside the range deselects and
// returns -1.
int TComboBox::Set_Sel_Index(int index) const {
  auto* combo = As<QComboBox>(*this);
  if (!combo) return -1;
  if (index < 0 || index >= combo->count()) {
    combo->setCurrentIndex(-1);
    return index == -1 ? 0 : -1;
  }
  combo->setCurrentIndex(index);
  return index;
}

int TComboBox::Get_Text(std::string& out) const {
  out.clear();
  auto* combo = As<QComboBox>(*this);
  // In an editable combo this is what the user typed, which need not match any line of the list.
  return combo ? Text_Out(combo->currentText(), out) : -1;
}

int TComboBox::Get_Text(char* buf, int size) const {
  std::string s;
  return Buffer_Out(Get_Text(s), s, buf, size);
}

// ---- TEdit

int TEdit::Get_Text(std::string& out) const {
  out.clear();
  auto* edit = As<QLineEdit>(*this);
  return edit ? Text_Out(edit->text(), out) : -1;
}

int TEdit::Get_Text(char* buf, int size) const {
  std::string s;
  return Buffer_Out(Get_Text(s), s, buf, size);
}

int TEdit::Get_Text_Len() const {
  std::string s;
  return Get_Text(s);
}

void TEdit::Set_Text(const char* text) const {
  if (auto* edit = As<QLineEdit>(*this)) edit->setText(To_QString(text));
}

namespace {
// Finds the filter that Make_Edit creates as a child of the edit; null when the edit is null or
// has none.
EditFilter* Filter_Of(QLineEdit* edit) {
  return edit ? edit->findChild<EditFilter*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
// Stands in for a limit of zero or less, and is the character limit while a filter counts bytes.
constexpr int Default_Limit = 32767;
}  // namespace

void TEdit::Set_Text_Limit(int bytes) const {
  auto* edit = As<QLineEdit>(*this);
  if (!edit) return;
  const int limit = bytes > 0 ? bytes : Default_Limit;
  // The filter counts bytes; a character limit would cut a paste short without a word.
  if (EditFilter* filter = Filter_Of(edit)) {
    filter->Set_Byte_Limit(limit);
    edit->setMaxLength(Default_Limit);
  } else {
    edit->setMaxLength(limit);
  }
}

int TEdit::Get_Text_Limit() const {
  auto* edit = As<QLineEdit>(*this);
  if (!edit) return 0;
  const EditFilter* filter = Filter_Of(edit);
  // Mirrors Set_Text_Limit: a positive byte limit in the filter wins, otherwise the widget's
  // character limit is the answer.
  return filter && filter->Byte_Limit() > 0 ? filter->Byte_Limit() : edit->maxLength();
}

void TEdit::Set_Upper_Case(bool on) const {
  auto* edit = As<QLineEdit>(*this);
  if (!edit) return;
  if (EditFilter* filter = Filter_Of(edit)) filter->Set_Upper_Case(on);
}

// ---- TButton

void TButton::Set_Text(const char* text) const {
  if (auto* b = As<QAbstractButton>(*this)) b->setText(To_QString(text));
}

int TButton::Get_Text(std::string& out) const {
  out.clear();
  auto* b = As<QAbstractButton>(*this);
  return b ? Text_Out(b->text(), out) : -1;
}

// ---- TCheckBox

int TCheckBox::Get_Check() const {
  // Works for radio buttons as well as check boxes. A missing control reads as 0, the same as
  // unchecked.
  auto* b = As<QAbstractButton>(*this);
  return b && b->isChecked() ? 1 : 0;
}

void TCheckBox::Set_Check(int state) const {
  auto* b = As<QAbstractButton>(*this);
  if (!b) return;
  QButtonGroup* group = b->group();
  if (!state && group && group->exclusive() && b->isChecked()) {
    // An exclusive group refuses to lose its checked button; the program may want none checked.
    group->setExclusive(false);
    // Works only while the group is not exclusive. Making it exclusive again does not check
    // another button, so the group stays empty until one is chosen.
    b->setChecked(false);
    group->setExclusive(true);
    return;
  }
  b->setChecked(state != 0);
}

void TCheckBox::Set_Text(const char* text) const {
  if (auto* b = As<QAbstractButton>(*this)) b->setText(To_QString(text));
}

// ---- TStatic

void TStatic::Set_Text(const char* text) const {
  if (auto* label = As<QLabel>(*this)) label->setText(To_QString(text));
}

int TStatic::Get_Text(std::string& out) const {
  out.clear();
  auto* label = As<QLabel>(*this);
  return label ? Text_Out(label->text(), out) : -1;
}

int TStatic::Get_Text(char* buf, int size) const {
  std::string s;
  return Buffer_Out(Get_Text(s), s, buf, size);
}

// Qt resets the bar when its value falls outside the new range, so set the range before the
// position.
void TProgressBar::Set_Range(int low, int high) const {
  if (auto* bar = As<QProgressBar>(*this)) bar->setRange(low, high);
}

void TProgressBar::Set_Pos(int pos) const {
  auto* bar = As<QProgressBar>(*this);
  if (!bar) return;
  // Qt ignores a value outside the range, so without the clamp the bar would stay where it was:
  // with 0 to 100, a position of 120 shows as 100.
  bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

// -1 means no bar, but a bar that Qt has reset holds its minimum less one, which is also -1 for a
// range starting at 0.
int TProgressBar::Get_Pos() const {
  auto* bar = As<QProgressBar>(*this);
  return bar ? bar->value() : -1;
}

int TProgressBar::Get_Low() const {
  auto* bar = As<QProgressBar>(*this);
  return bar ? bar->minimum() : -1;
}

int TProgressBar::Get_High() const {
  auto* bar = As<QProgressBar>(*this);
  return bar ? bar->maximum() : -1;
}

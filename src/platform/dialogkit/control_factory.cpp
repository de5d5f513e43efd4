#include "platform/dialogkit/control_factory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "platform/dialogkit/dialog_template.h"
#include "platform/dialogkit/edit_filter.h"
#include "platform/dialogkit/rc_styles.h"
#include "platform/dialogkit/text_convert.h"

using namespace rc;

namespace {

bool Has(uint32_t style, uint32_t bits) { return (style & bits) == bits; }

QWidget* Make_Static(const ControlTemplate& c, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // texts may come from a disc: never read as markup
  label->setText(To_QString(c.Text.c_str()));
  const uint32_t type = c.Style & 0x1Fu;
  Qt::Alignment align = Qt::AlignTop | Qt::AlignLeft;
  if (type == SS_CENTER) align = Qt::AlignTop | Qt::AlignHCenter;
  if (type == SS_RIGHT) align = Qt::AlignTop | Qt::AlignRight;
  label->setAlignment(align);
  // A one-line static clips its text as the original does; a taller one wraps at words.
  label->setWordWrap(type != SS_LEFTNOWORDWRAP && c.Height >= 16);
  return label;
}

QWidget* Make_Edit(const ControlTemplate& c, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(Has(c.Style, WS_BORDER));
  const uint32_t align = c.Style & 0x3u;
  edit->setAlignment(align == ES_CENTER ? Qt::AlignHCenter : align == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
  edit->setReadOnly(Has(c.Style, ES_READONLY));
  if (Has(c.Style, ES_PASSWORD)) edit->setEchoMode(QLineEdit::Password);
  edit->setValidator(new EditFilter(edit, Has(c.Style, ES_UPPERCASE), Has(c.Style, ES_AUTOHSCROLL)));
  return edit;
}

Qt::ScrollBarPolicy Scroll_Policy(uint32_t style, uint32_t bar) {
  if (!Has(style, bar)) return Qt::ScrollBarAlwaysOff;
  return Has(style, LBS_DISABLENOSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
}

QWidget* Make_List(const ControlTemplate& c, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setVerticalScrollBarPolicy(Scroll_Policy(c.Style, WS_VSCROLL));
  list->setHorizontalScrollBarPolicy(Scroll_Policy(c.Style, WS_HSCROLL));
  list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Every row is one line in the dialog's font. Without a sideways scroll bar a row's width never
  // shows, so the rows may share one size: the view then lays out a list of a hundred thousand lines
  // at once instead of measuring each line in one long stretch. A line wider than the list is cut
  // off at the edge, as before, not shortened with an ellipsis.
  if (!Has(c.Style, WS_HSCROLL)) {
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideNone);
  }
  if (!Has(c.Style, WS_BORDER)) list->setFrameShape(QFrame::NoFrame);
  list->setAccessibleName(To_QString(c.Text.c_str()));
  return list;
}

QWidget* Make_Combo(const ControlTemplate& c, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  const bool list_only = (c.Style & CBS_TYPE_MASK) == CBS_DROPDOWNLIST;
  combo->setEditable(!list_only);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setAccessibleName(To_QString(c.Text.c_str()));
  return combo;
}

QWidget* Make_Line(const ControlTemplate& c, QWidget* parent, QFrame::Shape shape) {
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  const uint32_t type = c.Style & BSS_TYPE_MASK;
  line->setFrameShadow(type == BSS_HBUMP || type == BSS_VBUMP ? QFrame::Raised : QFrame::Sunken);
  return line;
}

}  // namespace

bool Takes_Focus(const ControlTemplate& c) {
  switch (c.Kind) {
    case ControlKind::Edit:
    case ControlKind::ListBox:
    case ControlKind::ComboBox:
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: return true;
    default: return false;
  }
}

QWidget* Make_Control_Widget(const ControlTemplate& c, QWidget* parent) {
  const QString text = To_QString(c.Text.c_str());
  QWidget* w = nullptr;
  switch (c.Kind) {
    case ControlKind::Static: w = Make_Static(c, parent); break;
    case ControlKind::Edit: w = Make_Edit(c, parent); break;
    case ControlKind::ListBox: w = Make_List(c, parent); break;
    case ControlKind::ComboBox: w = Make_Combo(c, parent); break;
    case ControlKind::PushButton: {
      auto* b = new QPushButton(text, parent);
      b->setAutoDefault(false);  // the dialog decides what Enter presses
      b->setDefault((c.Style & BS_TYPE_MASK) == BS_DEFPUSHBUTTON);
      w = b;
      break;
    }
    case ControlKind::CheckBox: w = new QCheckBox(text, parent); break;
    case ControlKind::RadioButton: {
      auto* r = new QRadioButton(text, parent);
      r->setAutoExclusive(false);  // the dialog groups radios as the template's groups run
      w = r;
      break;
    }
    case ControlKind::GroupBox: w = new QGroupBox(text, parent); break;
    case ControlKind::HorizontalLine: w = Make_Line(c, parent, QFrame::HLine); break;
    case ControlKind::VerticalLine: w = Make_Line(c, parent, QFrame::VLine); break;
    case ControlKind::ProgressBar: {
      // As the common control starts: a range of 0 to 100, at 0, no text on the bar.
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      bar->setAccessibleName(text);
      w = bar;
      break;
    }
  }
  if (Takes_Focus(c)) {
    // Radios stay reachable by the arrow keys inside their group.
    const bool tab = Has(c.Style, WS_TABSTOP) || c.Kind == ControlKind::RadioButton;
    w->setFocusPolicy(tab ? Qt::StrongFocus : Qt::ClickFocus);
  } else {
    w->setFocusPolicy(Qt::NoFocus);
  }
  w->setEnabled(!Has(c.Style, WS_DISABLED));
  if (c.Id != -1) w->setObjectName(QString::number(c.Id));
  return w;
}

/*
 * Judges a line edit's whole text after each change, upper-casing it first so that both limits
 * measure what will be shown. The answer is Acceptable or Invalid, never Intermediate, so a change
 * is taken or refused at once.
 */
#include "platform/dialogkit/edit_filter.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

EditFilter::EditFilter(QLineEdit* edit, bool upper_case, bool scrolls)
    : QValidator(edit), edit_(edit), upper_(upper_case), scrolls_(scrolls) {}

int EditFilter::Room() const {
  QStyleOptionFrame opt;
  opt.initFrom(edit_);
  opt.rect = edit_->rect();
  opt.lineWidth = edit_->hasFrame() ? edit_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit_) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  const QRect r = edit_->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit_);
  const QMargins m = edit_->textMargins();
  constexpr int inner_margin = 2;  // the line edit's own space either side of the text
  constexpr int cursor = 1;
  // A contents rectangle 100 wide with no text margins leaves 100 - 4 - 1 = 95 pixels.
  return r.width() - m.left() - m.right() - 2 * inner_margin - cursor;
}

QValidator::State EditFilter::validate(QString& input, int& pos) const {
  if (upper_) {
    input = input.toUpper();
    // Upper-casing can change the length, so the cursor is kept within the new text.
    if (pos > input.size()) pos = int(input.size());
  }
  // A paste that would not fit is refused whole rather than cut.
  if (bytes_ > 0 && input.toUtf8().size() > bytes_) return Invalid;
  if (!scrolls_ && edit_->fontMetrics().horizontalAdvance(input) > Room()) return Invalid;
  return Acceptable;
}

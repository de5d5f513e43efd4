/*
 * Runs a modal Yes/No box. The cast makes a QCoreApplication without widgets count as no
 * application.
 */
#include "platform/dialogkit/question_box.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/dialogkit/text_convert.h"

bool Ask_Yes_No(QWidget* owner, const char* question, const char* caption) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QMessageBox box(QMessageBox::Question, To_QString(caption), To_QString(question),
                  QMessageBox::Yes | QMessageBox::No, owner);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  // Escape or closing the box counts as No, so only Yes itself gives true.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

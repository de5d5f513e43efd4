#pragma once
// What an edit control does to typed text: capitals, refusing text longer in UTF-8 bytes than the
// edit's limit (the program's fields are byte arrays), and, for an edit that does not scroll
// sideways, refusing text wider than the box. Texts set by the program are kept whole.
#include <QValidator>

class QLineEdit;

class EditFilter final : public QValidator {
  Q_OBJECT
public:
  EditFilter(QLineEdit* edit, bool upper_case, bool scrolls);
  State validate(QString& input, int& pos) const override;
  void Set_Upper_Case(bool on) { upper_ = on; }
  // The most bytes of UTF-8 the text may take; 0 for no limit.
  void Set_Byte_Limit(int bytes) { bytes_ = bytes; }
  int Byte_Limit() const { return bytes_; }

private:
  int Room() const;  // pixels the text may take inside the box

  QLineEdit* edit_;
  bool upper_;
  bool scrolls_;
  int bytes_ = 0;
};

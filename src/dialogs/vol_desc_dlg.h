#pragma once
// The two volume descriptor dialogs: typing the next session's four identifiers, and showing the
// last session's primary volume descriptor as the disc query found it.
#include "setup/cd_setup.h"
#include "device/cd_info.h"
#include "platform/dialogkit/dialog.h"

// On the template SETVOLDESC: edits 101 to 104 for the system, volume, publisher and data preparer
// identifiers; Ok 106 stores all four, Cancel 107 leaves the record as it was.
class CDSetVolDescDlg_C : public TDialog {
public:
  CDSetVolDescDlg_C(QWidget* parent, CDSetup_T& setup);
  void SetupWindow() override;
  bool CanClose() override;

private:
  int16_t Store_Identifiers();  // 0, or -1 with the refusals queued and nothing stored

  CDSetup_T& setup_;
};

// On the template DISPPRIVOL: seven statics filled from the descriptor; Ok 101 closes.
class PriVolDescDlg_C : public TDialog {
public:
  PriVolDescDlg_C(QWidget* parent, CDInfo_C& info);
  void SetupWindow() override;

private:
  CDInfo_C& info_;
};

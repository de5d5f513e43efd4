#pragma once
// The sessions and tracks of the disc in the writer and the bytes still writable, asked afresh at
// every opening; a session's directory listing opens from it.
#include "device/device_info.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/dialog.h"

// On the template CDSESSIONS: the bytes-available static 103, list 101 (row r is session r + 1),
// Done 102, Expand 104.
class SessionsDlg_C : public TDialog {
public:
  SessionsDlg_C(QWidget* parent, DeviceInfo_C& writer);

  void SetupWindow() override;
  // Fills the static and the list from the writer; on a failure shows the messages and closes.
  void Fill_Track_List();
  // Opens the directory listing of the selected session.
  void SESExpand();

private:
  void Give_Up(const char* text);

  DeviceInfo_C& writer_;
  TStatic space_;
  TListBox list_;
};

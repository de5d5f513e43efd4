#pragma once
// The setup dialog: the work directory, how the image is made, the options, the CD drive and the
// writer of the next session job.
#include <cstdint>

#include "setup/cd_setup.h"
#include "device/cd_info.h"
#include "device/device_info.h"
#include "platform/dialogkit/dialog.h"

// On the template CDSETUP. The record is written only by an Ok whose input passed every check; the
// device list (Max_Devices + 1 slots, all null) is filled by the dialog's bus scan and freed by the
// caller. "Vol Desc" edits the record's identifiers on its own Ok, whatever this dialog ends with.
class CDSetupDlg_C : public TDialog {
public:
  CDSetupDlg_C(QWidget* parent, CDSetup_T& setup, DeviceInfo_C** devices, uint8_t tray_locked, CDInfo_C& info);
  void SetupWindow() override;
  bool CanClose() override;

private:
  void Vol_Desc_Allowed(bool ignore_previous);
  void Fill_Drives();
  bool Fill_Devices();
  int16_t Validate_Setup();
  void CmVolDesc();
  void CmIgnorePrevious();

  CDSetup_T& setup_;
  DeviceInfo_C** devices_;
  uint8_t tray_locked_;
  CDInfo_C& info_;
};

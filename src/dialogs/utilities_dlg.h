#pragma once
// The disc utilities on the writer chosen in the setup: its sessions and tracks, the last
// session's primary volume descriptor, and the repair of an interrupted disc.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"
#include "platform/dialogkit/dialog.h"

class Report_C;

// On the template CDUTILS: CD Sessions 101, Fix CD 102, Pri Vol Desc 103, Done 104. Nothing it is
// given is owned: the main dialog keeps the writer, the disc information and the status report.
class CDUtilitiesDlg_C : public TDialog {
public:
  CDUtilitiesDlg_C(QWidget* parent, DeviceInfo_C& writer, uint8_t tray_locked, CDInfo_C& info, Report_C* report);

  bool CanClose() override;

  void CmCdSessions();
  void CmPriVolDesc();
  void CmFixCd();

private:
  void Close_Unless_Fixing();

  DeviceInfo_C& writer_;
  uint8_t tray_locked_;  // the main dialog's lock state when opened; no button needs it
  CDInfo_C& info_;
  Report_C* report_;
  bool fixing_ = false;  // a repair runs and pumps messages
};

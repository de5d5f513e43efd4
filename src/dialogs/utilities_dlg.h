#pragma once
// The disc utilities on the writer chosen in the setup: its sessions and tracks, the last
// session's primary volume descriptor, the repair of an interrupted disc, and blanking a CD-RW.
#include <cstdint>

#include "device/cd_info.h"
#include "device/device_info.h"
#include "platform/dialogkit/dialog.h"

class Report_C;

// On the template CDUTILS: CD Sessions 101, Fix CD 102, Pri Vol Desc 103, Done 104, Blank CD-RW 105,
// Blank Whole CD-RW 106. Nothing it is
// given is owned: the main dialog keeps the writer, the disc information and the status report.
class CDUtilitiesDlg_C : public TDialog {
public:
  CDUtilitiesDlg_C(QWidget* parent, DeviceInfo_C& writer, uint8_t tray_locked, CDInfo_C& info, Report_C* report);

  bool CanClose() override;

  void CmCdSessions();
  void CmPriVolDesc();
  void CmFixCd();
  // Asks first: a blank erases the disc. full erases every block, not only what finds the data.
  void CmBlankCd(bool full);

private:
  void Close_Unless_Fixing();
  void Enable_Buttons(bool on);

  DeviceInfo_C& writer_;
  uint8_t tray_locked_;  // the main dialog's lock state when opened; no button needs it
  CDInfo_C& info_;
  Report_C* report_;
  bool fixing_ = false;  // a repair or a blank runs and pumps messages
};

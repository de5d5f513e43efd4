/*
 * Shows a setup record in a dialog's controls and, on Ok, gathers the controls into a separate
 * SetupChoice for checking. SetupWindow fills everything, including the drives and a fresh scan
 * for devices; CanClose then runs Validate_Setup and keeps the dialog open unless it returns 0. A
 * line's position in the device combo doubles as an index into devices_, so Fill_Devices and
 * Validate_Setup must agree on the order. The volume descriptor button follows the Ignore box
 * while the dialog is open, not just the record.
 */
#include "dialogs/setup_dlg.h"

#include <string>

#include "app/setup_checks.h"
#include "device/discovery.h"
#include "dialogs/vol_desc_dlg.h"
#include "platform/dialogkit/controls.h"
#include "platform/host/drive_table.h"
#include "support/text_utils.h"

namespace {
enum : int {
  Id_Verify = 101, Id_Work_Dir = 102, Id_Device_Combo = 103, Id_Ok = 104, Id_Cancel = 105,
  Id_New_Image = 106, Id_Pause_Verify = 107, Id_Drive_Combo = 108, Id_Last_Session = 109,
  Id_Vol_Desc = 110, Id_Direct = 111, Id_Cleanup = 112, Id_Ignore = 113, Id_Pause_Write = 114,
  Id_ISO9660 = 115, Id_Existing_Image = 116, Id_Audio = 117, Id_Long_Names = 118,
};
constexpr int Work_Dir_Limit = 255;  // bytes the edit takes
constexpr int Mode_Radios[] = {Id_Direct, Id_New_Image, Id_Existing_Image};  // indexed by Image_Mode
constexpr int Format_Radios[] = {Id_ISO9660, Id_Audio};                      // by CD_Format
}  // namespace

CDSetupDlg_C::CDSetupDlg_C(QWidget* parent, CDSetup_T& setup, DeviceInfo_C** devices, uint8_t tray_locked,
                           CDInfo_C& info)
    : TDialog(parent, "CDSETUP"), setup_(setup), devices_(devices), tray_locked_(tray_locked), info_(info) {
  On_Ok_Cancel(Id_Ok, Id_Cancel);
  On_Command(Id_Vol_Desc, [this] { CmVolDesc(); });
  On_Command(Id_Ignore, [this] { CmIgnorePrevious(); });
}

void CDSetupDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  const TEdit work(this, Id_Work_Dir);
  work.Set_Text_Limit(Work_Dir_Limit);
  work.Set_Text(setup_.Work_Dir);
  // Takes the record's value, since the Ignore box itself is set only further down.
  Vol_Desc_Allowed(setup_.Ignore_Previous != 0);

  TCheckBox(this, Id_Verify).Set_Check(setup_.Verify_CD ? 1 : 0);
  TCheckBox(this, Id_Pause_Verify).Set_Check(setup_.Pause_Verify ? 1 : 0);
  TCheckBox(this, Id_Pause_Write).Set_Check(setup_.Pause_Write ? 1 : 0);
  TCheckBox(this, Id_Last_Session).Set_Check(setup_.Last_Session ? 1 : 0);
  TCheckBox(this, Id_Ignore).Set_Check(setup_.Ignore_Previous ? 1 : 0);
  TCheckBox(this, Id_Cleanup).Set_Check(setup_.Cleanup ? 1 : 0);
  // Every value but Names_Plain shows as checked, so the box alone cannot tell them apart;
  // Validate_Setup compares with the record to keep the difference.
  TCheckBox(this, Id_Long_Names).Set_Check(setup_.Long_Names != CDSetup_T::Names_Plain ? 1 : 0);

  for (int id : Mode_Radios) TRadioButton(this, id).Uncheck();
  // The range check guards the array index. A value outside it leaves all the mode buttons
  // unchecked.
  if (setup_.Image_Mode >= CDSetup_T::Mode_Direct && setup_.Image_Mode <= CDSetup_T::Mode_Existing_Image)
    TRadioButton(this, Mode_Radios[setup_.Image_Mode]).Check();
  for (int id : Format_Radios) TRadioButton(this, id).Uncheck();
  if (setup_.CD_Format >= CDSetup_T::Format_ISO9660 && setup_.CD_Format <= CDSetup_T::Format_Audio)
    TRadioButton(this, Format_Radios[setup_.CD_Format]).Check();

  Fill_Drives();
  if (!Fill_Devices()) {
    User_Message(ErrQ, "Unable to get device names in setup for setup");
    Destroy(0);
  }
}

void CDSetupDlg_C::Vol_Desc_Allowed(bool ignore_previous) {
  // With the tray locked and 2 sessions on the disc, the button stays off until previous sessions
  // are ignored; with 0 sessions the lock alone decides.
  TButton(this, Id_Vol_Desc).Enable(tray_locked_ && (info_.Sessions == 0 || ignore_previous));
}

// One line per drive letter, a blank and the letter; the current drive is never changed on this host.
void CDSetupDlg_C::Fill_Drives() {
  const TComboBox combo(this, Id_Drive_Combo);
  const DriveTable drives = DriveTable::From_Mounts();
  for (const Drive& drive : drives.Drives()) {
    // Validate_Setup reads the letter back from index 1, so the leading blank is part of the
    // format both sides share.
    const char line[3] = {' ', drive.Letter(), '\0'};
    const int index = combo.Add_String(line);
    if (drive.number == setup_.CD_Drive) combo.Set_Sel_Index(index);
  }
}

// The combo's line index is the entry's index in the device list: the combo does not sort.
bool CDSetupDlg_C::Fill_Devices() {
  // The null test comes first, so the scan never gets a null list; either failure makes
  // SetupWindow give up the dialog.
  if (!devices_ || Scan_Bus(devices_) == -1) return false;
  const TComboBox combo(this, Id_Device_Combo);
  int count = 0, match = -1;
  for (; devices_[count]; ++count) {
    const DeviceInfo_C& d = *devices_[count];
    combo.Add_String(d.List_Line);
    // Adapter, id and unit must all agree for a device to count as the record's writer. The list
    // ends at the first null slot, where count is the number of devices.
    if (d.Adapter == setup_.Writer.Adapter && d.Scsi_Id == setup_.Writer.Scsi_Id && d.Lun == setup_.Writer.Lun)
      match = count;
  }
  if (match == -1) {
    combo.Add_String("CD Writer Not Found");
    match = count;
  }
  combo.Set_Sel_Index(match);
  return true;
}

bool CDSetupDlg_C::CanClose() {
  if (Validate_Setup() == 0) return true;
  Show_Errors(HWindow());  // finds the queue empty: the complaints were shown already
  return false;
}

// Reads the controls into a local choice and leaves the verdict to Validate_Setup_Choice, showing
// the messages itself before returning. Nothing here assigns to the record directly.
int16_t CDSetupDlg_C::Validate_Setup() {
  SetupChoice choice = {};
  choice.Verify_CD = uint8_t(TCheckBox(this, Id_Verify).Get_Check() == 1);
  choice.Pause_Verify = uint8_t(TCheckBox(this, Id_Pause_Verify).Get_Check() == 1);
  choice.Pause_Write = uint8_t(TCheckBox(this, Id_Pause_Write).Get_Check() == 1);
  choice.Last_Session = uint8_t(TCheckBox(this, Id_Last_Session).Get_Check() == 1);
  choice.Ignore_Previous = uint8_t(TCheckBox(this, Id_Ignore).Get_Check() == 1);
  choice.Cleanup = uint8_t(TCheckBox(this, Id_Cleanup).Get_Check() == 1);
  // Existing image is the fallback, so it is also the result when no mode button is checked; the
  // format below falls back to audio in the same way.
  choice.Image_Mode = TRadioButton(this, Id_Direct).Get_Check() == 1       ? CDSetup_T::Mode_Direct
                      : TRadioButton(this, Id_New_Image).Get_Check() == 1 ? CDSetup_T::Mode_New_Image
                                                                          : CDSetup_T::Mode_Existing_Image;
  choice.CD_Format =
      TRadioButton(this, Id_ISO9660).Get_Check() == 1 ? CDSetup_T::Format_ISO9660 : CDSetup_T::Format_Audio;
  // A box left as it was shown keeps the record's choice, so "as the disc has it" survives an Ok.
  const bool long_names = TCheckBox(this, Id_Long_Names).Get_Check() == 1;
  const bool shown_long = setup_.Long_Names != CDSetup_T::Names_Plain;
  // A box shown checked for a record that is not Names_Plain keeps that exact value if still
  // checked and becomes Names_Plain if cleared. A box shown clear becomes Names_Long once checked.
  choice.Long_Names = long_names == shown_long ? setup_.Long_Names
                      : long_names             ? CDSetup_T::Names_Long
                                               : CDSetup_T::Names_Plain;
  // A text the field cannot hold whole is still longer than the checks allow, so it is refused.
  std::string work;
  TEdit(this, Id_Work_Dir).Get_Text(work);
  Copy_Text(choice.Work_Dir, work.c_str(), sizeof choice.Work_Dir);

  // No drive line selected (CD_Drive named a drive that is gone): CD_Drive keeps its value.
  choice.Drive_Number = -1;
  std::string drive_line;
  const TComboBox drives(this, Id_Drive_Combo);
  // The length test makes sure index 1 exists. The line " D" gives 'D' - 'A', which is 3.
  if (drives.Get_Sel_Index() >= 0 && drives.Get_String(drives.Get_Sel_Index(), drive_line) >= 2)
    choice.Drive_Number = int16_t(drive_line[1] - 'A');

  int count = 0;
  while (devices_ && devices_[count]) ++count;
  const int selected = TComboBox(this, Id_Device_Combo).Get_Sel_Index();
  // A selection of -1 gives a null device with the terminator flag false, while the "not found"
  // line gives a null device with the flag true, so the checks can tell the two apart.
  choice.Device = selected >= 0 && selected < count ? devices_[selected] : nullptr;
  choice.Device_Is_Terminator = selected >= count;

  const int16_t result = Validate_Setup_Choice(choice, setup_);
  Show_Errors(HWindow());
  return result;
}

void CDSetupDlg_C::CmVolDesc() {
  CDSetVolDescDlg_C dialog(this, setup_);
  dialog.Execute();
}

// Asks the box, not the record, because the record still holds the old choice until Ok.
void CDSetupDlg_C::CmIgnorePrevious() { Vol_Desc_Allowed(TCheckBox(this, Id_Ignore).Get_Check() == 1); }

#include "dialogs/utilities_dlg.h"

#include "device/disc_blank.h"
#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "dialogs/sessions_dlg.h"
#include "dialogs/vol_desc_dlg.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/question_box.h"
#include "support/error_queue.h"

namespace {
enum : int { Id_Sessions = 101, Id_Fix = 102, Id_Pri_Vol = 103, Id_Done = 104, Id_Blank = 105, Id_Blank_Full = 106 };
}  // namespace

CDUtilitiesDlg_C::CDUtilitiesDlg_C(QWidget* parent, DeviceInfo_C& writer, uint8_t tray_locked, CDInfo_C& info,
                           Report_C* report)
    : TDialog(parent, "CDUTILS"), writer_(writer), tray_locked_(tray_locked), info_(info), report_(report) {
  On_Command(Id_Sessions, [this] { CmCdSessions(); });
  On_Command(Id_Pri_Vol, [this] { CmPriVolDesc(); });
  On_Command(Id_Fix, [this] { CmFixCd(); });
  On_Command(Id_Blank, [this] { CmBlankCd(false); });
  On_Command(Id_Blank_Full, [this] { CmBlankCd(true); });
  On_Command(Id_Done, [this] { Post_Close(IDOK); });
  On_Command(IDCANCEL, [this] { Close_Unless_Fixing(); });
}

bool CDUtilitiesDlg_C::CanClose() { return !fixing_; }

void CDUtilitiesDlg_C::Close_Unless_Fixing() {
  if (!fixing_) Destroy(IDCANCEL);
}

void CDUtilitiesDlg_C::Enable_Buttons(bool on) {
  const int ids[] = {Id_Sessions, Id_Fix, Id_Pri_Vol, Id_Done, Id_Blank, Id_Blank_Full};
  fixing_ = !on;
  for (int id : ids) TButton(this, id).Enable(on);
}

void CDUtilitiesDlg_C::CmCdSessions() {
  SessionsDlg_C dialog(this, writer_);
  dialog.Execute();
}

void CDUtilitiesDlg_C::CmPriVolDesc() {
  PriVolDescDlg_C dialog(this, info_);
  dialog.Execute();
}

void CDUtilitiesDlg_C::CmFixCd() {
  // The repair pumps messages for minutes: no button may start anything on the writer meanwhile,
  // and the dialog may not close under it.
  Enable_Buttons(false);
  const int16_t result = Fix_CD(writer_, info_, report_);
  Enable_Buttons(true);
  // The per-track lines go to the status report behind this dialog: the outcome is shown here.
  if (result == -1)
    User_Message(ErrQ, "Possiable error fixing the CD");
  else
    User_Message(ErrQ, "Fix CD finished without errors");
  Show_Errors(HWindow());
}

void CDUtilitiesDlg_C::CmBlankCd(bool full) {
  const char* question = full ? "Blanking erases everything on the CD-RW, block by block, and takes a long time. "
                                "Blank the whole CD-RW?"
                              : "Blanking erases everything on the CD-RW. Blank it?";
  if (!Ask_Yes_No(this, question, full ? "Blank Whole CD-RW" : "Blank CD-RW")) return;
  // Like the repair, the blank waits for the drive while pumping messages.
  Enable_Buttons(false);
  const int16_t result = Blank_CD(writer_, full);
  // The disc the main dialog knows of is gone: ask again, so what it shows and writes from is the
  // blank disc.
  if (result == 0 && Query_CD(info_, writer_) == 0) User_Message(ErrQ, "The CD-RW is blank");
  Enable_Buttons(true);
  Show_Errors(HWindow());
}

#include "dialogs/vol_desc_dlg.h"

#include <string>

#include "app/disc_report.h"
#include "app/setup_checks.h"
#include "support/text_utils.h"
#include "platform/dialogkit/controls.h"

namespace {
enum : int { Id_System = 101, Id_Volume = 102, Id_Publisher = 103, Id_Preparer = 104, Id_Set_Ok = 106, Id_Set_Cancel = 107 };
enum : int { Id_Show_Ok = 101, Id_Show_Preparer = 110, Id_Show_Publisher = 111, Id_Show_System = 112,
             Id_Show_Created = 113, Id_Show_Volume = 114, Id_Show_Space = 115, Id_Show_Bar_Code = 125 };

// A field of N bytes takes N - 2 characters (31 or 127): one less than the descriptor's field, whose
// edit buffer counted the terminating NUL.
template <size_t N>
void Fill(TEdit edit, const char (&field)[N]) {
  edit.Set_Text_Limit(int(N) - 2);
  edit.Set_Text(field);
}

// A text longer than the edit takes (one the program put there) is refused, never cut: 0 / -1.
template <size_t N>
int16_t Store(TEdit edit, const char* what, char (&field)[N]) {
  std::string text;
  edit.Get_Text(text);
  if (Check_Fits(what, text, N - 2) != 0) return -1;
  Copy_Text(field, text.c_str(), unsigned(N));
  return 0;
}
}  // namespace

CDSetVolDescDlg_C::CDSetVolDescDlg_C(QWidget* parent, CDSetup_T& setup) : TDialog(parent, "SETVOLDESC"), setup_(setup) {
  On_Ok_Cancel(Id_Set_Ok, Id_Set_Cancel);
}

void CDSetVolDescDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  Fill(TEdit(this, Id_System), setup_.System_Id);
  Fill(TEdit(this, Id_Volume), setup_.Volume_Id);
  Fill(TEdit(this, Id_Publisher), setup_.Publisher_Id);
  Fill(TEdit(this, Id_Preparer), setup_.Preparer_Id);
}

bool CDSetVolDescDlg_C::CanClose() {
  if (Store_Identifiers() == 0) return true;
  Show_Errors(HWindow());
  return false;
}

int16_t CDSetVolDescDlg_C::Store_Identifiers() {
  // Every field is checked before any is stored, so a refusal changes nothing.
  CDSetup_T copy = setup_;
  int16_t result = 0;
  if (Store(TEdit(this, Id_System), "System Id", copy.System_Id) != 0) result = -1;
  if (Store(TEdit(this, Id_Volume), "Volume Id", copy.Volume_Id) != 0) result = -1;
  if (Store(TEdit(this, Id_Publisher), "Publisher Id", copy.Publisher_Id) != 0) result = -1;
  if (Store(TEdit(this, Id_Preparer), "Preparer Id", copy.Preparer_Id) != 0) result = -1;
  if (result != 0) return -1;
  setup_ = copy;
  return 0;
}

PriVolDescDlg_C::PriVolDescDlg_C(QWidget* parent, CDInfo_C& info) : TDialog(parent, "DISPPRIVOL"), info_(info) {
  On_Command(Id_Show_Ok, [this] { Destroy(IDCANCEL); });
}

void PriVolDescDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  TStatic(this, Id_Show_System).Set_Text(info_.System_Id);
  TStatic(this, Id_Show_Volume).Set_Text(info_.Volume_Id);
  TStatic(this, Id_Show_Space).Set_Text(Volume_Space_Text(info_).c_str());
  TStatic(this, Id_Show_Publisher).Set_Text(info_.Publisher_Id);
  TStatic(this, Id_Show_Preparer).Set_Text(info_.Preparer_Id);
  TStatic(this, Id_Show_Created).Set_Text(Creation_Time_Text(info_).c_str());
  TStatic(this, Id_Show_Bar_Code).Set_Text(info_.Bar_Code);
}

/*
 * Two dialogs over volume identifiers: one edits the four in the setup record, the other shows
 * those of the disc information without changing them. The editor fills its fields in SetupWindow
 * and stores them from CanClose, which refuses to close while the store fails. The display copies
 * its texts once at opening.
 */
#include "dialogs/vol_desc_dlg.h"

#include <string>

#include "app/disc_report.h"
#include "app/setup_checks.h"
#include "platform/dialogkit/controls.h"

namespace {
enum : int { Id_System = 101, Id_Volume = 102, Id_Publisher = 103, Id_Preparer = 104, Id_Set_Ok = 106, Id_Set_Cancel = 107 };
// Numbers overlap with the other template, where 101 is an edit and not the Ok button, so each
// dialog must use its own set.
enum : int { Id_Show_Ok = 101, Id_Show_Preparer = 110, Id_Show_Publisher = 111, Id_Show_System = 112,
             Id_Show_Created = 113, Id_Show_Volume = 114, Id_Show_Space = 115, Id_Show_Bar_Code = 125 };

// A field of N bytes takes N - 2 characters (31 or 127): one less than the descriptor's field, whose
// edit buffer counted the terminating NUL.
template <size_t N>
void Fill(TEdit edit, const char (&field)[N]) {
  // N is deduced from the array itself, so a plain char pointer would not compile here.
  edit.Set_Text_Limit(int(N) - 2);
  edit.Set_Text(field);
}

std::string Text_Of(TEdit edit) {
  std::string text;
  edit.Get_Text(text);
  return text;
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
  // A text longer than the edit takes (one the program put there) is refused, never cut.
  const std::string system = Text_Of(TEdit(this, Id_System)), volume = Text_Of(TEdit(this, Id_Volume)),
                    publisher = Text_Of(TEdit(this, Id_Publisher)), preparer = Text_Of(TEdit(this, Id_Preparer));
  // The leading :: is needed: inside the class the plain name finds this member, which takes no
  // arguments. All four texts are read first and passed by address in one call, so they must
  // outlive it.
  return ::Store_Identifiers(IdentifierTexts{&system, &volume, &publisher, &preparer}, setup_);
}

PriVolDescDlg_C::PriVolDescDlg_C(QWidget* parent, CDInfo_C& info) : TDialog(parent, "DISPPRIVOL"), info_(info) {
  // Ok ends with IDCANCEL because there is nothing to store.
  On_Command(Id_Show_Ok, [this] { Destroy(IDCANCEL); });
}

void PriVolDescDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  TStatic(this, Id_Show_System).Set_Text(info_.System_Id);
  TStatic(this, Id_Show_Volume).Set_Text(info_.Volume_Id);
  // The temporary string lives until the end of this statement, so its pointer is good only for
  // the call.
  TStatic(this, Id_Show_Space).Set_Text(Volume_Space_Text(info_).c_str());
  TStatic(this, Id_Show_Publisher).Set_Text(info_.Publisher_Id);
  TStatic(this, Id_Show_Preparer).Set_Text(info_.Preparer_Id);
  TStatic(this, Id_Show_Created).Set_Text(Creation_Time_Text(info_).c_str());
  TStatic(this, Id_Show_Bar_Code).Set_Text(info_.Bar_Code);
}

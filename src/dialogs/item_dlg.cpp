#include "dialogs/item_dlg.h"

#include "app/setup_checks.h"
#include "platform/dialogkit/controls.h"

namespace {
enum : int { Id_Source = 104, Id_CD_Name = 105, Id_Ok = 106, Id_Cancel = 107 };
constexpr int Name_Limit = 255;  // characters of each name; the fields hold 256 bytes
}  // namespace

CDItemDlg_C::CDItemDlg_C(QWidget* parent, PathItem_T& item) : TDialog(parent, "ITEMDLG"), item_(item) {
  On_Ok_Cancel(Id_Ok, Id_Cancel);
}

void CDItemDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  for (int id : {Id_Source, Id_CD_Name}) TEdit(this, id).Set_Text_Limit(Name_Limit);
  TEdit(this, Id_Source).Set_Text(item_.Source_Name);
  TEdit(this, Id_CD_Name).Set_Text(item_.CD_Name);
}

bool CDItemDlg_C::CanClose() {
  if (Validate_Item() == 0) return true;
  Show_Errors(HWindow());
  return false;
}

int16_t CDItemDlg_C::Validate_Item() {
  char source[Name_Limit + 1], cd_name[Name_Limit + 1];
  TEdit(this, Id_Source).Get_Text(source, sizeof source);
  TEdit(this, Id_CD_Name).Get_Text(cd_name, sizeof cd_name);
  return Validate_Item_Texts(source, cd_name, item_);
}

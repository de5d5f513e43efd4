/*
 * Edits the source and CD name of one path item. The fields start from the item, or from a source
 * stored earlier by Propose_Source, and browsing fills them through the same Take_Source. The item
 * is handed on for change only in Validate_Item, which CanClose runs.
 */
#include "dialogs/item_dlg.h"

#include "app/setup_checks.h"
#include "dialogs/source_chooser.h"
#include "platform/dialogkit/controls.h"

namespace {
enum : int { Id_Source = 104, Id_CD_Name = 105, Id_Ok = 106, Id_Cancel = 107, Id_Browse = 108 };
constexpr int Name_Limit = int(Item_Text_Max);  // bytes of each name; the fields hold 256
}  // namespace

CDItemDlg_C::CDItemDlg_C(QWidget* parent, PathItem_T& item) : TDialog(parent, "ITEMDLG"), item_(item) {
  On_Ok_Cancel(Id_Ok, Id_Cancel);
  On_Command(Id_Browse, [this] { CmBrowse(); });
}

// Only stores the source, as SetupWindow does the filling; call it before Execute.
void CDItemDlg_C::Propose_Source(const std::string& source) {
  proposed_source_ = source;
  has_proposal_ = true;
}

void CDItemDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  for (int id : {Id_Source, Id_CD_Name}) TEdit(this, id).Set_Text_Limit(Name_Limit);
  TEdit(this, Id_Source).Set_Text(item_.Source_Name);
  TEdit(this, Id_CD_Name).Set_Text(item_.CD_Name);
  if (has_proposal_) {
    // Emptied first, since Take_Source would keep the item's own CD name as one the user typed.
    TEdit(this, Id_CD_Name).Set_Text("");
    Take_Source(proposed_source_);
  }
}

void CDItemDlg_C::CmBrowse() {
  std::string start;
  TEdit(this, Id_Source).Get_Text(start);
  SourceChooser chooser(this, start);
  if (chooser.exec() == QDialog::Accepted && !chooser.Chosen().empty()) Take_Source(chooser.Chosen());
}

void CDItemDlg_C::Take_Source(const std::string& source) {
  TEdit(this, Id_Source).Set_Text(source.c_str());
  std::string cd_name;
  TEdit(this, Id_CD_Name).Get_Text(cd_name);
  // A name still equal to the last proposal gives way to the next one; once edited, it no longer
  // matches and is kept.
  if (!cd_name.empty() && cd_name != proposed_cd_name_) return;  // the user's own name stays
  proposed_cd_name_ = Proposed_CD_Name(source);
  TEdit(this, Id_CD_Name).Set_Text(proposed_cd_name_.c_str());
}

bool CDItemDlg_C::CanClose() {
  if (Validate_Item() == 0) return true;
  Show_Errors(HWindow());
  return false;
}

int16_t CDItemDlg_C::Validate_Item() {
  // The whole texts: one longer than its field is refused by the checks, never cut.
  std::string source, cd_name;
  TEdit(this, Id_Source).Get_Text(source);
  TEdit(this, Id_CD_Name).Get_Text(cd_name);
  return Validate_Item_Texts(source.c_str(), cd_name.c_str(), item_);
}

#pragma once
// The item dialog: one path item's source and CD path, edited in place.
#include "app/cd_setup.h"
#include "platform/dialogkit/dialog.h"

// On the template ITEMDLG: source edit 104, CD name edit 105, Ok 106, Cancel 107. Execute returns 1
// after an Ok whose texts passed the checks (the item then holds them), 0 when cancelled.
class CDItemDlg_C : public TDialog {
public:
  CDItemDlg_C(QWidget* parent, PathItem_T& item);
  void SetupWindow() override;
  bool CanClose() override;

private:
  int16_t Validate_Item();

  PathItem_T& item_;
};

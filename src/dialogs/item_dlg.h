#pragma once
// The item dialog: one path item's source and CD path, edited in place.
#include <string>

#include "setup/cd_setup.h"
#include "platform/dialogkit/dialog.h"

// On the template ITEMDLG: source edit 104, CD name edit 105, Ok 106, Cancel 107, Browse 108.
// Execute returns 1 after an Ok whose texts passed the checks (the item then holds them), 0 when
// cancelled.
class CDItemDlg_C : public TDialog {
public:
  CDItemDlg_C(QWidget* parent, PathItem_T& item);
  // Opens with source in Source Name and a CD name proposed from it (a dropped file or folder), in
  // place of the item's texts.
  void Propose_Source(const std::string& source);
  void SetupWindow() override;
  bool CanClose() override;

  // "Browse...": a file or folder chosen fills Source Name; the CD Name becomes the name proposed
  // for it, unless the user typed a CD name of their own.
  void CmBrowse();
  // Takes source as if chosen by browsing.
  void Take_Source(const std::string& source);

private:
  int16_t Validate_Item();

  PathItem_T& item_;
  std::string proposed_source_;
  bool has_proposal_ = false;
  std::string proposed_cd_name_;  // the CD name last proposed, replaced by the next proposal
};

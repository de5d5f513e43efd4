#pragma once
// The main dialog: the client of the program's frame window. It owns everything a session needs (the
// main state) and runs one command handler per button, each to completion on the one UI thread.
#include <string>
#include <vector>

#include "app/main_state.h"
#include "dialogs/progress_band.h"
#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/list_box_report.h"

class MainDiag_C : public TDialog, public MainUi {
public:
  explicit MainDiag_C(QWidget* parent = nullptr);
  ~MainDiag_C() override;

  void SetupWindow() override;
  // Refused while a job runs; otherwise the tray is unlocked first.
  bool CanClose() override;

  // MainUi over the dialog's buttons.
  void Enable_Button(int id, bool enable) override;
  void Set_Button_Text(int id, const char* text) override;
  WindowHandle Owner() override { return HWindow(); }

  // The item list: two lines per item (its source, then "--> " and its CD name), the last selected.
  int16_t Fill_Path_List();
  // Moves the filled slots to the front, keeping their order.
  void Compact_Items();

  void CmAddPath();
  // Files and folders dropped on the Copy Items list: the item dialog for each in turn, filled in
  // with it. A cancelled one is skipped; a refusal (the table full) ends the run, shown.
  void Add_Dropped(const std::vector<std::string>& sources);
  void CmModifyPath();
  void CmDeletePath();
  void CmSetupSession();
  void CmCdUtilities();
  void CmLockUnlock();
  void CmEjectTray();
  void CmPrintReport();
  void CmClearReport();
  void CmTerminate();
  void CmAddSession();

  MainState& State() { return state_; }

private:
  // The item dialog for a new item, with source proposed when given. 0 (added or cancelled) / -1.
  int16_t Add_Item(const std::string* source = nullptr);
  // The slot of the item whose line is selected in the path list, or null.
  std::unique_ptr<PathItem_T>* Selected_Slot();

  ProgressBand progress_band_;  // the job's stages report here while the dialog lives
  ListBoxReport report_list_;  // list 107; outlives the state whose report writes into it
  MainState state_;
};

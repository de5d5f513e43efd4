/*
 * Runs the main window: each button is bound to a handler that works on the shared state_, and the
 * handlers for session jobs and the tray pass it on to functions outside the dialog, with the
 * dialog itself as their MainUi. The item table is the source of truth, and the path list is
 * rebuilt from it after each change. Filled slots stay at the front of the table, because a
 * selected line is turned into a slot by its position alone. Errors gather in ErrQ and are shown
 * at the end of a handler, while Job_Running holds back closing and drops.
 */
#include "dialogs/main_dlg.h"

#include <cerrno>
#include <new>
#include <string>

#include "app/main_setup.h"
#include "app/report_print.h"
#include "app/session_job.h"
#include "app/tray.h"
#include "device/discovery.h"
#include "dialogs/item_dlg.h"
#include "dialogs/setup_dlg.h"
#include "dialogs/utilities_dlg.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/file_drops.h"
#include "support/stop_request.h"

namespace {
constexpr int List_Extent = 500;  // pixels the two lists scroll sideways
}  // namespace

MainDiag_C::MainDiag_C(QWidget* parent)
    : TDialog(parent, "CDMAINWIN"), progress_band_(this), report_list_(TListBox(this, Id_Report_List)) {
  On_Command(Id_Add_Path, [this] { CmAddPath(); });
  On_Command(Id_Modify_Path, [this] { CmModifyPath(); });
  On_Command(Id_Delete_Path, [this] { CmDeletePath(); });
  On_Command(Id_Setup_Session, [this] { CmSetupSession(); });
  On_Command(Id_CD_Utilities, [this] { CmCdUtilities(); });
  On_Command(Id_Lock_Unlock, [this] { CmLockUnlock(); });
  On_Command(Id_Eject_Tray, [this] { CmEjectTray(); });
  On_Command(Id_Print_Report, [this] { CmPrintReport(); });
  On_Command(Id_Clear_Report, [this] { CmClearReport(); });
  On_Command(Id_Terminate, [this] { CmTerminate(); });
  On_Command(Id_Add_Session, [this] { CmAddSession(); });
}

MainDiag_C::~MainDiag_C() {
  // The band is a member and dies with the dialog, so a sink still pointing at it must be taken
  // out; a sink installed by someone else since is left alone.
  if (Installed_Progress_Sink() == &progress_band_) Set_Progress_Sink(nullptr);
}

void MainDiag_C::SetupWindow() {
  TDialog::SetupWindow();
  progress_band_.Clear();
  Set_Progress_Sink(&progress_band_);
  // A failed setup ends the dialog with result 0 before the lists are touched.
  if (Main_Setup(state_, &report_list_, *this, true) == -1) {
    Destroy(0);
    return;
  }
  if (Fill_Path_List() == -1) Program_Error(ErrQ, "Failure in set up window, fill list box");
  TListBox(this, Id_Path_List).Set_Horizontal_Extent(List_Extent);
  TListBox(this, Id_Report_List).Set_Horizontal_Extent(List_Extent);
  // A drop adds items as "&Add Path" does, and only while it may.
  Accept_File_Drops(
      this, Id_Path_List, [this] { return state_.Job_Running == 0 && TButton(this, Id_Add_Path).Is_Enabled(); },
      [this](const std::vector<std::string>& sources) { Add_Dropped(sources); });
  Show_Errors(HWindow());
}

bool MainDiag_C::CanClose() {
  if (state_.Job_Running == 1) {
    Put_Status(state_.Report.get(), "Must stop cutting CD before terminating");
    return false;
  }
  if (state_.Tray_Locked == 1) Unlock_Tray(state_, *this);
  return true;
}

void MainDiag_C::Enable_Button(int id, bool enable) { TButton(this, id).Enable(enable); }

void MainDiag_C::Set_Button_Text(int id, const char* text) { TButton(this, id).Set_Text(text); }

int16_t MainDiag_C::Fill_Path_List() {
  const TListBox list(this, Id_Path_List);
  list.Clear_List();
  if (!state_.Items) return 0;
  int items = 0;
  for (const auto& item : *state_.Items) {
    if (!item) continue;
    const std::string cd_line = std::string("--> ") + item->CD_Name;
    if (list.Add_String(item->Source_Name) < 0 || list.Add_String(cd_line.c_str()) < 0) {
      Program_Error(ErrQ, "Failure adding string to list box");
      return -1;
    }
    ++items;
  }
  list.Set_Sel_Index(2 * items - 1);
  return 0;
}

// Moving a unique_ptr leaves the old slot null, so the tail empties itself: slots A, null, C
// become A, C, null. The table keeps its size.
void MainDiag_C::Compact_Items() {
  if (!state_.Items) return;
  Item_Table& items = *state_.Items;
  size_t write = 0;
  for (size_t read = 0; read < items.size(); ++read) {
    if (!items[read]) continue;
    if (read != write) items[write] = std::move(items[read]);
    ++write;
  }
}

std::unique_ptr<PathItem_T>* MainDiag_C::Selected_Slot() {
  const int line = TListBox(this, Id_Path_List).Get_Sel_Index();
  if (line < 0 || !state_.Items || size_t(line / 2) >= state_.Items->size()) return nullptr;
  std::unique_ptr<PathItem_T>& slot = (*state_.Items)[size_t(line / 2)];
  return slot ? &slot : nullptr;
}

void MainDiag_C::CmAddPath() {
  if (Add_Item() == -1) Program_Error(ErrQ, "Unable to add item");
  Show_Errors(HWindow());
}

void MainDiag_C::Add_Dropped(const std::vector<std::string>& sources) {
  for (const std::string& source : sources) {
    // Asked again before each source, because an item dialog has run since the drop was accepted.
    if (state_.Job_Running == 1) break;
    if (Add_Item(&source) == -1) {
      Program_Error(ErrQ, "Unable to add item");
      break;
    }
  }
  Show_Errors(HWindow());
}

// Takes the first free slot, which without gaps is also the number of items present. The refusals
// come before the dialog opens, so the user types nothing in vain.
int16_t MainDiag_C::Add_Item(const std::string* source) {
  const CDSetup_T& setup = *state_.Setup;
  if (setup.Image_Mode == CDSetup_T::Mode_Existing_Image) {
    User_Error(ErrQ, "Can not add files to existing image");
    return -1;
  }
  if (!state_.Items) return -1;  // the table could not be made at start-up; that was reported then
  Item_Table& items = *state_.Items;
  size_t slot = 0;
  while (slot < items.size() && items[slot]) ++slot;
  if (slot == items.size()) {
    User_Error(ErrQ, "Max items already entered, sorry");
    return -1;
  }
  // A first free slot other than 0 means an item is already there, and an audio setup takes just
  // one.
  if (setup.CD_Format == CDSetup_T::Format_Audio && slot != 0) {
    User_Error(ErrQ, "Can only write one audio file at a time to a CD");
    return -1;
  }
  // The dialog edits this local item, so a cancel leaves the table untouched; a slot is allocated
  // only after the dialog returned 1.
  PathItem_T prepared = {};
  CDItemDlg_C dialog(this, prepared);
  if (source) dialog.Propose_Source(*source);
  if (dialog.Execute() != 1) return 0;
  items[slot].reset(new (std::nothrow) PathItem_T);
  if (!items[slot]) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Failure allocating space in add item");
    return -1;
  }
  *items[slot] = prepared;
  if (Fill_Path_List() == -1) {
    Program_Error(ErrQ, "Error durning add");
    return -1;
  }
  return 0;
}

void MainDiag_C::CmModifyPath() {
  if (std::unique_ptr<PathItem_T>* slot = Selected_Slot()) {
    // Works on the item in the table directly, so after an Ok only the list has to be rebuilt.
    CDItemDlg_C dialog(this, **slot);
    if (dialog.Execute() == 1 && Fill_Path_List() == -1) {
      Program_Error(ErrQ, "Failure durning modify");
      Program_Error(ErrQ, "Unable to modify item");
    }
  }
  Show_Errors(HWindow());
}

void MainDiag_C::CmDeletePath() {
  if (std::unique_ptr<PathItem_T>* slot = Selected_Slot()) {
    slot->reset();
    // Closes the gap before the list is rebuilt, so that lines and slots match again.
    Compact_Items();
    if (Fill_Path_List() == -1) {
      Program_Error(ErrQ, "Failure durning delete");
      Program_Error(ErrQ, "Unable to delete item");
    }
  }
  Show_Errors(HWindow());
}

void MainDiag_C::CmSetupSession() {
  // The trailing parentheses set every entry to null, so entries the dialog does not fill stay
  // null for Free_Device_List.
  std::unique_ptr<DeviceInfo_C*[]> devices(new (std::nothrow) DeviceInfo_C*[Max_Devices + 1]());
  if (!devices) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate memory in setup");
    Show_Errors(HWindow());
    return;
  }
  {
    // The inner block destroys the dialog before the device list it was given is freed.
    CDSetupDlg_C dialog(this, *state_.Setup, devices.get(), state_.Tray_Locked, *state_.Info);
    dialog.Execute();
  }
  // Set whatever way the dialog ended, from the setup as it now stands.
  Set_Button_Text(Id_Add_Session, state_.Setup->Verify_CD == 1 ? "Verify CD" : "Add Session");
  // Deals with the entries; the array itself is released by its unique_ptr.
  Free_Device_List(devices.get());
  Show_Errors(HWindow());
}

void MainDiag_C::CmCdUtilities() {
  CDUtilitiesDlg_C dialog(this, state_.Setup->Writer, state_.Tray_Locked, *state_.Info, state_.Report.get());
  dialog.Execute();
}

void MainDiag_C::CmLockUnlock() { Cm_Lock_Unlock(state_, *this); }

void MainDiag_C::CmEjectTray() { Cm_Eject_Tray(state_, *this); }

void MainDiag_C::CmPrintReport() {
  Print_Report(&report_list_, HWindow());
  Show_Errors(HWindow());
}

void MainDiag_C::CmClearReport() { Clear_Report(&report_list_); }

// During a job this only asks for a stop and returns, and the window stays open because CanClose
// refuses while Job_Running is 1. Without a job it closes the dialog.
void MainDiag_C::CmTerminate() {
  if (state_.Job_Running == 1) {
    state_.Image.Request_Cancel();
    Request_Stop();  // also the device layer's waits: a writer that does not answer holds no job
    Put_Status(state_.Report.get(), "Cancel requested");
    return;
  }
  Post_Close(0);
}

void MainDiag_C::CmAddSession() { Session_Job(state_, *this); }

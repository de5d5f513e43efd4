#pragma once
// What the main window holds for the life of the program, apart from its widgets: the image builder,
// the status report, the setup record, the disc information, the path items and two state bytes. The
// desktop main dialog and the command-line front end each own one.
#include <cstdint>
#include <memory>

#include "setup/cd_setup.h"
#include "device/cd_info.h"
#include "image/cd_image.h"
#include "support/error_queue.h"
#include "support/status_report.h"

// Control ids of the main window.
enum MainControl : int {
  Id_Path_List = 106,
  Id_Report_List = 107,
  Id_Setup_Session = 108,
  Id_Add_Path = 109,
  Id_Modify_Path = 110,
  Id_Delete_Path = 111,
  Id_Add_Session = 112,
  Id_CD_Utilities = 113,
  Id_Terminate = 114,
  Id_Lock_Unlock = 115,
  Id_Clear_Report = 116,
  Id_Print_Report = 117,
  Id_Eject_Tray = 118,
  Id_Progress_Stage = 119,    // the progress band: the stage's name,
  Id_Progress_Bar = 120,      // its bar,
  Id_Progress_Figures = 121,  // and its figures
};

// The main window's buttons as the job and the tray commands see them.
class MainUi {
public:
  virtual ~MainUi() = default;
  virtual void Enable_Button(int id, bool enable) = 0;
  virtual void Set_Button_Text(int id, const char* text) = 0;
  virtual WindowHandle Owner() = 0;
};

// A MainUi without buttons, for the command-line front end and tests.
class HeadlessUi : public MainUi {
public:
  void Enable_Button(int, bool) override {}
  void Set_Button_Text(int, const char*) override {}
  WindowHandle Owner() override { return nullptr; }
};

struct MainState {
  MainState() = default;
  MainState(const MainState&) = delete;
  MainState& operator=(const MainState&) = delete;
  // No report may reach the status report once it is gone.
  ~MainState() {
    if (Report && ErrQ.Status_Hook == Report.get()) ErrQ.Status_Hook = nullptr;
  }

  CDImage_C Image;
  std::unique_ptr<Report_C> Report;
  std::unique_ptr<CDSetup_T> Setup;
  std::unique_ptr<CDInfo_C> Info;
  uint8_t Job_Running = 0;
  uint8_t Tray_Locked = 0;
  std::unique_ptr<Item_Table> Items;
};

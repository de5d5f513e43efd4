/*
 * Brings a MainState to its starting condition: device layer first, then items, report, setup and
 * disc information, and the writer last, if asked for. When the device layer fails, state is left
 * untouched and -1 returned.
 */
#include "app/main_setup.h"

#include <cstdlib>
#include <new>

#include "app/tray.h"
#include "device/aspi_transport.h"

namespace {
// Whatever is still queued when the program ends is shown then.
void Show_Errors_At_Exit() { Show_Errors(nullptr); }
}  // namespace

int16_t Main_Setup(MainState& state, ReportList* report_list, MainUi& ui, bool ready_writer) {
  if (Init_ASPI() == -1) {
    User_Message(ErrQ, "Unable to initialize the SCSI tools");
    Show_Errors(ui.Owner());
    return -1;
  }
  static bool exit_hook = false;
  // One registration serves the whole process; if it fails, the flag stays false and the next call
  // tries again.
  if (!exit_hook) exit_hook = std::atexit(Show_Errors_At_Exit) == 0;

  state.Items.reset(new (std::nothrow) Item_Table());
  if (!state.Items) Problem_Occurred(ErrQ, "Failure in allocating item stoage space in main dialog");
  state.Report = std::make_unique<Report_C>(report_list);
  // A bare pointer: state must keep this report alive until ~MainState clears the hook.
  ErrQ.Status_Hook = state.Report.get();
  state.Setup = std::make_unique<CDSetup_T>();
  state.Setup->Writer.Valid = 0;
  if (Set_Default_Setup(state.Setup.get()) == -1) User_Error(ErrQ, "Failure while setting default cd setup");
  ui.Set_Button_Text(Id_Add_Session, "Add Session");
  state.Info = std::make_unique<CDInfo_C>();
  state.Job_Running = 0;
  state.Tray_Locked = 0;
  if (ready_writer) Ready_Writer_At_Start(state, ui);
  Show_Errors(ui.Owner());
  return 0;
}

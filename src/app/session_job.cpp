#include "app/session_job.h"

#include <cstdio>
#include <string>

#include "app/tray.h"
#include "device/device_wait.h"
#include "device/write_engine.h"
#include "device/writer_commands.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/stop_request.h"

namespace {
// Disabled while a job runs, in this order; "Terminate" stays enabled.
constexpr int Job_Buttons[] = {Id_Add_Path,   Id_Delete_Path,  Id_Modify_Path, Id_Setup_Session,
                               Id_Lock_Unlock, Id_CD_Utilities, Id_Add_Session, Id_Eject_Tray,
                               Id_Print_Report, Id_Clear_Report};

class Job {
public:
  Job(MainState& s, MainUi& u) : state(s), ui(u), setup(*s.Setup), image(s.Image) {}

  int16_t Run() {
    if (!setup.Writer.Valid) {
      User_Message(ErrQ, "A CD Writer has not been selected in setup");
      Show_Errors(ui.Owner());
      return -1;
    }
    // A session left open takes no further track: whatever this job wrote would land inside it,
    // where no reader finds it. Verifying reads only.
    if (setup.Verify_CD == 0 && state.Info->Last_Session_Complete == 0) {
      User_Message(ErrQ, Incomplete_Session_Text);
      Unlock_Tray(state, ui);
      return -1;
    }
    const bool building = setup.Image_Mode != CDSetup_T::Mode_Existing_Image && setup.Verify_CD == 0;
    if (building) Status("Creating DB of files to copy");
    Set_Buttons(false);
    Clear_Stop_Request();  // a stop asked for before this job is not meant for it
    state.Job_Running = 1;

    if (building) Collect();
    if (building && !items_seen && !failed) {
      Status("No files specified");
      failed = true;
    }
    if (setup.Image_Mode != CDSetup_T::Mode_Existing_Image && !failed &&
        setup.CD_Format == CDSetup_T::Format_ISO9660 && image.Finish_DB(*state.Info, Previous_Left_Out()) == -1)
      Fail_Program("Unable to finish creating DB of files to copy");
    if (setup.Image_Mode != CDSetup_T::Mode_Existing_Image) Produce();
    if (setup.Image_Mode != CDSetup_T::Mode_Direct && setup.Verify_CD == 0) Write();
    Release();
    if (setup.Verify_CD == 1 && !failed) Verify();
    if (setup.Cleanup == 1 && image.Delete_Image() == -1) Fail_Program("Unable to delete the files work files");

    Progress_End();  // a stage a failure left is over too
    Show_Errors(ui.Owner());
    state.Job_Running = 0;
    Set_Buttons(true);
    Unlock_Tray(state, ui);
    Clear_Stop_Request();  // the writer is waited for again by whatever the user does next
    return failed || differences ? -1 : 0;
  }

private:
  // Each stage's line is painted when the stage starts, not when the next pump happens to come.
  void Status(const char* line) {
    Put_Status(state.Report.get(), line);
    Service_Messages();
  }
  void Fail_Program(const char* text) {
    Program_Error(ErrQ, text);
    failed = true;
    Note_Session_Kept();
  }
  void Fail_Message(const char* text) {
    User_Message(ErrQ, text);
    failed = true;
    Note_Session_Kept();
  }
  // A failure once the session is fixated leaves it on the disc: say so, once, beside the first.
  void Note_Session_Kept() {
    if (!session_written || kept_noted) return;
    kept_noted = true;
    User_Message(ErrQ, "The session was written to the CD; the failure came after it");
  }

  // Whether the new session leaves the earlier files out. It carries the files of the session the
  // query took the descriptor from: when the last session was cut short and repaired, an earlier
  // one, or none, and the report says so.
  uint8_t Leave_Previous_Out() {
    const CDInfo_C& info = *state.Info;
    if (setup.Ignore_Previous || info.Sessions <= 0 || info.Descriptor_Session == info.Sessions)
      return setup.Ignore_Previous;
    char line[96];
    if (info.Descriptor_Session > 0)
      std::snprintf(line, sizeof line, "Session %d is not whole on the CD: the files of session %d are carried",
                    int(info.Sessions), int(info.Descriptor_Session));
    else
      std::snprintf(line, sizeof line, "Session %d is not whole on the CD: no earlier files are carried",
                    int(info.Sessions));
    Status(line);
    return info.Descriptor_Session == 0 ? 1 : 0;
  }
  // Asked by the collect (whether the previous session's names decide the long names) and by
  // Finish_DB; told once.
  uint8_t Previous_Left_Out() {
    if (left_out < 0) left_out = Leave_Previous_Out();
    return uint8_t(left_out);
  }
  void Pause(const char* text) {
    User_Message(ErrQ, text);
    Show_Errors(ui.Owner());
  }
  void Set_Buttons(bool enable) {
    for (int id : Job_Buttons) ui.Enable_Button(id, enable);
  }

  void Collect() {
    const bool carried = setup.CD_Format == CDSetup_T::Format_ISO9660 && state.Info->Sessions > 0 &&
                         Previous_Left_Out() == 0;
    if (image.Start(setup, 0, carried ? state.Info.get() : nullptr) == -1) Fail_Program("Unable to create the image file");
    if (failed) return;
    for (auto& item : *state.Items) {
      if (!item) continue;
      items_seen = true;
      if (image.State().Cancel) break;  // the items after a cancelled one are not added either
      // The line is built whole: a 255-character source must show in full.
      std::string line = std::string("Adding ") + item->Source_Name;
      Status(line.c_str());
      if (image.Add_File(item->Source_Name, item->CD_Name) == -1) Fail_Program("Error while adding a path");
    }
  }

  void Produce() {
    auto direct = [&] { return setup.Image_Mode == CDSetup_T::Mode_Direct; };
    if (!failed && direct() && setup.Pause_Write == 1) Pause("Ready to write image to CD writer");
    if (!failed)
      Status(direct() ? "Creating and writing the image file" : "Creating image file to write to the CD");
    if (!failed) {
      const int16_t r = setup.CD_Format == CDSetup_T::Format_ISO9660 ? image.Create_Image(setup, *state.Info)
                                                                     : image.Create_Audio_Image(setup, *state.Info);
      if (r == -1) Fail_Program("Unable to create the image file");
      // Written straight to the writer, the image is a fixated session once it is complete.
      session_written = r == 0 && direct();
    }
    if (image.Close_Image(setup) == -1) Fail_Program("Unable to close the work files");
    if (!failed) Status("Finished writing image");
  }

  void Write() {
    if (image.Start(setup, 1) == -1) Fail_Program("Unable to open the existing image file");
    if (!failed) Status("Cutting the CD");
    if (image.Get_Image_Pri(*state.Info, descriptor) == -1) Fail_Message("Unable to get primary vol descr from image");
    if (!failed && setup.Pause_Write == 1) Pause("Ready to write image to CD writer");
    if (!failed && Cut_Image_File(image.State().Image_Path, image.State().Writer, descriptor, setup.Last_Session,
                                  setup.CD_Format == CDSetup_T::Format_Audio ? 1 : 0) == -1)
      Fail_Program("Unable to cut the compact disk");
    else if (!failed)
      session_written = true;
    Show_Errors(ui.Owner());
    if (!failed) Status("CD has been cut");
    if (image.Close_Image(setup) == -1) Fail_Program("Unable to close files after writing");
    if (!failed) Status("Finished writing the image to CD");
  }

  void Release() {
    if (Allow_Removal(setup.Writer) == -1) Fail_Message("Unable to unlock the device");
    Stop_And_Rezero(setup.Writer);
  }

  void Verify() {
    if (image.Start(setup, 1) == -1) Fail_Program("Unable to open the existing image file");
    if (setup.Pause_Verify == 1) Pause("Ready to verify CD ROM Contents");
    // Ejecting and reloading makes the drive read the new session's table of contents.
    if (Cycle_Tray(setup.Writer) == -1) failed = true;
    if (!failed) {
      Status("Verifying all files on CD are correct");
      switch (image.Verify_Files(setup.CD_Drive, state.Report.get())) {
        case -1: Fail_Program("Unable to verify that all files were correct."); break;
        case 0:
          User_Message(ErrQ, "Files were found that were different");
          differences = true;
          break;
        case 1: Status("All files were cut to cd correctly"); break;
        default: Fail_Program("Invalid return code from verify cd"); break;
      }
    }
    if (image.Close_Image(setup) == -1) Fail_Program("Unable to close the work files after verify");
  }

  MainState& state;
  MainUi& ui;
  const CDSetup_T& setup;
  CDImage_C& image;
  CDInfo_C descriptor;  // the image's own primary volume descriptor, read back from the image file
  bool failed = false;
  bool items_seen = false;
  bool differences = false;  // a verify that found differences is not a failure of the job
  bool session_written = false;  // the new session is fixated on the disc
  bool kept_noted = false;
  int left_out = -1;  // Leave_Previous_Out's answer once asked
};
}  // namespace

int16_t Session_Job(MainState& state, MainUi& ui) { return Job(state, ui).Run(); }

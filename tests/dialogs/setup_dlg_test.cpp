// The setup dialog on a bus with the virtual writer and a CD-ROM drive: what it shows, what its Ok
// refuses (every message of one press together), and what it writes.
#include "dialogs/setup_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/discovery.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/device_access.h"
#include "platform/dialogkit/controls.h"
#include "platform/host/drive_table.h"

using Strings = std::vector<std::string>;

namespace {

// The enum is unscoped with an int base, so the names pass straight into calls that take an int id
// and into the id lists the tests loop over.
enum : int {
  Verify = 101, Work = 102, Devices = 103, Ok = 104, Cancel = 105, New_Image = 106, Pause_Verify = 107,
  Drives = 108, Last_Session = 109, Vol_Desc = 110, Direct = 111, Cleanup = 112, Ignore = 113,
  Pause_Write = 114, Iso = 115, Existing = 116, Audio = 117, Long_Names = 118,
};

// What one press of Ok came to. The result starts at -100, which no test expects, so a dialog that
// never returned cannot pass for an accepted one (1) or a cancelled one (0).
struct Outcome {
  int result = -100;
  bool stayed = false;  // Ok left the dialog open (it was then cancelled)
  std::vector<Dismisser::Shown> shown;
};

// Serves the radio buttons as well as the check boxes. The state comes back as an int, so tests
// can compare it with 0 and 1 and keep -1 for a state not read yet.
int Check(QWidget* w, int id) { return TCheckBox(As_Dialog(w), id).Get_Check(); }

// GoogleTest builds a new fixture for each test, so the record, the disc information and the bus
// start afresh. Within one test they are shared by its calls of Run, and a later dialog sees what
// an earlier accepted Ok wrote.
class SetupDialog : public ::testing::Test {
protected:
  void SetUp() override {
    // The bus and the device layer have to be up before the defaults are made, because the default
    // record is expected to name the virtual writer at SCSI id 4.
    bus.Start({.writer = true, .cd_rom = true});
    ASSERT_TRUE(bus.Start_Device_Layer());
    setup = {};
    ASSERT_EQ(Set_Default_Setup(&setup), 0);
    ASSERT_EQ(setup.Writer.Scsi_Id, 4) << "the virtual writer is the default writer";
    work = (bus.dir / "work").string();
    // Only the path is set here; the directory is not created. Tests that need it on disk make it,
    // and the others that press Ok rely on its absence, since Ok refuses an existing directory
    // unless an existing image is to be used.
    std::strcpy(setup.Work_Dir, work.c_str());
  }

  // Runs the dialog: act on it, press Ok, and cancel it when Ok left it open.
  Outcome Press_Ok(const std::function<void(QWidget*)>& act) {
    // The handler given to the driver runs inside the dialog's modal loop, while Run is blocked in
    // Execute. It may capture these locals by reference because Run returns before this function
    // does.
    Outcome out;
    Dismisser dismiss;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      act(w);
      Click(w, Ok);
      // A refused Ok leaves the modal loop running, so Execute would not return without this
      // Cancel. The result is then 0, and only stayed tells the refusal from a plain cancel.
      if (!As_Dialog(w)->Ended()) {
        out.stayed = true;
        Click(w, Cancel);
      }
    });
    out.result = Run();
    out.shown = dismiss.shown;
    return out;
  }

  // Blocks until the dialog ends, so the driver's steps must be queued before the call unless the
  // dialog is expected to close by itself. Gives 1 after an accepted Ok and 0 after Cancel.
  int Run() {
    DeviceInfo_C* list[Max_Devices + 1] = {};
    int result;
    {
      // The inner block ends the dialog's life before the device entries are freed, as the dialog
      // was given the same list.
      CDSetupDlg_C dialog(nullptr, setup, list, tray_locked, info);
      result = dialog.Execute();
    }
    Free_Device_List(list);
    return result;
  }

  // Members are built in this order and destroyed in reverse, so the display is there before the
  // bus and outlasts it.
  QtDisplay display;
  TestBus bus;
  CDSetup_T setup;
  CDInfo_C info;
  // Locked is the state in which "Vol Desc" can be enabled at all; the test of that button varies
  // it.
  uint8_t tray_locked = 1;
  std::string work;
};

}  // namespace

// Build creates the controls without a modal loop, so no driver is needed. Each row is an id, then
// x, y, width and height in template units. The edit 102, for instance, spans x 18 to 210 and y 30
// to 42, inside 122, which spans 12 to 216 and 12 to 48.
TEST_F(SetupDialog, SizeAndPlacesFollowTheTemplate) {
  DeviceInfo_C* list[Max_Devices + 1] = {};
  CDSetupDlg_C dialog(nullptr, setup, list, 0, info);
  ASSERT_EQ(dialog.Build(), 0);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "STARLOOM Setup");
  Expect_Layout(dialog, 288, 232,
                {{102, 18, 30, 192, 12},  {122, 12, 12, 204, 36},  {111, 18, 78, 78, 10},   {106, 18, 90, 78, 10},
                 {116, 18, 102, 78, 10},  {202, 12, 72, 90, 48},   {115, 18, 126, 78, 10},  {117, 18, 138, 72, 10},
                 {201, 12, 120, 90, 30},  {120, 12, 72, 204, 94},  {109, 114, 78, 96, 10},  {114, 114, 90, 96, 10},
                 {107, 114, 102, 90, 10}, {112, 114, 114, 96, 10}, {113, 114, 126, 96, 10}, {101, 114, 138, 90, 10},
                 {118, 18, 154, 150, 10}, {104, 234, 12, 50, 14},  {105, 234, 42, 50, 14},  {110, 234, 72, 50, 14},
                 {108, 240, 132, 36, 60}, {121, 12, 180, 264, 42}, {103, 18, 204, 252, 72}});
}

TEST_F(SetupDialog, SetUpShowsTheRecordTheDrivesAndTheDevicesWithTheWriterSelected) {
  setup.Pause_Write = 1;
  setup.Cleanup = 1;
  setup.Image_Mode = CDSetup_T::Mode_New_Image;
  // CD_Drive counts letters from A as 0, so 2 is C. The list starts at C, which is why the
  // selection expected below is position 0 and not 2.
  setup.CD_Drive = 2;
  Strings drives, devices;
  // -2 is neither a list position nor the -1 a Qt combo box gives for no selection, so a handler
  // that never ran shows up as a failure.
  int drive_sel = -2, device_sel = -2;
  std::string work_shown;
  std::vector<int> checks;
  // Starts as the opposite of what is expected, so the test passes only if the handler really read
  // the control.
  bool audio_enabled = true;
  ModalDriver driver;
  // Everything is copied out while the dialog is open, because its controls are gone once Run
  // returns.
  driver.Next([&](QWidget* w) {
    TEdit(As_Dialog(w), Work).Get_Text(work_shown);
    // The order of these ids is the order of the expected vector: the ones there stand for
    // New_Image, Iso, Pause_Write and Cleanup.
    for (int id : {Direct, New_Image, Existing, Iso, Audio, Verify, Pause_Verify, Pause_Write, Last_Session, Ignore,
                   Cleanup})
      checks.push_back(Check(w, id));
    audio_enabled = TControl(As_Dialog(w), Audio).Is_Enabled();
    drives = List_Lines(w, Drives);
    devices = List_Lines(w, Devices);
    drive_sel = TComboBox(As_Dialog(w), Drives).Get_Sel_Index();
    device_sel = TComboBox(As_Dialog(w), Devices).Get_Sel_Index();
    Click(w, Cancel);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(work_shown, work);
  EXPECT_EQ(checks, (std::vector<int>{0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1}));
  EXPECT_FALSE(audio_enabled) << "the audio format cannot be chosen";

  Strings want_drives;
  // The expected lines are built from the mounts of the machine running the test, since the
  // letters after C differ from host to host.
  const DriveTable table = DriveTable::From_Mounts();
  for (const Drive& d : table.Drives()) want_drives.push_back(std::string(" ") + d.Letter());
  EXPECT_EQ(drives, want_drives);
  // An ASSERT, because the next line indexes the list and an empty one must end the test first.
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives[0], " C");
  EXPECT_EQ(drive_sel, 0) << "CD_Drive 2 is the C line";

  ASSERT_EQ(devices.size(), 2u) << "no \"CD Writer Not Found\" line when the writer is listed";
  EXPECT_NE(devices[0].find("VIRTUAL CD-R"), std::string::npos) << devices[0];
  // The first 14 characters are the adapter number, twelve spaces and the SCSI id, so a shift of
  // either column fails here too.
  EXPECT_EQ(devices[0].substr(0, 14), "0            4") << "adapter 0, SCSI id 4";
  EXPECT_NE(devices[1].find("TEST CD-ROM"), std::string::npos) << devices[1];
  EXPECT_EQ(device_sel, 0);
}

TEST_F(SetupDialog, OkWritesEveryFieldAndLeavesNoTestDirectory) {
  // Kept to show below that the writer and the identifiers come through an accepted Ok unchanged.
  const CDSetup_T before = setup;
  const Outcome o = Press_Ok([&](QWidget* w) {
    Type_Text(w, Work, (bus.dir / "new.wrk").string());
    // A new image needs a work directory that does not exist yet, which holds for the path just
    // typed. Ok tries it by creating it, so the test also looks for leftovers.
    Click(w, New_Image);
    for (int id : {Last_Session, Pause_Write, Cleanup}) Click(w, id);
    TComboBox(As_Dialog(w), Drives).Set_Sel_Index(0);
  });
  EXPECT_EQ(o.result, 1);
  EXPECT_FALSE(o.stayed);
  EXPECT_TRUE(o.shown.empty());
  EXPECT_EQ(std::string(setup.Work_Dir), (bus.dir / "new.wrk").string());
  EXPECT_FALSE(std::filesystem::exists(bus.dir / "new.wrk")) << "the test directory is removed again";
  EXPECT_EQ(setup.Image_Mode, CDSetup_T::Mode_New_Image);
  EXPECT_EQ(setup.CD_Format, CDSetup_T::Format_ISO9660);
  EXPECT_EQ(setup.Last_Session, 1);
  EXPECT_EQ(setup.Pause_Write, 1);
  EXPECT_EQ(setup.Cleanup, 1);
  // The three boxes nobody clicked: as each holds 0 or 1, the sum is 0 only when none of them was
  // set.
  EXPECT_EQ(setup.Verify_CD + setup.Pause_Verify + setup.Ignore_Previous, 0);
  EXPECT_EQ(setup.CD_Drive, 2) << "the C line";
  // The writer's line was still selected, so Ok must leave the entry equal byte for byte.
  EXPECT_EQ(std::memcmp(&setup.Writer, &before.Writer, sizeof setup.Writer), 0);
  EXPECT_STREQ(setup.System_Id, before.System_Id) << "the identifiers are not this dialog's";
}

// "Long Names (Rock Ridge, Joliet)" shows the record's choice; only a changed box changes it, so a
// setup that follows the disc keeps following it through any Ok.
TEST_F(SetupDialog, TheLongNamesBoxShowsTheChoiceAndOnlyAChangeOfItChangesIt) {
  struct Case {
    uint8_t before;
    int clicks;  // on the box before Ok
    int shown;   // the box as the dialog opened
    uint8_t after;
  };
  // What counts is whether the box at Ok differs from the box as it opened, not how often it was
  // clicked. With Names_As_Disc the box opens at 1: two clicks take it to 0 and back to 1, so the
  // record stays Names_As_Disc and does not become Names_Long. One click ends at 0 and gives
  // Names_Plain.
  const Case cases[] = {
      {CDSetup_T::Names_As_Disc, 0, 1, CDSetup_T::Names_As_Disc},
      {CDSetup_T::Names_As_Disc, 1, 1, CDSetup_T::Names_Plain},
      {CDSetup_T::Names_As_Disc, 2, 1, CDSetup_T::Names_As_Disc},
      {CDSetup_T::Names_Long, 0, 1, CDSetup_T::Names_Long},
      {CDSetup_T::Names_Long, 1, 1, CDSetup_T::Names_Plain},
      {CDSetup_T::Names_Plain, 0, 0, CDSetup_T::Names_Plain},
      {CDSetup_T::Names_Plain, 1, 0, CDSetup_T::Names_Long},
  };
  // The cases share one record, so each sets Long_Names itself. The accepted Ok of one case does
  // not disturb the next, because it leaves no work directory behind.
  for (const Case& c : cases) {
    // The cast to int matters: a uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << "before " << int(c.before) << ", clicks " << c.clicks);
    setup.Long_Names = c.before;
    int shown = -1;
    std::string text;
    const Outcome o = Press_Ok([&](QWidget* w) {
      shown = Check(w, Long_Names);
      TButton(As_Dialog(w), Long_Names).Get_Text(text);
      for (int i = 0; i < c.clicks; ++i) Click(w, Long_Names);
    });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(text, "Long Names (Rock Ridge, Joliet)");
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(setup.Long_Names, c.after);
  }
  // A cancelled dialog changes nothing, whatever the box shows.
  setup.Long_Names = CDSetup_T::Names_As_Disc;
  // Press_Ok cannot be used here, since it would accept the change that this part has to throw
  // away.
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    Click(w, Long_Names);
    Click(w, Cancel);
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(setup.Long_Names, CDSetup_T::Names_As_Disc);
}

TEST_F(SetupDialog, EveryCheckOfOkRunsAndItsMessagesAreShownTogether) {
  // One directory that exists and one path that is never created serve all the cases; no case may
  // change either, as later ones depend on them.
  std::filesystem::create_directory(bus.dir / "exists");
  const std::string exists = (bus.dir / "exists").string();
  const std::string missing = (bus.dir / "missing").string();
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    // True when the press gave a single message, shown in a plain box. With two or more it is
    // false, and each text is then expected with three leading spaces.
    bool box;
    // Headings and texts alternate, so a press with two messages gives four lines.
    Strings lines;
  };
  // Mode 0 is a case that clicks neither image button, mode 1 clicks New_Image and mode 2
  // Existing. The 244-byte path is a slash and 243 letters, one byte over the limit. The next has
  // 301 bytes and must give the same message, so the edit may not shorten it unnoticed.
  const Case cases[] = {
      {"pause verify alone", [](QWidget* w) { Click(w, Pause_Verify); }, true,
       {"User Error", "Pause verify only meaningfull when verify selected"}},
      {"verify a new image", [](QWidget* w) { Click(w, Verify); Click(w, New_Image); }, true,
       {"User Error", "Must create and verify it two seperate steps"}},
      {"no work directory, mode 0", [](QWidget* w) { Set_Text(w, Work, ""); }, false,
       {"User Error", "   Unable to create work directory", "User Error", "   Must specify a work directory"}},
      {"no work directory, mode 2", [](QWidget* w) { Set_Text(w, Work, ""); Click(w, Existing); }, false,
       {"User Error", "   Work directory does not exist for existing image", "User Error",
        "   Must specify a work directory"}},
      {"existing directory, mode 1", [&](QWidget* w) { Set_Text(w, Work, exists); Click(w, New_Image); }, true,
       {"User Error", "Unable to create work directory"}},
      {"missing directory, mode 2", [&](QWidget* w) { Set_Text(w, Work, missing); Click(w, Existing); }, true,
       {"User Error", "Work directory does not exist for existing image"}},
      {"directory without an image, mode 2", [&](QWidget* w) { Set_Text(w, Work, exists); Click(w, Existing); },
       true, {"User Error", "No IMAGE.FIL in the work directory for existing image"}},
      {"a CD-ROM drive", [](QWidget* w) { TComboBox(As_Dialog(w), Devices).Set_Sel_Index(1); }, true,
       {"User Error", "Device selected is not a CD Writer"}},
      // Its database name would not fit a path field: refused whole, never cut to fit.
      {"a work directory of 244 bytes", [&](QWidget* w) { Set_Text(w, Work, "/" + std::string(243, 'w')); }, true,
       {"User Error", "Work directory is longer than 243 bytes"}},
      {"a work directory longer than the edit takes",
       [&](QWidget* w) { Set_Text(w, Work, "/" + std::string(300, 'w')); }, true,
       {"User Error", "Work directory is longer than 243 bytes"}},
      {"all at once, with the warning", [&](QWidget* w) {
         Click(w, Pause_Verify);
         Set_Text(w, Work, exists);
         Click(w, Ignore);
         TComboBox(As_Dialog(w), Devices).Set_Sel_Index(1);
       }, false,
       {"User Error", "   Device selected is not a CD Writer", "User Message",
        "   Ignore will effectively erase previous information", "User Error", "   Unable to create work directory",
        "User Error", "   Pause verify only meaningfull when verify selected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew in each case. The comparison after the press covers the whole record, so a field
    // written before a later check refused would be caught.
    const CDSetup_T before = setup;
    const Outcome o = Press_Ok(c.act);
    EXPECT_TRUE(o.stayed);
    EXPECT_EQ(o.result, 0);
    // An ASSERT, because the next two lines read the first display.
    ASSERT_EQ(o.shown.size(), 1u) << "one display per press";
    EXPECT_EQ(o.shown[0].box, c.box);
    EXPECT_EQ(o.shown[0].lines, c.lines);
    EXPECT_EQ(std::memcmp(&setup, &before, sizeof setup), 0) << "a refused Ok writes nothing";
  }
  // The check for an existing image may only look for the directory and must not create it.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SetupDialog, TheIgnoreWarningAloneStillClosesAndVerifyingAnExistingImagePasses) {
  // The directory is left empty. Ok takes it here with Verify on, while the table above has an
  // empty directory refused with Verify off.
  std::filesystem::create_directory(work);
  const Outcome o = Press_Ok([&](QWidget* w) {
    Click(w, Ignore);
    Click(w, Verify);
    // Allowed because Verify was clicked too; on its own this box is an error.
    Click(w, Pause_Verify);
    Click(w, Existing);
  });
  EXPECT_EQ(o.result, 1);
  EXPECT_FALSE(o.stayed);
  ASSERT_EQ(o.shown.size(), 1u);
  EXPECT_EQ(o.shown[0].lines, (Strings{"User Message", "Ignore will effectively erase previous information"}));
  EXPECT_EQ(setup.Ignore_Previous, 1);
  EXPECT_EQ(setup.Verify_CD, 1);
  EXPECT_EQ(setup.Pause_Verify, 1);
  EXPECT_EQ(setup.Image_Mode, CDSetup_T::Mode_Existing_Image);
}

TEST_F(SetupDialog, UseExistingImageTakesAWorkDirectoryHoldingTheImage) {
  std::filesystem::create_directories(work);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // dialog opens. Its content is plain text, so Ok cannot depend on a valid image in it.
  std::ofstream(std::filesystem::path(work) / "IMAGE.FIL") << "an earlier job's image";
  const Outcome o = Press_Ok([&](QWidget* w) { Click(w, Existing); });
  EXPECT_EQ(o.result, 1);
  EXPECT_TRUE(o.shown.empty());
  EXPECT_EQ(setup.Image_Mode, CDSetup_T::Mode_Existing_Image);
  EXPECT_EQ(setup.Verify_CD, 0);
}

TEST_F(SetupDialog, WithoutAChosenWriterTheNotFoundLineIsSelectedAndRefused) {
  setup.Writer = DeviceInfo_C{};
  // Neither listed device matches id 6, so the dialog adds a third line and selects it, at
  // position 2.
  setup.Writer.Scsi_Id = 6;  // no device there
  Strings devices;
  // The handler only looks and changes nothing, so Ok is pressed with the added line still
  // selected.
  const Outcome o = Press_Ok([&](QWidget* w) {
    devices = List_Lines(w, Devices);
    EXPECT_EQ(TComboBox(As_Dialog(w), Devices).Get_Sel_Index(), 2);
  });
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[2], "CD Writer Not Found");
  EXPECT_TRUE(o.stayed);
  ASSERT_EQ(o.shown.size(), 1u);
  EXPECT_EQ(o.shown[0].lines, (Strings{"User Error", "Must select a valid device"}));

  // Choosing the writer then passes and copies its whole entry.
  const Outcome chosen = Press_Ok([](QWidget* w) { TComboBox(As_Dialog(w), Devices).Set_Sel_Index(0); });
  // The refused press wrote nothing, so this dialog opened again without a writer, and the fields
  // below can only come from the chosen entry.
  EXPECT_EQ(chosen.result, 1);
  EXPECT_EQ(setup.Writer.Scsi_Id, 4);
  EXPECT_EQ(setup.Writer.Dev_Type, 4);
  EXPECT_EQ(setup.Writer.Valid, 1);
  EXPECT_NE(std::string(setup.Writer.List_Line).find("VIRTUAL CD-R"), std::string::npos);
}

TEST_F(SetupDialog, ADriveThisUserMayNotOpenIsListedAndRefused) {
  // This list is kept outside the fixture, so it is set before the dialog scans and has to be
  // taken back by the test itself.
  Aspi::Keep_Unusable_Devices({{"/dev/sr0", 4, "no access, add yourself to group cdrom"}});
  Strings devices;
  const Outcome o = Press_Ok([&](QWidget* w) {
    devices = List_Lines(w, Devices);
    TComboBox(As_Dialog(w), Devices).Set_Sel_Index(2);
  });
  // Cleared before the first ASSERT, since a failing one returns at once and would leave the entry
  // to later tests.
  Aspi::Keep_Unusable_Devices({});
  ASSERT_EQ(devices.size(), 3u) << "the writer, the CD-ROM drive, then the drive that would not open";
  EXPECT_EQ(devices[2], "/dev/sr0     -             -       4            not usable: no access, add yourself to group cdrom");
  EXPECT_TRUE(o.stayed);
  ASSERT_EQ(o.shown.size(), 1u);
  EXPECT_EQ(o.shown[0].lines, (Strings{"User Error", "Device selected can not be opened"}));
  EXPECT_EQ(setup.Writer.Scsi_Id, 4) << "the writer chosen before stays";
}

TEST_F(SetupDialog, AnAudioFormatRecordShowsItsRadioAndOkKeepsIt) {
  // The radio is disabled in the dialog, so only a record that already holds this format can show
  // it.
  setup.CD_Format = CDSetup_T::Format_Audio;
  int iso = -1, audio = -1;
  const Outcome o = Press_Ok([&](QWidget* w) {
    iso = Check(w, Iso);
    audio = Check(w, Audio);
  });
  EXPECT_EQ(iso, 0);
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(setup.CD_Format, CDSetup_T::Format_Audio);
}

TEST_F(SetupDialog, VolDescIsAllowedOnlyWithTheTrayLockedOnABlankDiscOrWhenIgnoring) {
  struct Case {
    uint8_t locked;
    int16_t sessions;
    uint8_t ignore;
    std::vector<bool> enabled;  // at set-up, then after each click on "Ignore Previous Sessions"
  };
  // The button is on when the tray is locked and either the disc has no sessions or Ignore is
  // checked. For {1, 2, 0} that is off at first, on after one click and off again after the
  // second. With the tray unlocked no click helps.
  const Case cases[] = {
      {0, 0, 0, {false, false, false}}, {0, 2, 1, {false, false, false}}, {1, 0, 0, {true, true, true}},
      {1, 2, 0, {false, true, false}},  {1, 2, 1, {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.locked) + " " + std::to_string(c.sessions) + " " + std::to_string(c.ignore));
    tray_locked = c.locked;
    info.Sessions = c.sessions;
    setup.Ignore_Previous = c.ignore;
    std::vector<bool> enabled;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      // One wrapper serves all three readings: Is_Enabled asks the control each time, so the
      // effect of a click is seen at once.
      const TButton button(As_Dialog(w), Vol_Desc);
      enabled.push_back(button.Is_Enabled());
      Click(w, Ignore);
      enabled.push_back(button.Is_Enabled());
      Click(w, Ignore);
      enabled.push_back(button.Is_Enabled());
      Click(w, Cancel);
    });
    Run();
    EXPECT_EQ(enabled, c.enabled);
  }
}

TEST_F(SetupDialog, TheIdentifiersOfVolDescStayWhenSetupIsCancelled) {
  // With the tray locked by default, no sessions means the button is enabled and can be pressed.
  info.Sessions = 0;
  ModalDriver driver;
  // Next waits for a newly opened dialog, and Current goes on with the one left on top when that
  // has closed. The first step's Click returns only after the inner dialog has ended.
  driver
      .Next([](QWidget* w) { Click(w, Vol_Desc); })
      .Next([](QWidget* w) {
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "SETVOLDESC");
        // The numbers 102 and 106 are ids of the inner dialog; the names at the top belong to the
        // setup dialog and do not apply.
        Type_Text(w, 102, "NEW_VOLUME");
        Click(w, 106);
      })
      .Current([](QWidget* w) {
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "CDSETUP");
        Click(w, Cancel);
      });
  EXPECT_EQ(Run(), 0);
  // The inner dialog writes into the record itself when accepted, so cancelling the outer one does
  // not undo it.
  EXPECT_STREQ(setup.Volume_Id, "NEW_VOLUME");
}

TEST_F(SetupDialog, WhenTheDevicesCannotBeListedTheDialogClosesAtOnceAsCancelled) {
  // Replaces the bus the fixture set up, so the scan made when the dialog opens has to fail.
  Aspi::Configure({});  // no adapters
  const CDSetup_T before = setup;
  // No driver is set up, since the dialog must end without anyone pressing a button.
  Dismisser dismiss;
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(dismiss.shown.empty()) << "the caller shows the messages";
  char h[512], d[512];
  // The dialog leaves its message in the queue; Get takes out the heading and the text.
  ErrQ.Get(h, d);
  EXPECT_STREQ(h, "User Message");
  EXPECT_STREQ(d, "Unable to get device names in setup for setup");
  EXPECT_EQ(std::memcmp(&setup, &before, sizeof setup), 0);
}

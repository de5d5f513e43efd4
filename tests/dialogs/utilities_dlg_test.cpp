// The utilities dialog over the virtual writer: its menu, the sessions and descriptor dialogs it
// opens, "Fix CD" on a disc whose writing was cut short by a power loss, and blanking a CD-RW in an
// MMC writer.
#include "dialogs/utilities_dlg.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "common/recording.h"
#include "device/disc_blank.h"
#include "device/disc_query.h"
#include "device/discovery.h"
#include "device/mmc_commands.h"
#include "device/writer_dialect.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "disc_sessions.h"
#include "platform/dialogkit/controls.h"
#include "scsi/opcodes.h"
#include "support/status_report.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The ids hold for the utilities dialog only. The dialogs it opens use the same numbers for other
// controls, so the tests write those as plain numbers.
enum : int {
  Id_Group = 201,
  Id_Sessions = 101,
  Id_Fix = 102,
  Id_Pri_Vol = 103,
  Id_Done = 104,
  Id_Rw_Group = 202,
  Id_Blank = 105,
  Id_Blank_Full = 106
};

// The disc lives in a file in the test's directory, so a test can drop the drive and start another
// on the same disc. The dialog gets the fixture's info by reference and updates it, which lets
// tests read the outcome after Run.
class UtilitiesDialog : public ::testing::Test {
protected:
  void SetUp() override { drive = disc::Start_Writer(dir / "disc.img"); }
  void TearDown() override { Aspi::Shutdown(); }

  void Run() {
    CDUtilitiesDlg_C dialog(&parent, writer, 1, info, &report);
    // Lets the steps compare a window with the dialog or press its buttons from elsewhere. The
    // dialog is a local, so the pointer is valid only during Execute and is cleared afterwards.
    shown = &dialog;
    dialog.Execute();
    shown = nullptr;
  }

  // A one-line outcome, in a box over the dialog the user pressed the button in; closed with OK.
  void Expect_Outcome(QWidget* box, const std::string& text) {
    // The heading is the box's text and the outcome its window title, so both are checked. The box
    // is modal: unless it is closed here, the button press that brought it up never returns.
    EXPECT_EQ(Box_Text(box), "User Message");
    EXPECT_EQ(Window_Title(box), text);
    EXPECT_EQ(box->parentWidget(), shown);
    Click(box, IDOK);
  }

  // The directory is declared before the drive and so destroyed after it, which keeps the disc
  // file in place for as long as the fixture holds the drive.
  TempDir dir;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = disc::Writer_Entry();
  CDInfo_C info;
  // Declared before the report, which keeps a pointer to it and hands it the progress lines.
  RecordingList list;
  Report_C report{&list};
  // Must stay ahead of the parent, because Qt does not allow a widget to be built before its
  // application is set up.
  QtDisplay display;
  QWidget parent;
  CDUtilitiesDlg_C* shown = nullptr;
};

TEST_F(UtilitiesDialog, IsAMenuOfButtonsInItsTemplate) {
  // A parent at a known place away from the screen corner, so that a dialog placed relative to the
  // screen would fail the position check.
  parent.setGeometry(50, 40, 300, 200);
  parent.show();
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    TDialog* d = As_Dialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Window_Title(w), "CD Utilities");
    Expect_Layout(*d, 216, 156,
                  {{Id_Group, 12, 12, 90, 132},
                   {Id_Sessions, 30, 30, 50, 14},
                   {Id_Pri_Vol, 30, 60, 50, 14},
                   {Id_Fix, 30, 90, 50, 14},
                   {Id_Done, 30, 120, 50, 14},
                   {Id_Rw_Group, 114, 12, 90, 72},
                   {Id_Blank, 124, 30, 70, 14},
                   {Id_Blank_Full, 124, 60, 70, 14}});
    // The template's origin, 62 by 30 units, is converted to pixels and counted from the parent's
    // client corner.
    EXPECT_EQ(d->pos(), parent.mapToGlobal(QPoint(0, 0)) + d->To_Pixels(QRect(62, 30, 0, 0)).topLeft());
    const Strings texts = {"Utility Options", "CD Sessions", "Pri Vol Desc",     "Fix CD", "Done",
                           "CD-RW Options",   "Blank CD-RW", "Blank Whole CD-RW"};
    // In the same order as the texts above, since the loop pairs them by position.
    const int ids[] = {Id_Group, Id_Sessions, Id_Pri_Vol, Id_Fix, Id_Done, Id_Rw_Group, Id_Blank, Id_Blank_Full};
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(d->Control_Template(ids[i])->Text, texts[i]);
    Click(w, Id_Done);
  });
  Run();
}

TEST_F(UtilitiesDialog, CdSessionsAsksTheWriterAfreshAtEveryPress) {
  dir.Write("one/ONE.TXT", "first");
  ModalDriver driver;
  // Steps nest: the first Click opens the track list and returns only when the second step has
  // closed it. Then the session is written, and the second Click brings up the list for the third
  // step. It must show one line where the first showed none.
  driver
      .Next([&](QWidget* w) {
        Click(w, Id_Sessions);  // a blank disc
        // The result is the block where the session starts, 0 on a blank disc; a negative one
        // means failure.
        ASSERT_GE(disc::Write_Session(writer, dir / "one", dir / "one.iso"), 0);
        Click(w, Id_Sessions);  // the same dialog object's writer, now with a session
        Click(w, Id_Done);
      })
      .Next([](QWidget* w) {
        EXPECT_EQ(Window_Title(w), "CD Track Detail");
        EXPECT_TRUE(List_Lines(w, 101).empty());
        Click(w, 102);
      })
      .Next([](QWidget* w) {
        EXPECT_EQ(List_Lines(w, 101).size(), 1u);
        Click(w, 102);
      });
  Run();
}

TEST_F(UtilitiesDialog, PriVolDescShowsTheDiscInformationAsItIs) {
  ModalDriver driver;
  // This step presses no Done, because the dialog is to be seen open again after the inner one
  // closes; the Current step ends it.
  driver.Next([](QWidget* w) { Click(w, Id_Pri_Vol); })
      .Next([](QWidget* w) {
        ASSERT_NE(As_Dialog(w), nullptr);
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "DISPPRIVOL");
        EXPECT_EQ(Control_Text(w, 114), "Volume Identifier Field") << "the record as created, never queried";
        Click(w, 101);
      })
      .Current([](QWidget* w) { Click(w, Id_Done); });
  Run();
}

// The power goes while a session is written. At the next start the disc is queried, and Fix CD
// fills the open track, fixates it and queries again; the disc then takes and shows a further
// session, which is listed and copied from.
TEST_F(UtilitiesDialog, FixCdRepairsASessionCutShortByAPowerLoss) {
  dir.Write("first/A.TXT", disc::Pattern(5000, 1));
  // 2 MiB, or 1024 blocks of 2048 bytes, so that the track is long.
  dir.Write("first/BIG.BIN", disc::Pattern(2 << 20, 2));
  ASSERT_TRUE(disc::Make_Image(dir / "first", dir / "first.iso", 0));
  drive->Add_Fault(FaultRule::Power_Cut(100));
  EXPECT_EQ(disc::Cut(writer, dir / "first.iso"), -1);
  drive.reset();  // the program ends, and its drive with it
  drive = disc::Start_Writer(dir / "disc.img");  // the program starts again
  // The new drive knows the open session only from the disc file, which shows that the cut
  // survived the restart.
  ASSERT_EQ(drive->Inspect().disc.State(), DiscState::Writing);
  // Nothing of the track was recorded before the power went: the query passes over its unreadable
  // descriptor, says the session is incomplete and knows the counts the repair works from.
  EXPECT_EQ(Query_CD(info, writer), 0);
  EXPECT_EQ(info.Sessions, 1);
  EXPECT_EQ(info.Last_Track, 1);
  EXPECT_EQ(info.Last_Session_Complete, 0);
  EXPECT_EQ(info.Descriptor_Session, 0);
  // The queue is shared, so these messages must not be left to turn up with the outcome of Fix CD.
  for (char h[512], d[512]; !ErrQ.Empty();) ErrQ.Get(h, d);  // what the start-up showed
  int32_t start = 0, length = 0, unwritten = 0;
  // Taken before the repair, because the track has no unwritten end afterwards; the expected
  // counts below are worked out from these three values.
  ASSERT_EQ(Track_Info(writer, 1, start, length, unwritten), 0);
  ASSERT_GT(unwritten, 0);
  // From here on the log holds only the commands of the dialog, so the writes counted later are
  // those of the repair.
  drive->Clear_Log();

  dir.Write("second/B.TXT", disc::Pattern(70000, 3));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  bool saw_busy = false;
  ModalDriver driver(20000);
  driver
      .Next([&](QWidget* w) {
        // While it repairs, the buttons are off and neither a second press nor Escape does anything.
        disc::When(&parent, [&] { return !TButton(shown, Id_Fix).Is_Enabled(); },
                   [&] {
                     // Proves that the presses below really happened during the repair. Without it
                     // the test would pass even if the buttons had never been off.
                     saw_busy = true;
                     Click(shown, Id_Fix);
                     QTest::keyClick(shown, Qt::Key_Escape);
                     shown->close();
                   });
        drive->Add_Fault(FaultRule::Hold(Op::Fixate, 200));  // a fixation that takes its time
        // Returns only when the repair is over and the next step has closed the outcome box, so
        // the checks below see the finished state.
        Click(w, Id_Fix);
        EXPECT_TRUE(saw_busy);
        EXPECT_FALSE(shown->Ended());
        EXPECT_EQ(list.lines,
                  (Strings{"Trying to repair track 1", "Attempting to fixate the CD", "Finished trying to fix CD"}));
        size_t writes = 0;
        // Adds 1 for each write command. The count has to be taken before the second session is
        // written, whose writes would be logged too.
        for (const auto& c : drive->Command_Log()) writes += c.Opcode() == Op::Write_10;
        EXPECT_EQ(writes, size_t(unwritten)) << "one block at a time, only the unwritten end";
        EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Appendable);
        EXPECT_EQ(info.Sessions, 1);
        EXPECT_EQ(info.Session_End, uint32_t(start + length));
        // The next session starts 11400 blocks after the end of this one, and that gap is no
        // longer free. With an end at block 1200 the next start is 12600, which leaves 320400 of
        // 333000.
        EXPECT_EQ(info.Blocks_Left, int32_t(333000 - (start + length + 11400)));

        // Returns the block where the session starts, so this checks that the writer agrees with
        // the Blocks_Left just computed.
        ASSERT_EQ(disc::Write_Session(writer, dir / "second", dir / "second.iso"), start + length + 11400);
        Click(w, Id_Sessions);
        Click(w, Id_Done);
      })
      .Next([&](QWidget* box) { Expect_Outcome(box, "Fix CD finished without errors"); })
      .Next([&](QWidget* w) {
        const Strings lines = List_Lines(w, 101);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(0, 10), "    1    1");
        // The last column is the track's size in bytes, its blocks times 2048: a track of 1200
        // blocks gives 2457600.
        EXPECT_EQ(lines[0].substr(25), std::string(15 - 6, ' ') + std::to_string(length * 2048));
        TListBox(As_Dialog(w), 101).Set_Sel_Index(1);
        // Opens the file list of the selected session and returns when that is closed; 102 then
        // closes this window.
        Click(w, 104);
        Click(w, 102);
      })
      .Next([&](QWidget* w) {
        const Strings lines = List_Lines(w, 101);
        ASSERT_EQ(lines.size(), 3u);
        ASSERT_NE(lines[2].find("      70000  B.TXT"), std::string::npos) << lines[2];
        TListBox(As_Dialog(w), 101).Set_Sel_Index(2);
        // Here 102 starts the copy. It asks for the directory and reports the result in the two
        // steps below, so the file is complete when the next line reads it.
        Click(w, 102);
        EXPECT_EQ(Read_File(out / "B.TXT"), disc::Pattern(70000, 3));
        Click(w, 104);
      })
      .Next([&](QWidget* w) {
        Type_Text(w, 101, out.string());
        Click(w, 102);
      })
      .Next([](QWidget* box) {
        EXPECT_EQ(Window_Title(box), "Copied 1 file (70000 bytes) from CD to disk");
        Click(box, IDOK);
      });
  Run();
  // Every queued step has to have run. A window that never came up would otherwise leave its
  // checks undone without a failure.
  EXPECT_TRUE(driver.Finished());
}

TEST_F(UtilitiesDialog, AFailedFixShowsTheDeviceTextsAndItsOwnLineTogetherAndStays) {
  dir.Write("one/ONE.TXT", "first");
  // Fix CD needs a track to work on, and the query after it gives the dialog the counts for that.
  ASSERT_EQ(disc::Write_Session(writer, dir / "one", dir / "one.iso"), 0);
  ASSERT_EQ(Query_CD(info, writer), 0);
  // Only the fixation is made to fail, so the repair gets as far as that step and has both a
  // device error and its own to report.
  drive->Add_Fault(FaultRule::Fail(Op::Fixate, 1, 5, 0x2C));
  ModalDriver driver;
  driver.Next([](QWidget* w) { Click(w, Id_Fix); })
      .Next([](QWidget* w) {
        ASSERT_NE(As_Dialog(w), nullptr);
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "STATUSDLG");
        const Strings lines = List_Lines(w, 101);
        // Two messages at least, each a heading and a text.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "User Message");
        EXPECT_EQ(lines[1], "   Possiable error fixing the CD");
        // Searched for anywhere in the list, because only the place of the dialog's own message,
        // at the top, is fixed.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "   Failure in fixation"), lines.end());
        Click(w, IDOK);
      })
      .Current([&](QWidget* w) {
        EXPECT_EQ(w, shown) << "the dialog stays open";
        // The closing progress line comes after a failure as well, so it does not mean success.
        EXPECT_EQ(list.lines.back(), "Finished trying to fix CD");
        Click(w, Id_Done);
      });
  Run();
}

// The same dialog on an MMC writer of the given medium, known as MMC from a bus scan as at start-up.
class UtilitiesDialogOnMmc : public UtilitiesDialog {
protected:
  // Empty on purpose: the base would start its own writer, while here each test picks dialect and
  // medium and calls Load first.
  void SetUp() override {}
  void TearDown() override {
    UtilitiesDialog::TearDown();
    // What a bus scan learned about the writers is kept outside the fixture, so it is dropped
    // before the next test.
    Forget_Scanned_Writers();
  }

  // Starts the chosen writer, finds it by a scan and leaves one session on its disc, with info up
  // to date. A test thus begins with an appendable disc that has something to lose.
  void Load(WriterDialect dialect, MediumKind medium) {
    Aspi::Shutdown();
    VirtualWriterConfig config = Test_Writer_Config(dir / "disc.img");
    config.dialect = dialect;
    config.medium = medium;
    drive = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(drive));
    DeviceInfo_C* found[Max_Devices + 1] = {};
    ASSERT_EQ(Scan_Bus(found), 0);
    ASSERT_NE(found[0], nullptr);
    // The entry is copied before the list that owns it is freed.
    writer = *found[0];
    Free_Device_List(found);
    dir.Write("old/OLD.TXT", "on the disc before");
    ASSERT_EQ(disc::Write_Session(writer, dir / "old", dir / "old.iso"), 0);
    ASSERT_EQ(Query_CD(info, writer), 0);
    ASSERT_EQ(info.Sessions, 1);
    // Takes the preparation out of the log, so that Blanks_Sent reports only what the dialog sent.
    drive->Clear_Log();
  }

  // Gives the bytes of each BLANK command in the order sent. An empty result means that no erasing
  // was asked of the drive, even if the dialog showed a message.
  std::vector<std::vector<uint8_t>> Blanks_Sent() const {
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& c : drive->Command_Log())
      if (c.Opcode() == Op::Blank) sent.push_back(c.Bytes());
    return sent;
  }
};

// One button with the title its question must have and the type it must send.
struct BlankPress {
  int button;
  const char* title;
  uint8_t type;  // the BLANK command's blanking type
};

class BlankFromTheDialog : public UtilitiesDialogOnMmc, public ::testing::WithParamInterface<BlankPress> {};

// Asked first, then the disc is erased, the disc information asked again and the outcome shown over
// the dialog; the blank disc takes a new first session.
TEST_P(BlankFromTheDialog, EmptiesACdRwOnceConfirmed) {
  Load(WriterDialect::Mmc, MediumKind::Cdrw);
  ModalDriver driver(20000);
  driver.Next([&](QWidget* w) { Click(w, GetParam().button); })
      .Next([&](QWidget* box) {
        EXPECT_EQ(Window_Title(box), GetParam().title);
        EXPECT_NE(Box_Text(box).find("erases everything on the CD-RW"), std::string::npos) << Box_Text(box);
        EXPECT_EQ(box->parentWidget(), shown);
        // The question is still open at this point, so a command sent too early would already be
        // in the log.
        EXPECT_TRUE(Blanks_Sent().empty()) << "nothing is erased before the answer";
        Click(box, IDYES);
      })
      .Next([&](QWidget* box) { Expect_Outcome(box, "The CD-RW is blank"); })
      .Current([&](QWidget* w) {
        EXPECT_EQ(w, shown) << "the dialog stays open";
        // The buttons are off during the work, so each of them has to be usable again once the
        // outcome was closed.
        for (int id : {Id_Sessions, Id_Fix, Id_Pri_Vol, Id_Done, Id_Blank, Id_Blank_Full})
          EXPECT_TRUE(TButton(shown, id).Is_Enabled()) << id;
        Click(w, Id_Done);
      });
  Run();
  EXPECT_TRUE(driver.Finished());
  const auto blanks = Blanks_Sent();
  ASSERT_EQ(blanks.size(), 1u);
  // The second byte of the command holds both values: 0x11 for the fast blank and 0x10 for the
  // whole disc.
  EXPECT_EQ(blanks[0][1], 0x10 | GetParam().type) << "Immed and the blanking type";
  EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Blank);
  EXPECT_EQ(info.Sessions, 0) << "the main dialog's disc information is the blank disc's";
  dir.Write("new/NEW.TXT", "the first session again");
  // A start at block 0 shows that the old session is really gone; on an appendable disc the new
  // one would start behind it.
  EXPECT_EQ(disc::Write_Session(writer, dir / "new", dir / "new.iso"), 0);
}

// The lambda makes the last part of the test name from the type, so the two runs read as Fast and
// Full.
INSTANTIATE_TEST_SUITE_P(Buttons, BlankFromTheDialog,
                         ::testing::Values(BlankPress{Id_Blank, "Blank CD-RW", 0x01},
                                           BlankPress{Id_Blank_Full, "Blank Whole CD-RW", 0x00}),
                         [](const auto& info) { return std::string(info.param.type == 0 ? "Full" : "Fast"); });

TEST_F(UtilitiesDialogOnMmc, ANoToTheQuestionSendsNoBlank) {
  Load(WriterDialect::Mmc, MediumKind::Cdrw);
  ModalDriver driver;
  // Both buttons are tried in one run: the whole blank is answered with No, the fast one with
  // Escape.
  driver.Next([&](QWidget* w) { Click(w, Id_Blank_Full); })
      .Next([&](QWidget* box) { Click(box, IDNO); })
      .Current([&](QWidget* w) {
        // Were a message box to follow the answer, it and not the dialog would be on top here.
        EXPECT_EQ(w, shown) << "no message follows a No";
        Click(w, Id_Blank);
      })
      .Next([&](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); })  // Escape is a No too
      .Current([&](QWidget* w) { Click(w, Id_Done); });
  Run();
  EXPECT_TRUE(driver.Finished());
  EXPECT_TRUE(Blanks_Sent().empty());
  EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Appendable);
  EXPECT_EQ(info.Sessions, 1);
}

// A writer and medium that cannot be blanked. The name becomes part of the test name, so it must
// be unique and made of letters and digits.
struct RefusedWriter {
  const char* name;
  WriterDialect dialect;
  MediumKind medium;
  const char* text;  // the device layer's reason
};

class BlankRefused : public UtilitiesDialogOnMmc, public ::testing::WithParamInterface<RefusedWriter> {};

// The device layer's reason, shown as Fix CD's outcome is, and the disc as it was.
TEST_P(BlankRefused, ShowsTheDeviceLayersReasonAndKeepsTheDisc) {
  Load(GetParam().dialect, GetParam().medium);
  ModalDriver driver;
  // The question comes before the refusal, so it has to be answered with Yes to get the device
  // layer's reason.
  driver.Next([&](QWidget* w) { Click(w, Id_Blank); })
      .Next([&](QWidget* box) { Click(box, IDYES); })
      .Next([&](QWidget* box) { Expect_Outcome(box, GetParam().text); })
      .Current([&](QWidget* w) {
        EXPECT_TRUE(TButton(shown, Id_Blank).Is_Enabled());
        Click(w, Id_Done);
      });
  Run();
  EXPECT_TRUE(driver.Finished());
  // The refusal comes before any BLANK command is sent, so the disc and its one session are
  // untouched.
  EXPECT_TRUE(Blanks_Sent().empty());
  EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Appendable);
  EXPECT_EQ(info.Sessions, 1);
}

// One case per reason: an MMC writer whose disc is not rewritable, and a writer of the vendor
// dialect. The texts are the device layer's own constants, so a change of wording there needs none
// here.
INSTANTIATE_TEST_SUITE_P(
    Writers, BlankRefused,
    ::testing::Values(RefusedWriter{"MmcCdR", WriterDialect::Mmc, MediumKind::Cdr, mmc::Not_Rewritable_Medium_Text},
                      RefusedWriter{"VendorWriter", WriterDialect::Vendor, MediumKind::Cdr, Cannot_Blank_Text}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The desktop program on the virtual writer, driven through its buttons and dialogs as a user would:
// start-up, the path items, a session and its verify, the tray, and the refusals and their displays.
#include "dialogs/main_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/iso_readers.h"
#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "dialog_driver.h"
#include "main_fixture.h"
#include "platform/dialogkit/controls.h"
#include "scsi/opcodes.h"
#include "support/progress.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

using Strings = std::vector<std::string>;

namespace {

// The ten buttons a job disables; "&Terminate" is not among them.
const int job_buttons[] = {Id_Add_Path,   Id_Delete_Path,  Id_Modify_Path, Id_Setup_Session, Id_Lock_Unlock,
                           Id_CD_Utilities, Id_Add_Session, Id_Eject_Tray, Id_Print_Report,  Id_Clear_Report};

// Setup dialog ids used here.
enum : int { Setup_Verify = 101, Setup_Work = 102, Setup_New_Image = 106, Setup_Existing = 116, Setup_Long_Names = 118 };

// Puts items straight into the table, as if added one by one.
void Fill_Items(MainDiag_C* main, int count) {
  // Replaces slots 0 to count - 1 and leaves later ones alone, so a caller that wants fewer items
  // than before must clear the table first. The checks of the add button are bypassed.
  Item_Table& items = *main->State().Items;
  for (int i = 0; i < count; ++i) {
    items[size_t(i)] = std::make_unique<PathItem_T>();
    std::snprintf(items[size_t(i)]->Source_Name, 256, "/source/%d", i);
    std::snprintf(items[size_t(i)]->CD_Name, 256, "\\ITEM%d", i);
  }
  // The list is a view of the table and is filled again from it, two lines for each item.
  ASSERT_EQ(main->Fill_Path_List(), 0);
}

// Drags paths from a file manager over the Copy Items list and drops them there, as the toolkit
// delivers it. Whether the list took the drag.
bool Drop_On_Paths(MainDiag_C* main, const std::vector<std::string>& paths) {
  // The events go to the list's viewport, the widget that receives drags in a scrolling view. The
  // result speaks for the drop alone; callers still wait for the item dialogs that follow from it.
  auto* list = qobject_cast<QListWidget*>(main->Control(Id_Path_List));
  if (!list) return false;
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  data.setUrls(urls);
  const QPoint at = list->viewport()->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  // The toolkit sends no drop to a widget that refused the drag, so none is sent here either.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  return drop.isAccepted();
}

}  // namespace

// Open runs the whole start-up, so the tray is already locked and the disc queried when the checks
// begin. The writer's own state and the program's record of it are checked separately, since
// either could be wrong alone.
TEST_F(MainWindow, StartUpOpensTheFrameLocksTheTrayAndQueriesTheDisc) {
  Open();
  TMyFrameWindow* frame = app->MainWindow();
  EXPECT_EQ(frame->windowTitle().toStdString(), "STARLOOM 2.2  Tarnwell Labs Inc.");
  EXPECT_EQ(frame->pos(), QPoint(10, 10));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->size(), main->size()) << "the frame shrinks to its client";
  // Equal minimum and maximum sizes are what keep the user from resizing the frame.
  EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "no sizing border";
  EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(main->parentWidget(), frame);
  Expect_Layout(*main, 354, 251,
                {{106, 12, 18, 90, 156},  {107, 126, 18, 132, 156}, {109, 288, 24, 50, 14},  {110, 288, 42, 50, 14},
                 {111, 288, 60, 50, 14},  {108, 288, 78, 50, 14},   {113, 288, 96, 50, 14},  {115, 288, 114, 50, 14},
                 {118, 288, 132, 50, 14}, {117, 288, 150, 50, 14},  {116, 288, 168, 50, 14}, {114, 288, 186, 50, 14},
                 {112, 288, 216, 50, 14}});

  const VirtualWriter::Status s = bus.writer->Inspect();
  EXPECT_TRUE(s.locked) << "the tray is locked at start-up";
  EXPECT_EQ(main->State().Tray_Locked, 1);
  EXPECT_EQ(main->State().Info->Sessions, 0) << "the blank disc was queried";
  EXPECT_GT(main->State().Info->Blocks_Left, 0);
  // The button names what a press would do next, not the present state: a locked tray reads
  // "Unlock Tray".
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Unlock Tray");
  EXPECT_EQ(Button_Text(Id_Add_Session), "Add Session");
  EXPECT_TRUE(Enabled(Id_Add_Session));
  EXPECT_EQ(TListBox(main, Id_Path_List).Get_Horizontal_Extent(), 500);
  EXPECT_EQ(TListBox(main, Id_Report_List).Get_Horizontal_Extent(), 500);
  EXPECT_TRUE(Paths().empty());
  EXPECT_TRUE(Report().empty()) << "nothing went wrong";
  EXPECT_EQ(main->State().Setup->Writer.Scsi_Id, 4);
  // The report list is hooked to the error queue, which is how a message shown in a box also ends
  // up as lines in the report.
  EXPECT_EQ(ErrQ.Status_Hook, main->State().Report.get());
}

TEST_F(MainWindow, AWriterThatWillNotLockIsReportedAtStartUpAndTheProgramStaysUsable) {
  // Has to exist before Open: the message comes up during start-up, and with nobody to close it
  // Open would not return.
  Dismisser dismiss;
  Open({.faults = "fail op=1E key=5 code=24 count=0"});  // every PREVENT ALLOW is refused
  ASSERT_EQ(dismiss.shown.size(), 1u);
  EXPECT_TRUE(dismiss.shown[0].box);
  EXPECT_EQ(dismiss.shown[0].lines, (Strings{"User Message", "Unable to lock the cd device"}));
  EXPECT_EQ(main->State().Tray_Locked, 0);
  EXPECT_FALSE(bus.writer->Inspect().locked);
  // This is the template's own caption. It changes to one of the two commands only once a lock or
  // unlock has succeeded.
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock/Unlock") << "a failed lock changes no state";
  EXPECT_TRUE(app->MainWindow()->isVisible());
  Put_Status(main->State().Report.get(), "still answering");
  EXPECT_EQ(Report().back(), "still answering");
}

TEST_F(MainWindow, AFirstSessionInModeOneThenItsVerify) {
  Open();
  const std::string a = bus.dir.Write("src/a.txt", "alpha\n").string();
  // 5000 bytes need three blocks of 2048 on the disc, the last one partly filled, so the
  // comparison after extraction also covers a file that spans blocks and its exact length.
  bus.dir.Write("src/docs/one.txt", std::string(5000, '1'));
  bus.dir.Write("src/docs/two.txt", "two");
  const std::string docs = (bus.dir / "src" / "docs").string();
  const std::string work = (bus.dir / "work").string();

  Add_Path(a, "\\A.TXT");
  Add_Path(docs, "\\DOCS");
  EXPECT_EQ(Paths(), (Strings{a, "--> \\A.TXT", docs, "--> \\DOCS"}));
  EXPECT_EQ(TListBox(main, Id_Path_List).Get_Sel_Index(), 3);

  // Level 1 names only: the extract below reads the names the level 1 tree gives.
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_New_Image);
    Type_Text(w, Setup_Work, work);
    // This option is on to begin with, so the click turns it off, as the Names_Plain check below
    // confirms.
    Click(w, Setup_Long_Names);
  });
  EXPECT_EQ(main->State().Setup->Image_Mode, CDSetup_T::Mode_New_Image);
  EXPECT_EQ(main->State().Setup->Long_Names, CDSetup_T::Names_Plain);
  EXPECT_EQ(Button_Text(Id_Add_Session), "Add Session");

  {
    Dismisser dismiss;
    // The click returns only when the job is over, so report, buttons and disc can be read right
    // after it.
    Click(main, Id_Add_Session);
    // The text after << is evaluated only when the check fails, and then there is at least one
    // line; calling front on the empty list of a good run is thereby avoided.
    EXPECT_TRUE(dismiss.shown.empty()) << dismiss.All_Lines().front();
  }
  EXPECT_TRUE(In_Order(Report(), {"Creating DB of files to copy", "Adding " + a, "Adding " + docs,
                                  "Creating image file to write to the CD", "Finished writing image", "Cutting the CD",
                                  "CD has been cut", "Finished writing the image to CD"}));
  // After the job: buttons back, tray unlocked, another job needs the tray locked first.
  for (int id : job_buttons) {
    if (id != Id_Add_Session) {
      EXPECT_TRUE(Enabled(id)) << id;
    }
  }
  // Adding a session needs a locked tray, and the job has just unlocked it, so this is the one job
  // button that stays off.
  EXPECT_FALSE(Enabled(Id_Add_Session));
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock Tray");
  EXPECT_EQ(main->State().Job_Running, 0);
  VirtualWriter::Status s = bus.writer->Inspect();
  EXPECT_FALSE(s.locked);
  ASSERT_EQ(s.disc.sessions.size(), 1u);
  EXPECT_FALSE(s.disc.sessions[0].open);

  // The session holds the sources, byte for byte.
  const std::filesystem::path out = bus.dir / "extracted";
  // The disc is read back by a separate tool, so an error shared by the program's writing and its
  // own verify would still show.
  ASSERT_EQ(iso::Extract_Xorriso(bus.Disc_Path(), out), 0);
  EXPECT_EQ(Read_File(out / "A.TXT"), "alpha\n");
  EXPECT_EQ(Read_File(out / "DOCS" / "ONE.TXT"), std::string(5000, '1'));
  EXPECT_EQ(Read_File(out / "DOCS" / "TWO.TXT"), "two");

  // The verify job: "Verify Image On CD" over the existing image, with the tray locked again.
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_Verify);
    Click(w, Setup_Existing);
  });
  EXPECT_EQ(Button_Text(Id_Add_Session), "Verify CD");
  // Locking does two things the verify depends on: it enables the job button and queries the disc
  // again, so that the session just written is counted.
  Click(main, Id_Lock_Unlock);
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Unlock Tray");
  ASSERT_TRUE(Enabled(Id_Add_Session));
  EXPECT_EQ(main->State().Info->Sessions, 1);

  // The job ejects and reloads the disc, then reads every new file back through the writer drive.
  bus.writer->Clear_Log();
  {
    Dismisser dismiss;
    Click(main, Id_Add_Session);
    EXPECT_TRUE(dismiss.shown.empty()) << dismiss.All_Lines().front();
  }
  EXPECT_TRUE(In_Order(Report(), {"Verifying all files on CD are correct", "All files were cut to cd correctly"}));
  Strings tray;
  // Of the tray commands, one whose ninth byte is 1 counts as opening and the others as closing.
  for (const VirtualWriter::LoggedCommand& c : bus.writer->Command_Log())
    if (c.Opcode() == Op::Tray) tray.push_back(c.cdb[8] == 1 ? "open" : "close");
  EXPECT_TRUE(In_Order(tray, {"open", "close"}));
  EXPECT_EQ(bus.writer->Inspect().disc.sessions.size(), 1u) << "a verify writes nothing";
}

// The installed progress sink is swapped for one that passes everything on to the band and then
// reads the band's controls, so the test judges what is displayed and not what was reported to it.
TEST_F(MainWindow, TheProgressBandShowsEachStageWhileTheJobRunsAndEmptiesAfterIt) {
  Open({.speed = 10});
  EXPECT_EQ(Control_Text(main, Id_Progress_Stage), "");
  EXPECT_EQ(Control_Text(main, Id_Progress_Figures), "");
  EXPECT_EQ(TProgressBar(main, Id_Progress_Bar).Get_Pos(), 0);
  // 3 MiB make 1536 blocks. At 10x the writer takes 750 blocks a second, so the cut lasts about
  // two seconds, long enough for several readings and a speed.
  const std::string data = bus.dir.Write("src/data.bin", std::string(3u << 20, 'd')).string();
  Add_Path(data, "\\DATA.BIN");
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_New_Image);
    Type_Text(w, Setup_Work, (bus.dir / "work").string());
  });

  // What a user sees in the band, read each time the band is given new figures.
  struct Seen {
    std::string stage, figures;
    int pos, high;
  };
  std::vector<Seen> seen;
  // Show has to pass the figures on before looking, or each reading would be of the previous
  // figures. Clear is passed on without a reading, so the emptied band is checked separately at
  // the end.
  class Watch final : public ProgressSink {
  public:
    Watch(ProgressSink* band, std::function<void()> look) : band_(band), look_(std::move(look)) {}
    void Show(const ProgressFigures& f) override {
      band_->Show(f);
      look_();
    }
    void Clear() override { band_->Clear(); }

  private:
    ProgressSink* band_;
    std::function<void()> look_;
  };
  ProgressSink* band = Installed_Progress_Sink();
  ASSERT_NE(band, nullptr) << "the main window's band takes the progress";
  Watch watch(band, [&] {
    const TProgressBar bar(main, Id_Progress_Bar);
    seen.push_back({Control_Text(main, Id_Progress_Stage), Control_Text(main, Id_Progress_Figures), bar.Get_Pos(),
                    bar.Get_High()});
  });
  // The sink is shared by the whole program and watch is a local object, so the band is put back
  // as soon as the job is over; otherwise the program would keep a pointer to an object that is
  // gone.
  Set_Progress_Sink(&watch);
  {
    Dismisser dismiss;
    Click(main, Id_Add_Session);
    EXPECT_TRUE(dismiss.shown.empty()) << dismiss.All_Lines().front();
  }
  Set_Progress_Sink(band);
  // The total in the figures must be the size of the image that was written, counted in blocks of
  // 2048 bytes.
  const std::string blocks =
      " of " + std::to_string(std::filesystem::file_size(bus.dir / "work" / "IMAGE.FIL") / 2048) + " blocks (";

  // Repeated readings of one stage are folded into one entry, while a stage that came back later
  // would appear twice and fail the comparison.
  Strings stages;
  for (const Seen& s : seen)
    if (!s.stage.empty() && (stages.empty() || stages.back() != s.stage)) stages.push_back(s.stage);
  EXPECT_EQ(stages, (Strings{"Building the image file", "Cutting the CD"}));
  // The cut at 10x: a bar that grows, blocks of the image's, the speed and the time left.
  int last_pos = 0, rated = 0;
  bool midway = false;
  for (const Seen& s : seen) {
    if (s.stage != "Cutting the CD") continue;
    SCOPED_TRACE(s.figures);
    EXPECT_EQ(s.high, ProgressBand::Bar_Steps);
    EXPECT_GE(s.pos, last_pos) << "the bar never goes back";
    last_pos = s.pos;
    midway |= s.pos > 0 && s.pos < s.high;
    EXPECT_NE(s.figures.find(blocks), std::string::npos);
    // The first readings of the cut carry no speed yet. They are skipped here, and the count of
    // rated ones makes sure that some were checked.
    if (s.figures.find("x, ") == std::string::npos) continue;
    ++rated;
    // The speed follows the closing bracket of the percentage, so reading starts three characters
    // after the start of "), ". The limits around 10 are wide because the speed is measured while
    // the test runs.
    double speed = 0;
    ASSERT_EQ(std::sscanf(s.figures.substr(s.figures.find("), ") + 3).c_str(), "%lfx", &speed), 1);
    EXPECT_GT(speed, 4.0);
    EXPECT_LT(speed, 11.5);
    EXPECT_NE(s.figures.find(" MB/s, "), std::string::npos);
    EXPECT_NE(s.figures.find(" left"), std::string::npos);
  }
  // Without these two checks the loop could pass on a run that showed no cut at all, or only its
  // start and end.
  EXPECT_TRUE(midway) << "the band was seen mid-write";
  EXPECT_GE(rated, 3);
  // The job is over: the band is empty again.
  EXPECT_EQ(Control_Text(main, Id_Progress_Stage), "");
  EXPECT_EQ(Control_Text(main, Id_Progress_Figures), "");
  EXPECT_EQ(TProgressBar(main, Id_Progress_Bar).Get_Pos(), 0);
  EXPECT_EQ(bus.writer->Inspect().disc.sessions.size(), 1u);
}

TEST_F(MainWindow, FilesAndFoldersDroppedOnCopyItemsOpenTheItemDialogForEachInTurn) {
  Open();
  const std::string file = bus.dir.Write("drop/read me.txt", "r").string();
  const std::string skipped = bus.dir.Write("drop/skip.bin", "s").string();
  const std::string folder = (bus.dir / "drop" / "photos").string();
  std::filesystem::create_directories(folder);
  // Taken before anything is typed, so these are the source and the CD name that the drop itself
  // proposed.
  Strings opened;  // each item dialog's texts as it opened
  const auto read = [&](QWidget* w) {
    opened.push_back(Control_Text(w, 104) + " " + Control_Text(w, 105));
  };
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        read(w);
        Click(w, 106);
      })
      .Next([&](QWidget* w) {
        read(w);
        Click(w, 107);  // this one is not wanted
      })
      .Next([&](QWidget* w) {
        read(w);
        Type_Text(w, 105, "\\PICTURES");  // the user's own CD name
        Click(w, 106);
      });
  EXPECT_TRUE(Drop_On_Paths(main, {file, skipped, folder}));
  // Waits for the last dialog to be gone as well as for the script to end, since the list gains
  // the item only after that dialog has closed. Cancelling the second dialog skips that file but
  // does not stop the third.
  EXPECT_TRUE(Wait_For([&] { return driver.Finished() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(opened, (Strings{file + " \\READ_ME.TXT", skipped + " \\SKIP.BIN", folder + " \\PHOTOS"}));
  EXPECT_EQ(Paths(), (Strings{file, "--> \\READ_ME.TXT", folder, "--> \\PICTURES"}));

  // No drop is taken while a button press could not add either: the drag shows it is refused.
  main->Enable_Button(Id_Add_Path, false);
  // The drag follows the state of the add button, so switching that button off for a job also
  // shuts out drops.
  EXPECT_FALSE(Drop_On_Paths(main, {file}));
  main->Enable_Button(Id_Add_Path, true);
  EXPECT_FALSE(Drop_On_Paths(main, {})) << "a drag without local files is no drop";
  EXPECT_EQ(Paths().size(), 4u);
}

// Slots 0 to 28 are taken, so the first file goes into slot 29, the last of thirty. The second is
// refused with no item dialog, and the refusal ends the drop, so the third brings up neither a
// dialog nor another message.
TEST_F(MainWindow, ADropBeyondTheLastFreeItemIsRefusedOnceAndTheRestIsLeft) {
  Open();
  Fill_Items(main, 29);
  const std::string a = bus.dir.Write("a.txt", "a").string();
  const std::string b = bus.dir.Write("b.txt", "b").string();
  const std::string c = bus.dir.Write("c.txt", "c").string();
  int dialogs = 0;
  Strings shown;
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        ++dialogs;
        Click(w, 106);
      })
      .Next([&](QWidget* w) {
        shown = List_Lines(w, 101);
        Click(w, IDOK);
      });
  EXPECT_TRUE(Drop_On_Paths(main, {a, b, c}));
  EXPECT_TRUE(Wait_For([&] { return driver.Finished() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(std::string(main->State().Items->at(29)->Source_Name), a);
  // The table is full: said once, as "&Add Path" says it, and the third is not asked for.
  EXPECT_EQ(shown, (Strings{"Program Error", "   Unable to add item", "User Error", "   Max items already entered, sorry"}));
  // Thirty items at two lines each.
  EXPECT_EQ(Paths().size(), 60u);
}

TEST_F(MainWindow, ModifyAndDeleteActOnTheItemOfTheSelectedLine) {
  Open();
  const std::string f = bus.dir.Write("f.txt", "f").string();
  Fill_Items(main, 3);

  // Either line of an item picks that item.
  for (int line : {2, 3}) {
    TListBox(main, Id_Path_List).Set_Sel_Index(line);
    std::string shown;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      TEdit(As_Dialog(w), 104).Get_Text(shown);
      Type_Text(w, 104, f);
      Type_Text(w, 105, line == 2 ? "\\CHANGED" : "\\AGAIN");
      Click(w, 106);
    });
    Click(main, Id_Modify_Path);
    EXPECT_EQ(shown, line == 2 ? "/source/1" : f);
  }
  EXPECT_EQ(Paths(), (Strings{"/source/0", "--> \\ITEM0", f, "--> \\AGAIN", "/source/2", "--> \\ITEM2"}));

  // Modify then Cancel changes nothing; with no line selected nothing opens at all.
  TListBox(main, Id_Path_List).Set_Sel_Index(0);
  {
    ModalDriver driver;
    driver.Next([](QWidget* w) {
      Type_Text(w, 105, "\\IGNORED");
      Click(w, 107);
    });
    Click(main, Id_Modify_Path);
  }
  // Looks in the table itself, as the list could be right while the item behind it had changed.
  EXPECT_STREQ((*main->State().Items)[0]->CD_Name, "\\ITEM0");
  TListBox(main, Id_Path_List).Set_Sel_Index(-1);
  // Would record and close a dialog if one opened, so a failure shows up in the check below
  // instead of blocking the test.
  Dismisser nothing;
  Click(main, Id_Modify_Path);
  Click(main, Id_Delete_Path);
  EXPECT_TRUE(nothing.shown.empty());
  EXPECT_EQ(Paths().size(), 6u);

  // Deleting the first of three keeps the other two in order in slots 0 and 1.
  TListBox(main, Id_Path_List).Set_Sel_Index(1);
  Click(main, Id_Delete_Path);
  EXPECT_EQ(Paths(), (Strings{f, "--> \\AGAIN", "/source/2", "--> \\ITEM2"}));
  EXPECT_EQ(TListBox(main, Id_Path_List).Get_Sel_Index(), 3);
  const Item_Table& items = *main->State().Items;
  EXPECT_STREQ(items[0]->Source_Name, f.c_str());
  EXPECT_STREQ(items[1]->Source_Name, "/source/2");
  // The remaining items move down, so there is no gap and the freed slot is the one at the end.
  EXPECT_EQ(items[2], nullptr);
}

TEST_F(MainWindow, AddingIsRefusedAtThirtyItemsForAudioAndForAnExistingImage) {
  Open();
  struct Case {
    const char* name;
    int items;
    int16_t format, mode;
    const char* refusal;  // null: the item dialog opens
  };
  // Format 1 stands for audio and mode 2 for an existing image. One audio item is allowed, so only
  // the second is refused, while an existing image refuses an item even when the table is empty.
  const Case cases[] = {
      {"thirty items", 30, 0, 0, "Max items already entered, sorry"},
      {"a second audio file", 1, 1, 0, "Can only write one audio file at a time to a CD"},
      {"a first audio file", 0, 1, 0, nullptr},
      {"an existing image", 2, 0, 2, "Can not add files to existing image"},
      {"an existing image, empty", 0, 0, 2, "Can not add files to existing image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Slots beyond the new count would otherwise keep the items of the case before: going from
    // thirty to one would still leave thirty.
    for (auto& slot : *main->State().Items) slot.reset();
    Fill_Items(main, c.items);
    main->State().Setup->CD_Format = c.format;
    main->State().Setup->Image_Mode = c.mode;
    Strings shown;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      if (As_Dialog(w) && As_Dialog(w)->Template_Name() == "STATUSDLG") shown = List_Lines(w, 101);
      if (As_Dialog(w) && As_Dialog(w)->Template_Name() == "ITEMDLG") shown = {"item dialog"};
      // The item dialog is left by Cancel, so even the case that is allowed to add ends with the
      // same number of lines.
      Click(w, As_Dialog(w)->Template_Name() == "ITEMDLG" ? 107 : IDOK);
    });
    Click(main, Id_Add_Path);
    if (c.refusal)
      EXPECT_EQ(shown, (Strings{"Program Error", "   Unable to add item", "User Error", std::string("   ") + c.refusal}));
    else
      EXPECT_EQ(shown, Strings{"item dialog"});
    EXPECT_EQ(Paths().size(), size_t(2 * c.items));
  }

  // With an existing image, deleting still works.
  Fill_Items(main, 2);
  // The setup is still that of the last case, with an existing image, so this deletion runs in the
  // mode that refuses additions.
  TListBox(main, Id_Path_List).Set_Sel_Index(0);
  Click(main, Id_Delete_Path);
  EXPECT_EQ(Paths(), (Strings{"/source/1", "--> \\ITEM1"}));
}

TEST_F(MainWindow, WithoutAWriterEveryWriterCommandSaysSoAndNothingChanges) {
  // The bus has a drive, but one that only reads. It must not be taken for a writer, so the setup
  // stays without a valid one.
  Open({.writer = false, .cd_rom = true});
  EXPECT_FALSE(main->State().Setup->Writer.Valid);
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock/Unlock");
  EXPECT_TRUE(Enabled(Id_Add_Session)) << "as the template has it; the job refuses";
  EXPECT_TRUE(Report().empty());
  for (int id : {Id_Add_Session, Id_Lock_Unlock, Id_Eject_Tray}) {
    SCOPED_TRACE(id);
    // Emptied in each round, so the report compared below holds the message of this button alone.
    TListBox(main, Id_Report_List).Clear_List();
    Dismisser dismiss;
    Click(main, id);
    ASSERT_EQ(dismiss.shown.size(), 1u);
    EXPECT_TRUE(dismiss.shown[0].box);
    // The same message is seen twice in different shapes: split over the box's text and title, and
    // in the report as a heading with an indented line.
    EXPECT_EQ(dismiss.shown[0].lines, (Strings{"User Message", "A CD Writer has not been selected in setup"}));
    EXPECT_EQ(Report(), (Strings{"User Message", "  A CD Writer has not been selected in setup"}));
    // The refusal comes with no change to the buttons, not even to those a running job would
    // switch off.
    for (int b : job_buttons) EXPECT_TRUE(Enabled(b)) << b;
    EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock/Unlock");
  }
}

TEST_F(MainWindow, WhileAJobRunsClosingIsRefusedAndTerminateOnlyRequestsACancel) {
  Open();
  // Forty files give the job enough steps for the timer to get its turn while they are being
  // added.
  for (int i = 0; i < 40; ++i) bus.dir.Write("src/many/f" + std::to_string(i) + ".txt", std::string(100, 'x'));
  const std::string many = (bus.dir / "src" / "many").string();
  Add_Path(many, "\\MANY");
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_New_Image);
    Type_Text(w, Setup_Work, (bus.dir / "work").string());
  });

  // Acts once the job is adding files: the window answers, buttons are off but "&Terminate".
  bool acted = false, close_refused = false, frame_visible = false;
  std::vector<bool> enabled;
  QTimer user;
  // The click that starts the job does not return until it ends, so the user's part runs from a
  // timer, which fires only if the job lets the window handle events. It fires many times; acted
  // keeps the steps from being repeated.
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (acted || main->State().Job_Running != 1) return;
    const Strings report = Report();
    if (std::find(report.begin(), report.end(), "Adding " + many) == report.end()) return;
    acted = true;
    // Read before Terminate is pressed, while the job is still in full run.
    for (int id : job_buttons) enabled.push_back(Enabled(id));
    enabled.push_back(Enabled(Id_Terminate));
    // close returns false when the window refuses it. The refusal also leaves the line about
    // stopping the cut in the report.
    close_refused = !app->MainWindow()->close();
    frame_visible = app->MainWindow()->isVisible();
    Click(main, Id_Terminate);
  });
  user.start(0);
  // The stopped job shows its messages in a dialog of its own, which has to be closed before the
  // click below can return.
  Dismisser dismiss;
  Click(main, Id_Add_Session);
  user.stop();

  ASSERT_TRUE(acted) << "the window answered while the job ran";
  // Ten disabled buttons in the order of job_buttons, then the enabled "&Terminate", the same
  // order in which they were read.
  std::vector<bool> want(10, false);
  want.push_back(true);
  EXPECT_EQ(enabled, want);
  EXPECT_TRUE(close_refused);
  EXPECT_TRUE(frame_visible);
  EXPECT_TRUE(In_Order(Report(), {"Adding " + many, "Must stop cutting CD before terminating", "Cancel requested",
                                  "Program Error", "  Error while adding a path"}));
  const Strings report = Report();
  EXPECT_EQ(std::find(report.begin(), report.end(), "Cutting the CD") == report.end(), true)
      << "the job stopped before writing";
  EXPECT_TRUE(bus.writer->Inspect().disc.sessions.empty());
  EXPECT_FALSE(dismiss.shown.empty());
  const Strings shown = dismiss.All_Lines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "   Error while adding a path"), shown.end());

  // The job is over: the program is ready again and may close.
  EXPECT_EQ(main->State().Job_Running, 0);
  for (int id : job_buttons) {
    if (id != Id_Add_Session) {
      EXPECT_TRUE(Enabled(id)) << id;
    }
  }
  EXPECT_FALSE(bus.writer->Inspect().locked);
  // The close that was refused during the job is accepted now that it has ended.
  EXPECT_TRUE(app->MainWindow()->close());
}

TEST_F(MainWindow, TerminateStopsTheJobsWaitForAWriterThatDoesNotAnswer) {
  Open();
  const std::string file = bus.dir.Write("src/a.txt", "a\n").string();
  Add_Path(file, "\\A.TXT");
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_New_Image);
    Type_Text(w, Setup_Work, (bus.dir / "work").string());
  });
  // The hold is given in milliseconds: 3600 * 1000 is one hour. The job can thus finish in time
  // only if its wait is broken off.
  bus.writer->Add_Fault(FaultRule::Hold(Op::Start_Write, 3600 * 1000));  // opening the track would take an hour

  bool acted = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (acted || main->State().Job_Running != 1) return;
    const Strings report = Report();
    if (std::find(report.begin(), report.end(), "Cutting the CD") == report.end()) return;
    // The stage's line is painted before the writer is prepared: wait until it holds the command.
    bool held = false;
    // The log tells when the command has reached the writer. Pressing Terminate earlier would stop
    // the job before the wait that is to be tested.
    for (const auto& c : bus.writer->Command_Log()) held |= c.Opcode() == Op::Start_Write;
    if (!held) return;
    acted = true;
    Click(main, Id_Terminate);
  });
  user.start(0);
  Dismisser dismiss;
  const auto begin = std::chrono::steady_clock::now();
  Click(main, Id_Add_Session);
  user.stop();

  ASSERT_TRUE(acted);
  // The time covers the whole job, from building the image to the stop, so ten seconds is generous
  // for the work and still far below the hour of the hold.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << "the wait was not stopped";
  // The cancel is reported from the inside out: first the wait, then the write, then the cut as a
  // whole.
  EXPECT_TRUE(In_Order(Report(), {"Cutting the CD", "Cancel requested", "  The wait for the CD writer was stopped",
                                  "  Writing to the CD was stopped", "  Unable to cut the compact disk"}));
  EXPECT_TRUE(bus.writer->Inspect().disc.sessions.empty()) << "nothing was written";
  EXPECT_EQ(main->State().Job_Running, 0);
  EXPECT_FALSE(bus.writer->Inspect().locked);
}

// "Write Direct To CD" with the writer at 40x, every WRITE ending inside the hand-over's own wait:
// the window answers all through the write (never 100 ms without its events served), Terminate
// stops the write, the disc is left incomplete and says so; Fix CD repairs it and the next session
// is written and verifies.
TEST_F(MainWindow, AtFortyTimesTheWindowAnswersAndTerminateStopsTheWrite) {
  TestBus::Options options;
  options.speed = 40;
  Open(options);
  const std::string big = bus.dir.Write("src/big.bin", std::string(2400 * 1024, 'b')).string();  // 0.4 s
  Add_Path(big, "\\BIG.BIN");
  Setup_Session([&](QWidget* w) { Type_Text(w, Setup_Work, (bus.dir / "work").string()); });
  ASSERT_EQ(main->State().Setup->Image_Mode, CDSetup_T::Mode_Direct);

  using Clock = std::chrono::steady_clock;
  // A time point with no value stands for "not writing yet"; the timer sets it once the report
  // shows that the write has begun.
  Clock::time_point writing_since{}, last_tick{};
  Clock::duration longest_gap{};
  bool pressed = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    // The time between two ticks is how long the window went without serving events. last_tick is
    // renewed on each tick, also before the write, so the first gap counted starts at a recent
    // tick and not at the clock's zero.
    if (writing_since != Clock::time_point{}) longest_gap = std::max(longest_gap, now - last_tick);
    last_tick = now;
    if (main->State().Job_Running != 1) return;
    if (writing_since == Clock::time_point{}) {
      const Strings report = Report();
      if (std::find(report.begin(), report.end(), "Creating and writing the image file") != report.end())
        writing_since = now;
      return;
    }
    // Ten WRITE commands in the log show that data is going to the disc, so Terminate lands in the
    // middle of the write and not in its preparation.
    int writes = 0;
    for (const auto& c : bus.writer->Command_Log()) writes += c.Opcode() == Op::Write_10;
    if (pressed || writes < 10) return;
    pressed = true;
    Click(main, Id_Terminate);
  });
  user.start(0);
  Dismisser dismiss;
  Click(main, Id_Add_Session);
  user.stop();

  ASSERT_TRUE(pressed) << "the window answered during the write";
  // Covers the time after the press as well, since the timer goes on measuring until the job has
  // returned.
  EXPECT_LT(longest_gap, std::chrono::milliseconds(100))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count() << " ms without an answer";
  EXPECT_TRUE(In_Order(Report(), {"Creating and writing the image file", "Cancel requested",
                                  "  Writing to the CD was stopped",
                                  "  The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it",
                                  "  Unable to create the image file"}));
  const Strings report = Report();
  EXPECT_EQ(std::find(report.begin(), report.end(), "Finished writing image"), report.end());
  EXPECT_EQ(main->State().Job_Running, 0);
  EXPECT_FALSE(bus.writer->Inspect().locked);
  // Unlike the stop before the first write in the test above, this one leaves a session begun on
  // the disc, and it has to be closed before another can follow.
  ASSERT_EQ(bus.writer->Inspect().disc.State(), DiscState::Writing) << "the session was never fixated";

  CDInfo_C info;
  // Fix_CD works from a description of the disc, so it is queried again; what the program knew
  // from before the write would not show the broken session.
  ASSERT_EQ(Query_CD(info, main->State().Setup->Writer), 0);
  ASSERT_EQ(Fix_CD(main->State().Setup->Writer, info, main->State().Report.get()), 0);
  EXPECT_EQ(bus.writer->Inspect().disc.State(), DiscState::Appendable);

  const std::string next = bus.dir.Write("src/next.txt", "after the repair\n").string();
  Add_Path(next, "\\NEXT.TXT");
  Setup_Session([&](QWidget* w) { Type_Text(w, Setup_Work, (bus.dir / "work2").string()); });
  // The stopped job left the tray unlocked and the job button off; locking brings both back.
  Click(main, Id_Lock_Unlock);
  {
    Dismisser next_dismiss;
    Click(main, Id_Add_Session);
    EXPECT_TRUE(next_dismiss.shown.empty()) << next_dismiss.All_Lines().front();
  }
  EXPECT_TRUE(In_Order(Report(), {"Adding " + next, "Creating and writing the image file", "Finished writing image"}));
  // The repaired session still counts: the broken one and the new one make two.
  ASSERT_EQ(bus.writer->Inspect().disc.sessions.size(), 2u);
  // The setup now points at the work directory of the second job, so the verify compares the disc
  // with that job's image.
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_Verify);
    Click(w, Setup_Existing);
  });
  Click(main, Id_Lock_Unlock);
  {
    Dismisser verify_dismiss;
    Click(main, Id_Add_Session);
    EXPECT_TRUE(verify_dismiss.shown.empty()) << verify_dismiss.All_Lines().front();
  }
  EXPECT_TRUE(In_Order(Report(), {"Verifying all files on CD are correct", "All files were cut to cd correctly"}));
}

TEST_F(MainWindow, TerminateWithoutAJobUnlocksTheTrayAndEndsTheProgram) {
  Open();
  ASSERT_TRUE(bus.writer->Inspect().locked);
  Click(main, Id_Terminate);
  // The program ends some time after the click has returned, so events are served until it reports
  // its end.
  EXPECT_TRUE(Wait_For([&] { return main->Ended(); }));
  EXPECT_FALSE(app->MainWindow()->isVisible()) << "the frame closes with its client";
  EXPECT_FALSE(bus.writer->Inspect().locked);
}

// Each press is checked on the writer itself and on the button, which has to follow it: unlocking
// turns the job button off and locking turns it on again.
TEST_F(MainWindow, TheTrayCommands) {
  Open();
  Click(main, Id_Lock_Unlock);
  EXPECT_FALSE(bus.writer->Inspect().locked);
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock Tray");
  EXPECT_FALSE(Enabled(Id_Add_Session));
  Click(main, Id_Lock_Unlock);
  EXPECT_TRUE(bus.writer->Inspect().locked);
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Unlock Tray");
  EXPECT_TRUE(Enabled(Id_Add_Session));

  // Eject while locked unlocks first, then opens the tray.
  Click(main, Id_Eject_Tray);
  // A copy of the writer's state taken after the eject. A locked drive refuses to open its tray,
  // so finding it open and unlocked shows that the unlock came first.
  const VirtualWriter::Status s = bus.writer->Inspect();
  EXPECT_TRUE(s.tray_open);
  EXPECT_FALSE(s.locked);
  EXPECT_EQ(Button_Text(Id_Lock_Unlock), "Lock Tray");
  EXPECT_EQ(main->State().Tray_Locked, 0);
  EXPECT_TRUE(Report().empty()) << "no message on the way";

  // Locking again closes the tray, locks it and queries the disc.
  Click(main, Id_Lock_Unlock);
  EXPECT_FALSE(bus.writer->Inspect().tray_open);
  EXPECT_TRUE(bus.writer->Inspect().locked);
}

// Writing an existing image needs the image: a work directory without one is refused by the setup's
// Ok with one message (the job would have queued four), and nothing changes.
TEST_F(MainWindow, UseExistingImageOverAWorkDirectoryWithoutAnImageIsRefusedInSetup) {
  Open();
  const std::filesystem::path work = bus.dir / "work";
  std::filesystem::create_directory(work);
  // Remembered before the dialog opens, to show that the refused choice did not reach the setup.
  const int16_t mode = main->State().Setup->Image_Mode;
  bool refused = false;
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        Click(w, Setup_Existing);
        Type_Text(w, Setup_Work, work.string());
        // Buttons of the setup dialog: 104 is Ok and 105 Cancel. They are pressed from a script of
        // its own because Ok is expected to bring up a message and leave the dialog open.
        Click(w, 104);
      })
      .Next([&](QWidget* box) {
        refused = Box_Text(box) == "User Error" &&
                  Window_Title(box) == "No IMAGE.FIL in the work directory for existing image";
        Click(box, IDOK);
      })
      .Current([](QWidget* w) { Click(w, 105); });  // the dialog stayed: cancel it
  Click(main, Id_Setup_Session);
  EXPECT_TRUE(refused);
  EXPECT_EQ(main->State().Setup->Image_Mode, mode);
  EXPECT_TRUE(bus.writer->Inspect().disc.sessions.empty());
}

TEST_F(MainWindow, SetupSessionNamesTheJobButtonAfterTheVerifyOption) {
  Open();
  std::filesystem::create_directory(bus.dir / "work");
  bus.dir.Write("work/IMAGE.FIL", "an earlier job's image");  // writing it, once verify is off, needs it
  Setup_Session([&](QWidget* w) {
    Click(w, Setup_Verify);
    Click(w, Setup_Existing);
    Type_Text(w, Setup_Work, (bus.dir / "work").string());
  });
  EXPECT_EQ(Button_Text(Id_Add_Session), "Verify CD");
  // The verify box is still ticked from the first visit, so this click clears it. The existing
  // image stays chosen, and Ok now insists on the image file in the work directory.
  Setup_Session([](QWidget* w) { Click(w, Setup_Verify); });
  EXPECT_EQ(Button_Text(Id_Add_Session), "Add Session");
}

TEST_F(MainWindow, CdUtilitiesRunsTheUtilitiesDialogOnTheChosenWriter) {
  Open();
  std::string shown;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    // Should a message box come up instead, its text lands in shown, and the failed comparison
    // tells what went wrong.
    shown = As_Dialog(w) ? As_Dialog(w)->Template_Name() : Box_Text(w);
    EXPECT_EQ(w->parentWidget(), main) << "owned by the main dialog";
    Click(w, 104);  // Done
  });
  Click(main, Id_CD_Utilities);
  EXPECT_EQ(shown, "CDUTILS");
  EXPECT_TRUE(Report().empty());
}

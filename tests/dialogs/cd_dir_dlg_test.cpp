// The CD directory dialog on a session of the virtual writer's disc, driven through its controls:
// the listing, Expand, Copy through the input dialog, Cancel, and what is shown when a copy fails.
#include "dialogs/cd_dir_dlg.h"
#include "device/copy_from_cd.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "common/long_name_source.h"
#include "disc_sessions.h"
#include "platform/dialogkit/controls.h"
#include "scsi/opcodes.h"
#include "support/stop_request.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Control numbers of the directory dialog. Id_Done is also the button that cancels a running copy.
// The numbers hold for this dialog only: in the input dialog 101 is the edit field.
enum : int { Id_List = 101, Id_Copy = 102, Id_Expand = 103, Id_Done = 104 };

// The name column of each listed line.
Strings Names(QWidget* w) {
  Strings names;
  // A line is the date, the time, a length right-aligned in ten columns, two spaces and then the
  // name. The name takes the rest of the line, so it may itself contain spaces.
  static const std::regex line(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [ \d]{10}  (.+)$)");
  for (const std::string& l : List_Lines(w, Id_List)) {
    std::smatch m;
    // A line of another form still yields an entry. Names therefore has one entry per row, and the
    // bad text shows up in the failed comparison.
    names.push_back(std::regex_match(l, m, line) ? m[1].str() : "<bad line: " + l + ">");
  }
  return names;
}

// Selects the listed line whose name column is name.
void Select(QWidget* w, const std::string& name) {
  const Strings names = Names(w);
  const auto at = std::find(names.begin(), names.end(), name);
  // A missing name leaves this function only. The step that called it goes on with whatever was
  // selected before.
  ASSERT_NE(at, names.end()) << name;
  // The position in Names is the row in the list box, since every row gives one name.
  TListBox(As_Dialog(w), Id_List).Set_Sel_Index(int(at - names.begin()));
}

// Each test starts with a disc whose session 1 holds the same small tree, then queues steps on a
// ModalDriver and calls Run. Run blocks in the dialog's modal loop, and the steps act from inside
// it. A click that opens another dialog stays inside that click while later steps answer the new
// dialog, so steps must be queued in the order the dialogs open. Tests that need other contents
// add a session 2.
class DirDialog : public ::testing::Test {
protected:
  void SetUp() override {
    drive = disc::Start_Writer(dir / "disc.img");
    dir.Write("src/README.TXT", disc::Pattern(60000, 1));
    disc::Set_Time(dir / "src/README.TXT", 1994, 3, 5, 14, 7, 9);
    dir.Write("src/NEW.TXT", "0123456789");
    disc::Set_Time(dir / "src/NEW.TXT", 2001, 7, 4, 8, 9, 10);
    dir.Write("src/NOTES", "no extension");
    // 3145728 bytes, or 1536 blocks: enough reads for a copy to be caught in the middle.
    dir.Write("src/BIG.BIN", disc::Pattern(3 << 20, 2));
    dir.Write("src/DOCS/INNER.TXT", "inside");
    dir.Write("src/DOCS/SUB/DEEP.TXT", disc::Pattern(30000, 3));
    dir.Write("src/EVIL/AAAAAAAA.TXT", "would land beside the destination");
    const int32_t start = First_Writable_Address(writer);
    // The image is built for the address where the disc will take it, which on the new disc is 0.
    ASSERT_EQ(start, 0);
    ASSERT_TRUE(disc::Make_Image(dir / "src", dir / "s1.iso", start));
    // Both names are 14 characters long, so the directory record keeps its size and nothing after
    // it moves. The name must occur exactly once, and the change has to be made before the image
    // is cut.
    ASSERT_EQ(disc::Patch_Identifier(dir / "s1.iso", "AAAAAAAA.TXT;1", "../AAAAA.TXT;1"), 1);
    ASSERT_EQ(disc::Cut(writer, dir / "s1.iso"), 0);
    // A fixed place for the owner lets the layout test work out where the dialog should appear.
    parent.setGeometry(200, 150, 400, 300);
    parent.show();
  }
  void TearDown() override { Aspi::Shutdown(); }

  // Runs the dialog on session (1 unless given) with the steps queued on driver; one still open after
  // timeout_ms fails the test and is closed.
  void Run(int timeout_ms = 20000, int16_t session = 1) {
    CDDirDlg_C dialog(&parent, writer, session);
    bool ended = false;
    // The dialog is the timer's context object, so the callback is dropped if the dialog is
    // destroyed first. A dialog that hangs is ended here with a test failure, so the whole run
    // does not stall.
    QTimer::singleShot(timeout_ms, &dialog, [&] {
      if (ended) return;
      ADD_FAILURE() << "the directory dialog did not close";
      dialog.Destroy(-1);
    });
    // Set only while Execute runs. Conditions that are polled from the event loop test it for null
    // before using it.
    shown = &dialog;
    dialog.Execute();
    shown = nullptr;
    ended = true;
  }

  // A step that types destination into the input dialog and confirms it.
  static void Answer(ModalDriver& driver, const std::string& destination) {
    // The destination is captured by value because the step runs later, inside Run, when the
    // caller's string may be gone.
    driver.Next([destination](QWidget* w) {
      ASSERT_NE(As_Dialog(w), nullptr);
      EXPECT_EQ(As_Dialog(w)->Template_Name(), "MYINPUTDIALOG");
      Type_Text(w, 101, destination);
      Click(w, 102);
    });
  }

  // Declared first and so destroyed last: the folder with the disc file outlives the drive that
  // uses it.
  TempDir dir;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = disc::Writer_Entry();
  QtDisplay display;
  QWidget parent;
  CDDirDlg_C* shown = nullptr;
};

TEST_F(DirDialog, ListsTheRootRecordByRecordInItsTemplate) {
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    TDialog* d = As_Dialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Window_Title(w), "CD Directory Listing");
    Expect_Layout(*d, 246, 215,
                  {{Id_List, 12, 24, 222, 138}, {Id_Done, 30, 192, 50, 14}, {Id_Expand, 102, 192, 50, 14},
                   {Id_Copy, 174, 192, 50, 14}});
    const auto& controls = d->Controls();
    // Four controls have numbers the tests use. The other two, the column heading at index 0 and
    // the dividing line at index 2, are reached by their position.
    ASSERT_EQ(controls.size(), 6u);
    EXPECT_EQ(controls[0].Widget->geometry(), d->To_Pixels(QRect(12, 12, 222, 8)));
    EXPECT_EQ(qobject_cast<QLabel*>(controls[0].Widget)->text().toStdString(),
              "    Date     Time     Length  Item Name");
    EXPECT_EQ(controls[2].Widget->geometry(), d->To_Pixels(QRect(0, 180, 246, 1)));
    EXPECT_TRUE(qobject_cast<QPushButton*>(d->Control(Id_Done))->isDefault());
    // Where the template puts it relative to its owner, moved down into the screen's available area.
    const QPoint wanted = parent.mapToGlobal(QPoint(0, 0)) + d->To_Pixels(QRect(-47, -87, 0, 0)).topLeft();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A precondition of the next check: the wanted place must lie above the usable screen area,
    // otherwise the dialog would not be moved and the shift would go untested.
    ASSERT_LT(wanted.y(), area.top());
    // Left and top are held inside the area. A wanted x already to the right of the left edge is
    // kept as it is.
    EXPECT_EQ(d->pos(), QPoint(std::max(wanted.x(), area.left()), area.top()));

    const Strings lines = List_Lines(w, Id_List);
    ASSERT_EQ(lines.size(), 8u);
    // The rows keep the order of the directory records, sorted by the names on the disc. The
    // brackets play no part in it, so folders stand among the files. A level 1 name without an
    // extension keeps its dot, hence "NOTES.".
    EXPECT_EQ(Names(w), (Strings{".", "..", "BIG.BIN", "[DOCS]", "[EVIL]", "NEW.TXT", "NOTES.", "README.TXT"}));
    // A folder's length is that of its own directory, here a single block of 2048 bytes.
    const std::regex dir_line(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d       2048  (\.|\.\.|\[DOCS\]|\[EVIL\])$)");
    for (int i : {0, 1, 3, 4}) EXPECT_TRUE(std::regex_match(lines[i], dir_line)) << lines[i];
    // The month comes first: this file was given the date 2001, 7, 4.
    EXPECT_EQ(lines[5], "07/04/2001 08:09:10         10  NEW.TXT");
    EXPECT_EQ(lines[7], "03/05/1994 14:07:09      60000  README.TXT");
    Click(w, Id_Done);
  });
  Run();
}

// The year is shown in full on either side of 2000 (years since 1900 showed 2026 as 126).
TEST_F(DirDialog, TheDateColumnShowsTheYearInFull) {
  struct Case {
    const char* name;
    int year, month, day, hour, minute, second;
    const char* date;
  };
  const std::vector<Case> cases = {
      {"A1980.TXT", 1980, 1, 1, 0, 0, 0, "01/01/1980 00:00:00"},
      {"A1999.TXT", 1999, 12, 31, 23, 59, 59, "12/31/1999 23:59:59"},
      {"A2000.TXT", 2000, 1, 1, 0, 0, 0, "01/01/2000 00:00:00"},
      {"A2026.TXT", 2026, 12, 18, 14, 30, 5, "12/18/2026 14:30:05"},
      {"A2037.TXT", 2037, 12, 31, 23, 59, 59, "12/31/2037 23:59:59"},  // the clock's seconds end in 2038
  };
  Strings want = {".", ".."};
  for (const Case& c : cases) {
    dir.Write(std::string("years/") + c.name, "x");
    disc::Set_Time(dir / "years" / c.name, c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The length 1 fills a ten-column field with nine blanks before it, and one more space parts
    // it from the time. That makes the ten spaces here.
    want.push_back(std::string(c.date) + "          1  " + c.name);
  }
  ASSERT_GT(disc::Write_Session(writer, dir / "years", dir / "years.iso"), 0);
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    Strings lines = List_Lines(w, Id_List);
    ASSERT_EQ(lines.size(), want.size());
    // The times of these two rows depend on when the folders were made, so they are replaced
    // before the comparison. Only the files have times set by the test.
    lines[0] = ".";
    lines[1] = "..";
    EXPECT_EQ(lines, want);
    Click(w, Id_Done);
  });
  Run(20000, 2);
}

// All steps run in one open dialog, each starting from the listing the one before it left.
TEST_F(DirDialog, ExpandMovesIntoDirectoriesUpByDotDotAndIgnoresFiles) {
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    // The listing at the start serves as the expected result whenever a step returns to the root.
    const Strings root = Names(w);
    const Strings docs = {".", "..", "INNER.TXT", "[SUB]"};
    struct Step {
      const char* select;
      Strings after;
    };
    // The path goes into DOCS, into SUB and back up to DOCS, where a file and "." change nothing.
    // Then ".." leads to the root, where a second ".." stays at the root and a file is ignored
    // again.
    const std::vector<Step> steps = {
        {"[DOCS]", docs},  {"[SUB]", {".", "..", "DEEP.TXT"}}, {"..", docs}, {"INNER.TXT", docs},
        {".", docs},       {"..", root},                       {"..", root},  {"README.TXT", root},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.select);
      Select(w, s.select);
      Click(w, Id_Expand);
      EXPECT_EQ(Names(w), s.after);
    }
    Click(w, Id_Done);
  });
  Run();
}

// A directory of twenty thousand small files as session 2, in BIG of its root; the names it lists,
// in order, after "." and "..".
Strings Large_Session(const TempDir& dir, const DeviceInfo_C& writer, int files) {
  Strings names = {".", ".."};
  char name[16];
  for (int i = 0; i < files; ++i) {
    // Seven digits with leading zeros make the order by name the same as the order of creation.
    // The base name is 8 characters, which fits level 1, and all 12 with the final zero fit the
    // buffer of 16.
    std::snprintf(name, sizeof name, "F%07d.TXT", i);
    dir.Write(std::string("large/BIG/") + name, "x");
    names.push_back(name);
  }
  // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_GT(disc::Write_Session(writer, dir / "large", dir / "large.iso"), 0);
  return names;
}

// The whole directory is listed, in the order of its records, however long; a chunk at a time, with
// the window served in between.
TEST_F(DirDialog, ExpandListsALargeDirectoryWholeAndInOrder) {
  const Strings want = Large_Session(dir, writer, 20000);
  ModalDriver driver(20000);
  driver.Next([&](QWidget* w) {
    EXPECT_EQ(Names(w), (Strings{".", "..", "[BIG]"}));
    Select(w, "[BIG]");
    Click(w, Id_Expand);
    // The click returns only when the whole listing is in, though the event loop was served
    // meanwhile. The names can therefore be compared right away.
    EXPECT_FALSE(shown->Filling());
    EXPECT_EQ(Names(w), want);
    Select(w, "..");
    Click(w, Id_Expand);
    EXPECT_EQ(Names(w), (Strings{".", "..", "[BIG]"}));
    Click(w, Id_Done);
  });
  Run(60000, 2);
}

// Done, or closing the window, while a long listing is read stops the reading and ends the dialog;
// Expand meanwhile does nothing.
TEST_F(DirDialog, DoneOrClosingDuringALongListingEndsTheDialog) {
  // The session is cut once, and both ways of stopping use it in a new dialog.
  const Strings want = Large_Session(dir, writer, 20000);
  struct Way {
    const char* name;
    std::function<void(CDDirDlg_C*)> stop;
  };
  const std::vector<Way> ways = {
      {"Done button", [](CDDirDlg_C* d) { Click(d, Id_Done); }},
      {"close button", [](CDDirDlg_C* d) { d->close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FaultRule slow = FaultRule::Hold(Op::Read_10, 2);
    slow.count = 0;  // every read: the listing takes long enough to be stopped in the middle
    // If the step never ran, this value makes the check for a listing above 0 fail.
    int listed = -1;
    ModalDriver driver(20000);
    driver.Next([&](QWidget* w) {
      Select(w, "[BIG]");
      // Added only once the dialog is open, so the reads that list the root are not slowed.
      drive->Add_Fault(slow);
      // Armed before the click on Expand, because that click does not return until the filling has
      // ended. Waiting for a first row makes sure the stop comes after the listing has begun.
      disc::When(&parent, [&] { return shown && shown->Filling() && TListBox(shown, Id_List).Get_Count() > 0; },
                 [&] {
                   Click(shown, Id_Expand);  // ignored: the list is the fill's
                   EXPECT_TRUE(shown->Filling());
                   way.stop(shown);
                 });
      Click(w, Id_Expand);
      drive->Clear_Faults();
      // The dialog has ended, but Execute has not yet returned, so its controls can still be read.
      listed = TListBox(shown, Id_List).Get_Count();
      EXPECT_TRUE(shown->Ended());
    });
    Run(60000, 2);
    EXPECT_GT(listed, 0);
    // The full listing would be 20002 rows: the files, "." and "..".
    EXPECT_LT(listed, int(want.size())) << "the listing went on to the end";
  }
}

// A session whose descriptor or root cannot be read: the texts in one list, then the dialog closes
// by itself.
TEST_F(DirDialog, ASessionThatCannotBeReadShowsWhyAndCloses) {
  struct Case {
    uint8_t opcode;
    // Which matching command fails, counted from when the rule is added. With READ(10), the first
    // one is for the descriptor and the second for the root directory.
    uint32_t nth;
    Strings newest;  // the first lines of the list
  };
  const std::vector<Case> cases = {
      {Op::Read_Toc, 1, {"User Message", "   Unable to query device tracks report"}},
      {Op::Read_10, 1, {"User Message", "   Unable to read device in query"}},
      {Op::Read_10, 2,
       {"User Message", "   Failure getting the root directory information", "User Message",
        "   Unable to open cd dir in fill list box", "User Message", "   Failure reading device in add cd directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newest[1]);
    drive->Clear_Faults();
    drive->Add_Fault(FaultRule::Fail(c.opcode, c.nth, 3, 0x11));
    ModalDriver driver;
    // The first dialog to answer is the message list, not the directory dialog, since the failure
    // comes up while the latter is being set up.
    driver.Next([&](QWidget* w) {
      ASSERT_NE(As_Dialog(w), nullptr);
      EXPECT_EQ(As_Dialog(w)->Template_Name(), "STATUSDLG");
      const Strings lines = List_Lines(w, 101);
      // There must be more lines than the expected ones. This also keeps the iterator range below
      // inside the list.
      ASSERT_GT(lines.size(), c.newest.size()) << "the device layer's texts come with it";
      EXPECT_EQ(Strings(lines.begin(), lines.begin() + long(c.newest.size())), c.newest);
      Click(w, IDOK);
    });
    // No step presses Done. If the dialog did not close by itself, the timer would fail the test
    // after 5 seconds.
    Run(5000);
  }
}

TEST_F(DirDialog, AnExpandThatCannotReadShowsWhyAndKeepsTheDialog) {
  struct Case {
    uint32_t nth_read;  // the walk of the listed directory reads first, then the new listing
    Strings newest;
  };
  const std::vector<Case> cases = {
      {1, {"User Message", "   Unable to open cd dir in expand"}},
      {2, {"User Error", "   Unable to fill the list box", "User Message", "   Unable to open cd dir in fill list box"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newest[1]);
    ModalDriver driver;
    driver
        .Next([&](QWidget* w) {
          Select(w, "[DOCS]");
          // The rule is added after the dialog has read its first listing, so the count takes in
          // only the reads that Expand makes.
          drive->Add_Fault(FaultRule::Fail(Op::Read_10, c.nth_read, 3, 0x11));
          Click(w, Id_Expand);
          drive->Clear_Faults();
        })
        .Next([&](QWidget* w) {
          const Strings lines = List_Lines(w, 101);
          ASSERT_GT(lines.size(), c.newest.size());
          EXPECT_EQ(Strings(lines.begin(), lines.begin() + long(c.newest.size())), c.newest);
          Click(w, IDOK);
        })
        .Current([](QWidget* w) {
          // Reaching the directory dialog again after the messages shows that the failed Expand
          // did not end it.
          EXPECT_EQ(Window_Title(w), "CD Directory Listing");
          Click(w, Id_Done);
        });
    Run();
  }
}

TEST_F(DirDialog, ExpandOrCopyWithNothingSelectedIsAProgramErrorInABox) {
  ModalDriver driver;
  // In these boxes the body holds the kind of message and the title holds the message itself. Copy
  // gives the same text as Expand.
  auto expect_box = [](QWidget* box) {
    EXPECT_EQ(Box_Text(box), "Program Error");
    EXPECT_EQ(Window_Title(box), "Unable to find selection in expand session");
    Click(box, IDOK);
  };
  driver.Next([](QWidget* w) { Click(w, Id_Expand); })
      .Next(expect_box)
      .Current([](QWidget* w) { Click(w, Id_Copy); })
      .Next(expect_box)
      .Current([](QWidget* w) { Click(w, Id_Done); });
  Run();
}

TEST_F(DirDialog, CopyAsksForTheFolderAndCopiesAFileOrATreeByteForByte) {
  const fs::path out = dir / "out";
  fs::create_directories(out / "dot");
  ModalDriver driver;
  // This one step makes all four copies. Each click on Copy returns only after the folder question
  // and the result box have been answered by the steps queued below.
  driver.Next([&](QWidget* w) {
    Select(w, "README.TXT");
    Click(w, Id_Copy);  // the input dialog runs inside, then the copy
    EXPECT_EQ(Read_File(out / "README.TXT"), disc::Pattern(60000, 1));
    Select(w, "[DOCS]");
    Click(w, Id_Copy);
    // A folder is copied as a folder of its own name under the destination.
    EXPECT_EQ(disc::Contents(out / "DOCS"), disc::Contents(dir / "src/DOCS"));
    Select(w, "NOTES.");
    Click(w, Id_Copy);
    // The dot that ends the listed name is dropped from the name of the copy.
    EXPECT_EQ(Read_File(out / "NOTES"), "no extension");
    Select(w, "[DOCS]");
    Click(w, Id_Expand);
    Select(w, ".");
    Click(w, Id_Copy);
    // Copying "." puts the contents of the listed folder straight into the destination, with no
    // DOCS folder in between.
    EXPECT_EQ(disc::Contents(out / "dot"), disc::Contents(dir / "src/DOCS"));
    EXPECT_EQ(Names(w), (Strings{".", "..", "INNER.TXT", "[SUB]"})) << "the listing stays";
    Click(w, Id_Done);
  });
  driver.Next([&](QWidget* w) {
    EXPECT_EQ(Window_Title(w), "Input Needed");
    EXPECT_EQ(Control_Text(w, 105), "Directory to place file(s) into");
    EXPECT_EQ(TEdit(As_Dialog(w), 101).Get_Text_Limit(), 254);
    EXPECT_EQ(TEdit(As_Dialog(w), 101).Get_Text_Len(), 0) << "the field starts empty";
    Type_Text(w, 101, out.string());
    Click(w, 102);
  });
  // Each copy ends with what it copied, in a box over this dialog.
  auto outcome = [&](const std::string& text) {
    // The text is captured by value, as it is a parameter of a call that has returned by the time
    // the step runs.
    driver.Next([&, text](QWidget* box) {
      EXPECT_EQ(Box_Text(box), "User Message");
      EXPECT_EQ(Window_Title(box), text);
      EXPECT_EQ(box->parentWidget(), shown);
      Click(box, IDOK);
    });
  };
  outcome("Copied 1 file (60000 bytes) from CD to disk");
  Answer(driver, out.string());
  // INNER.TXT has 6 bytes and DEEP.TXT 30000, which makes 30006. Folders are not counted as files.
  outcome("Copied 2 files (30006 bytes) from CD to disk");
  // A destination that ends in a slash must give the same result as one without.
  Answer(driver, out.string() + "/");
  outcome("Copied 1 file (12 bytes) from CD to disk");
  Answer(driver, (out / "dot").string());
  outcome("Copied 2 files (30006 bytes) from CD to disk");
  Run();
}

TEST_F(DirDialog, CancellingTheFolderQuestionCopiesNothing) {
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
          Select(w, "README.TXT");
          Click(w, Id_Copy);
          EXPECT_TRUE(disc::Contents(dir / "out").empty());
          Click(w, Id_Done);
        })
      .Next([](QWidget* w) { Click(w, 103); });
  // The steps above have only been queued so far, so the folder exists by the time they run.
  fs::create_directories(dir / "out");
  Run();
}

// While a copy runs the Done button reads Cancel and Expand and Copy are off; pressing it, the Escape
// key or the window's close button stop the copy at its next chunk and the dialog stays.
TEST_F(DirDialog, ACopyIsCancelledByDoneEscapeOrClosingAndTheDialogStays) {
  struct Way {
    const char* name;
    std::function<void(CDDirDlg_C*)> cancel;
  };
  const std::vector<Way> ways = {
      {"Cancel button", [](CDDirDlg_C* d) { Click(d, Id_Done); }},
      {"Escape key", [](CDDirDlg_C* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close button", [](CDDirDlg_C* d) { d->close(); }},
  };
  const fs::path out = dir / "out";
  fs::create_directories(out);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A file left by the way tried before would meet the condition below before the new copy had
    // written anything.
    fs::remove_all(out / "BIG.BIN");
    FaultRule slow = FaultRule::Hold(Op::Read_10, 15);
    slow.count = 0;  // every read from now on
    // Shows that the cancel came while the copy was running; without it, a condition that never
    // held could go unnoticed.
    bool seen_running = false;
    ModalDriver driver(20000);
    driver.Next([&](QWidget* w) {
      Select(w, "BIG.BIN");
      drive->Add_Fault(slow);
      Click(w, Id_Copy);
      drive->Clear_Faults();
      EXPECT_TRUE(seen_running);
      EXPECT_FALSE(shown->Ended()) << "the dialog stays";
      EXPECT_EQ(Control_Text(w, Id_Done), "Done");
      EXPECT_TRUE(TButton(shown, Id_Expand).Is_Enabled());
      EXPECT_TRUE(TButton(shown, Id_Copy).Is_Enabled());
      const std::string part = Read_File(out / "BIG.BIN");
      // Part of the file has to be there, but not all of it, or the cancel did not fall in the
      // middle.
      EXPECT_GT(part.size(), 0u);
      EXPECT_LT(part.size(), size_t(3 << 20));
      // A cancel takes effect between chunks, so the file ends on a chunk boundary.
      EXPECT_EQ(part.size() % Copy_Chunk, 0u);
      EXPECT_EQ(part, disc::Pattern(3 << 20, 2).substr(0, part.size())) << "what was copied stays";
      Click(w, Id_Done);
    });
    driver.Next([&](QWidget* w) {
      Type_Text(w, 101, out.string());
      Click(w, 102);
      // The copy starts once the input dialog has closed and this step has returned, so the
      // condition is polled while the copy runs.
      disc::When(&parent, [&] { return shown && shown->Copying() && fs::exists(out / "BIG.BIN"); },
                 [&] {
                   seen_running = true;
                   EXPECT_EQ(Control_Text(shown, Id_Done), "Cancel");
                   EXPECT_FALSE(TButton(shown, Id_Expand).Is_Enabled());
                   EXPECT_FALSE(TButton(shown, Id_Copy).Is_Enabled());
                   way.cancel(shown);
                 });
    });
    // A cancelled copy leaves a single message, which is shown in a box and not in the message
    // list.
    driver.Next([](QWidget* box) {
      EXPECT_EQ(Box_Text(box), "User Message");
      EXPECT_EQ(Window_Title(box), "Failure in copying the files from CD to disk");
      Click(box, IDOK);
    });
    Run();
  }
}

// A read the drive would hold for an hour: Cancel ends the wait for it at once, and the copy.
TEST_F(DirDialog, CancelStopsACopyWaitingForAReadTheDriveHolds) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  bool pressed = false;
  std::chrono::steady_clock::time_point pressed_at;
  std::chrono::steady_clock::duration answer{};
  ModalDriver driver(20000);
  driver.Next([&](QWidget* w) {
    Select(w, "BIG.BIN");
    // The third read is held for 3600000 milliseconds, after two that pass as usual.
    drive->Add_Fault(FaultRule::Hold(Op::Read_10, 3600 * 1000, 3));
    Click(w, Id_Copy);
    // The time runs from the press to the end of the click on Copy, and so includes the closing of
    // the failure box.
    answer = std::chrono::steady_clock::now() - pressed_at;
    drive->Clear_Faults();
    Click(w, Id_Done);
  });
  driver.Next([&](QWidget* w) {
    Type_Text(w, 101, out.string());
    Click(w, 102);
    disc::When(&parent,
               // The third read is logged as the drive takes it, and then held.
               [&] { return shown && shown->Copying() && disc::Reads(*drive).size() >= 3; },
               [&] {
                 pressed = true;
                 pressed_at = std::chrono::steady_clock::now();
                 Click(shown, Id_Done);
               });
  });
  driver.Next([](QWidget* box) { Click(box, IDOK); });
  Run();
  // Without a press the start time would still be the clock's zero point, and the measured time
  // would mean nothing.
  ASSERT_TRUE(pressed);
  EXPECT_LT(answer, std::chrono::seconds(5)) << "the held read was not stopped";
  EXPECT_FALSE(Stop_Requested()) << "the next command to the drive is waited for again";
}

// A copy that fails shows its messages together, newest first, in the list dialog.
TEST_F(DirDialog, AFailedCopyShowsItsCauseAndTheFailureTogether) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // Filled up with x so that the whole path has 250 characters: 20 already there would leave 230
  // to add. That still fits the input field's 254, but with a slash and README.TXT it comes to
  // 261, which is too long.
  const std::string long_folder = (dir / "d").string() + std::string(250 - (dir / "d").string().size(), 'x');
  fs::create_directories(long_folder);
  struct Case {
    const char* select;
    std::string destination;
    // The lines that follow the two common to all cases.
    Strings cause;
  };
  const std::vector<Case> cases = {
      {"README.TXT", (out / "missing").string(), {"Unable to open the dest file", "   No such file or directory"}},
      {"[DOCS]", (out / "missing").string(), {"Unable to create dir in copy from CD", "   No such file or directory"}},
      {"README.TXT", long_folder, {"User Error", "   Path too long in copy from CD"}},
      {"[EVIL]", out.string(), {"User Message", "   A name on the CD leads outside the destination"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      Select(w, c.select);
      Click(w, Id_Copy);
      Click(w, Id_Done);
    });
    Answer(driver, c.destination);
    driver.Next([&](QWidget* w) {
      ASSERT_NE(As_Dialog(w), nullptr);
      EXPECT_EQ(As_Dialog(w)->Template_Name(), "STATUSDLG");
      // The general failure is reported last and so stands first, with its cause below it.
      Strings want = {"User Message", "   Failure in copying the files from CD to disk"};
      want.insert(want.end(), c.cause.begin(), c.cause.end());
      EXPECT_EQ(List_Lines(w, 101), want);
      Click(w, IDOK);
    });
    Run();
    EXPECT_TRUE(disc::Contents(out).empty());
    EXPECT_TRUE(disc::Contents(long_folder).empty());
    // From out/EVIL the patched name would lead into out, which the check for an empty folder
    // covers. From out itself it would lead here, beside it.
    EXPECT_FALSE(fs::exists(dir / "AAAAA.TXT"));
  }
}

// A session genisoimage -R -J wrote: each row shows the long name, a directory's in brackets, with
// the level 1 name beside it and the Rock Ridge time; Copy gives what it makes the long names,
// permission bits and times.
TEST_F(DirDialog, ARockRidgeSessionShowsAndCopiesItsLongNames) {
  // Adds a second session made with long names, so this test runs the dialog on session 2.
  ASSERT_TRUE(long_names::Make_Source(dir / "long"));
  const int32_t start = First_Writable_Address(writer);
  ASSERT_GT(start, 0);
  ASSERT_TRUE(long_names::Make_Image(dir / "long", dir / "long.iso", start));
  ASSERT_EQ(disc::Cut(writer, dir / "long.iso"), 0);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // Kept outside the step so that the dates can be checked after the dialog has closed.
  Strings lines;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    lines = List_Lines(w, Id_List);
    EXPECT_EQ(Names(w), (Strings{".", "..", "[docs]  (DOCS)", "My Long Notes File.text  (MY_LONG_.TEX)",
                                 "xx_escape.txt  (XX_ESCAP.TXT)"}));
    Select(w, "[docs]  (DOCS)");
    Click(w, Id_Expand);
    // In the level 1 names each byte that is not allowed becomes an underscore. Ü and ï take two
    // bytes each in UTF-8, so the first eight characters become __N__COD. The order follows these
    // names, in which S comes before the underscore.
    EXPECT_EQ(Names(w), (Strings{".", "..", "[sub dir]  (SUB_DIR)", "Ünïcode naïve.md  (__N__COD.MD)"}));
    Select(w, "..");
    Click(w, Id_Expand);
    Select(w, "[docs]  (DOCS)");
    Click(w, Id_Copy);
    Click(w, Id_Done);
  });
  Answer(driver, out.string());
  driver.Next([&](QWidget* box) {
    EXPECT_EQ(Window_Title(box), "Copied 2 files (75000 bytes) from CD to disk");
    Click(box, IDOK);
  });
  Run(20000, 2);
  ASSERT_EQ(lines.size(), 5u);
  // The listing shows local time, so the expected text is made from the stored seconds in the same
  // zone and does not depend on the machine's setting.
  const std::tm t = iso9660::To_Local(981173106);
  char date[32];
  std::strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &t);
  EXPECT_EQ(lines[3], std::string(date) + "         11  My Long Notes File.text  (MY_LONG_.TEX)");
  for (const long_names::SourceFile& f : long_names::Files()) {
    // Only the docs folder was copied. An rfind that starts at position 0 is a test for a prefix.
    if (f.path.rfind("docs", 0) != 0) continue;
    SCOPED_TRACE(f.path);
    struct stat st;
    ASSERT_EQ(stat((out / f.path).c_str(), &st), 0);
    // The mask drops the file type from the mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_EQ(int64_t(st.st_mtime), f.mtime);
    // A path that ends in a slash is a folder, for which only the mode and the time are compared.
    if (f.path.back() != '/') {
      EXPECT_EQ(Read_File(out / f.path), f.bytes);
    }
  }
}

}  // namespace

// The item dialog: one path item's source and CD path, checked on Ok and written only then.
#include "dialogs/item_dlg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QLineEdit>
#include <QPushButton>

#include "common/temp_dir.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "dialogs/source_chooser.h"
#include "platform/dialogkit/controls.h"

using Strings = std::vector<std::string>;

namespace {

// An item whose bytes behind the texts are not zero, to see what Ok leaves of them.
PathItem_T Marked_Item(const char* source, const char* cd) {
  // The fill has to come before the two copies. Each name then reads as its text, a terminator and
  // z's up to the end of the array, so a write beyond the terminator can be seen.
  PathItem_T item;
  std::memset(&item, 'z', sizeof item);
  std::strcpy(item.Source_Name, source);
  std::strcpy(item.CD_Name, cd);
  return item;
}

// Types both texts and presses Ok; what was shown, then Cancel. The dialog's result.
int Refused(PathItem_T& item, const std::string& source, const std::string& cd, Dismisser::Shown& shown) {
  // Three steps: fill in and press Ok, record and close whatever display comes up, then check that
  // the item dialog is still there and cancel it. The result is therefore 0 when the refusal
  // worked as expected.
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        Type_Text(w, 104, source);
        Type_Text(w, 105, cd);
        Click(w, 106);
      })
      .Next([&](QWidget* w) {
        // As_Dialog gives null for a plain message box. One message arrives in such a box, several
        // in a dialog with a list, and the flag in shown records which of the two it was.
        if (As_Dialog(w)) {
          shown = {false, List_Lines(w, 101)};
        } else {
          shown = {true, {Box_Text(w), Window_Title(w)}};
        }
        Click(w, IDOK);
      })
      .Current([&](QWidget* w) {
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "ITEMDLG") << "the dialog stays open";
        std::string kept;
        TEdit(As_Dialog(w), 104).Get_Text(kept);
        EXPECT_EQ(kept, source) << "the texts stay as typed";
        Click(w, 107);
      });
  // Execute runs the steps above before it returns; they hold references to shown and the two
  // texts, which the caller keeps alive until then.
  CDItemDlg_C dialog(nullptr, item);
  return dialog.Execute();
}

// In the chooser, as a user does: into the folder that holds path, a click on its row, "Choose".
// (A failure closes the chooser, so the test goes on.)
void Choose_In(QWidget* w, const std::string& path) {
  auto* chooser = qobject_cast<QFileDialog*>(w);
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_NE(chooser, nullptr) << "the chooser opened";
  EXPECT_EQ(chooser->windowTitle().toStdString(), "Choose a Source File or Folder");
  const QFileInfo target(QString::fromStdString(path));
  chooser->setDirectory(target.absolutePath());
  // The list, its model and the button box are looked up as child widgets, which works only while
  // the chooser is the toolkit's own and not the desktop's native one.
  auto* list = chooser->findChild<QListView*>("listView");
  auto* model = chooser->findChild<QFileSystemModel*>();
  auto* buttons = chooser->findChild<QDialogButtonBox*>();
  QPushButton* choose = nullptr;
  if (buttons)
    for (QAbstractButton* b : buttons->buttons())
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) choose = qobject_cast<QPushButton*>(b);
  // EXPECT rather than ASSERT, with each use guarded below: an early return would skip the last
  // line and leave the chooser open.
  EXPECT_TRUE(list && model && choose) << "the chooser has its list and its Choose button";
  if (list && model) {
    const QModelIndex row = model->index(target.absoluteFilePath());
    EXPECT_TRUE(row.isValid()) << path;
    // The row is selected, not activated. Activating a folder would open it in the chooser, while
    // selecting it lets Choose return the folder itself.
    list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  if (choose) {
    EXPECT_EQ(choose->text().toStdString(), "&Choose");
    EXPECT_TRUE(choose->isEnabled()) << path;
    if (choose->isEnabled()) choose->click();
  }
  // Still visible means that the choice was not taken. Rejecting ends the chooser's modal loop,
  // without which the test would wait here for good.
  if (chooser->isVisible()) chooser->reject();
}

// A new fixture is built for each test, so files written by one are not seen by another. Members
// are destroyed in reverse order: the directory goes first, then the display.
class ItemDialog : public ::testing::Test {
protected:
  QtDisplay display;
  TempDir dir;
};

}  // namespace

// Ids used throughout these tests: 104 is the source text, 105 the CD path, 106 Ok, 107 Cancel and
// 108 the button that opens the chooser.
TEST_F(ItemDialog, SizeAndPlacesFollowTheTemplate) {
  PathItem_T item = {};
  CDItemDlg_C dialog(nullptr, item);
  ASSERT_EQ(dialog.Build(), 0);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "File / Directory Item");
  Expect_Layout(dialog, 216, 121,
                {{104, 24, 24, 180, 12}, {105, 24, 60, 180, 12}, {106, 36, 96, 50, 14}, {107, 126, 96, 50, 14},
                 {108, 154, 8, 50, 13}});
}

TEST_F(ItemDialog, OkStoresBothTextsAndShowsTheItemItWasGiven) {
  const std::string source = dir.Write("docs/readme.txt", "x").string();
  PathItem_T item = Marked_Item("/old/source", "\\OLD");
  std::string shown_source, shown_cd;
  ModalDriver driver;
  // The old texts have to be read first, since typing replaces what a field holds.
  driver.Next([&](QWidget* w) {
    TEdit(As_Dialog(w), 104).Get_Text(shown_source);
    TEdit(As_Dialog(w), 105).Get_Text(shown_cd);
    Type_Text(w, 104, source);
    Type_Text(w, 105, "\\DOCS\\README.TXT");
    Click(w, 106);
  });
  CDItemDlg_C dialog(nullptr, item);
  EXPECT_EQ(dialog.Execute(), 1);
  EXPECT_EQ(shown_source, "/old/source");
  EXPECT_EQ(shown_cd, "\\OLD");
  EXPECT_EQ(std::string(item.Source_Name), source);
  EXPECT_STREQ(item.CD_Name, "\\DOCS\\README.TXT");
  // Only the texts and their terminators were written.
  EXPECT_EQ(item.Source_Name[source.size() + 1], 'z');
  // The path is 16 characters, so its terminator sits at index 16, and the last byte, index 255,
  // must still be the fill. A copy that pads the whole array with zeros would fail here.
  EXPECT_EQ(item.CD_Name[255], 'z');
}

// One press checks both fields instead of stopping at the first problem. Where both are bad the
// message about the CD path comes before the one about the source, as the expected lines show.
TEST_F(ItemDialog, EveryRefusalOfOnePressIsShownTogetherAndTheItemIsUnchanged) {
  // An acceptable source, so that the case with the drive name is refused for its CD path alone.
  const std::string file = dir.Write("a.txt", "a").string();
  const std::string fifo = (dir / "pipe").string();
  // A pipe exists but is neither a file nor a directory. Opening one to read can block until a
  // writer appears, so it has to be judged by its type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = (dir / "missing").string();
  struct Case {
    std::string source, cd;
    // True for a single message, shown in a box; false for two or more, shown as a list in which
    // each heading is followed by its indented text.
    bool box;
    Strings lines;
  };
  const Case cases[] = {
      {missing, "",  false,
       {"User Error", "   Must specify a destination", "Invalid Source Specified", "   No such file or directory"}},
      {"/dev/null", "\\NULL", true, {"User Error", "File is not valid for archiving"}},
      {fifo, "\\PIPE", true, {"User Error", "File is not valid for archiving"}},
      {file, "C:\\A.TXT", true, {"User Error", "Do not specify a drive name for destination"}},
      {missing, "D:X", false,
       {"User Error", "   Do not specify a drive name for destination", "Invalid Source Specified",
        "   No such file or directory"}},
      {"/dev/null", "", false,
       {"User Error", "   Must specify a destination", "User Error", "   File is not valid for archiving"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.cd);
    PathItem_T item = Marked_Item("/kept", "\\KEPT");
    const PathItem_T before = item;
    Dismisser::Shown shown;
    EXPECT_EQ(Refused(item, c.source, c.cd, shown), 0);
    EXPECT_EQ(shown.box, c.box);
    EXPECT_EQ(shown.lines, c.lines);
    // Compares the fill behind the texts too, so even storing the same names again with other
    // bytes after them would be noticed.
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
  }
}

// A drive name is a letter with the colon right behind it, as in "D:X" of the test above. In
// "\A:B" the colon is the third character, so the name passes, and a leading backslash is not
// required.
TEST_F(ItemDialog, DirectoriesAndCdNamesWithoutADriveArePassed) {
  // Write returns the file's path; going up twice, past f.txt and sub, gives the folder tree.
  const std::string folder = dir.Write("tree/sub/f.txt", "f").parent_path().parent_path().string();
  for (const char* cd : {"\\TREE", "TREE", "\\A:B", "DATA\\SUB"}) {
    SCOPED_TRACE(cd);
    PathItem_T item = {};
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      Type_Text(w, 104, folder);
      Type_Text(w, 105, cd);
      Click(w, 106);
    });
    CDItemDlg_C dialog(nullptr, item);
    EXPECT_EQ(dialog.Execute(), 1);
    EXPECT_EQ(std::string(item.Source_Name), folder);
    EXPECT_STREQ(item.CD_Name, cd);
  }
}

TEST_F(ItemDialog, NamesOf255CharactersAreStoredWholeAndTypingStopsThere) {
  // A real source path of exactly 255 characters.
  std::filesystem::path p = dir.path();
  while (p.string().size() < 255 - 101) p /= std::string(100, 'd');
  // Each round of the loop adds 101 characters, a slash and 100 letters, until at least 154 are
  // reached. From 20 characters: 121, then 222, then a slash and 32 letters make 222 + 1 + 32 =
  // 255. No single part added here is longer than 100, well within what file systems allow for one
  // name.
  p /= std::string(255 - p.string().size() - 1, 'f');
  ASSERT_EQ(p.string().size(), 255u);
  std::filesystem::create_directories(p.parent_path());
  dir.Write(std::filesystem::relative(p, dir.path()).string(), "long");
  // One backslash and 254 letters, 255 characters in all; with the terminator they fill the 256
  // bytes of the name.
  const std::string cd = "\\" + std::string(254, 'C');

  PathItem_T item = {};
  int source_len = 0, cd_len = 0;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    // Types 260 characters for the source and 300 for the CD path. Only the first 255 of the
    // source name an existing file, so Ok can succeed only if the excess was stopped.
    Type_Text(w, 104, p.string() + "EXTRA");
    Type_Text(w, 105, cd + std::string(45, 'X'));
    source_len = TEdit(As_Dialog(w), 104).Get_Text_Len();
    cd_len = TEdit(As_Dialog(w), 105).Get_Text_Len();
    Click(w, 106);
  });
  CDItemDlg_C dialog(nullptr, item);
  EXPECT_EQ(dialog.Execute(), 1);
  EXPECT_EQ(source_len, 255);
  EXPECT_EQ(cd_len, 255);
  EXPECT_EQ(std::string(item.Source_Name), p.string());
  EXPECT_EQ(std::string(item.CD_Name), cd);
}

// The typed texts would pass Ok's checks, so an unchanged item is owed to the cancel alone. Escape
// is sent as the IDCANCEL command and must end the same way as the button.
TEST_F(ItemDialog, CancelAndEscapeLeaveTheItemAsItWas) {
  const std::string file = dir.Write("a.txt", "a").string();
  for (bool escape : {false, true}) {
    PathItem_T item = Marked_Item("/kept", "\\KEPT");
    const PathItem_T before = item;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      Type_Text(w, 104, file);
      Type_Text(w, 105, "\\A.TXT");
      if (escape)
        As_Dialog(w)->Dispatch(IDCANCEL);
      else
        Click(w, 107);
    });
    CDItemDlg_C dialog(nullptr, item);
    EXPECT_EQ(dialog.Execute(), 0);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
  }
}

// The proposed name is in capitals, with at most eight characters before the dot and other
// characters turned into underscores. "report.final.txt" splits at its last dot: REPORT_FINAL is
// cut to REPORT_F and TXT is kept. "My Documents" has no extension and becomes MY_DOCUM.
TEST_F(ItemDialog, BrowseTakesAFileOrAFolderAndProposesItsCdName) {
  const std::string file = dir.Write("My Documents/report.final.txt", "r").string();
  const std::string folder = (dir / "My Documents").string();
  struct Case {
    const char* what;
    std::string chosen;
    std::string typed_cd;  // typed before browsing
    std::string source, cd;  // the texts after the choice
  } cases[] = {
      {"a file", file, "", file, "\\REPORT_F.TXT"},
      {"a folder, chosen as itself where the toolkit's chooser would open it", folder, "", folder, "\\MY_DOCUM"},
      {"a CD name the user typed stays", file, "\\MINE.TXT", file, "\\MINE.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathItem_T item = {};
    std::string source, cd;
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
          // Has to come before the browse button: a CD path that is already filled in by hand is
          // what keeps the proposal out.
          if (!c.typed_cd.empty()) Type_Text(w, 105, c.typed_cd);
          Click(w, 108);
        })
        .Next([&](QWidget* w) { Choose_In(w, c.chosen); })
        .Current([&](QWidget* w) {
          TEdit(As_Dialog(w), 104).Get_Text(source);
          TEdit(As_Dialog(w), 105).Get_Text(cd);
          Click(w, 106);
        });
    CDItemDlg_C dialog(nullptr, item);
    EXPECT_EQ(dialog.Execute(), 1);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(cd, c.cd);
    EXPECT_EQ(std::string(item.Source_Name), c.source) << "Ok stores what browsing filled in";
    EXPECT_EQ(std::string(item.CD_Name), c.cd);
  }
}

// A proposal that the user has not touched does not count as typed text, so the second choice
// replaces it along with the source. Cancelling the third chooser leaves both, which is why the
// last two texts read are equal.
TEST_F(ItemDialog, ASecondChoiceReplacesTheProposalAndACancelledChoiceChangesNothing) {
  const std::string a = dir.Write("alpha.txt", "a").string();
  const std::string b = dir.Write("beta/gamma.bin", "b").string();
  PathItem_T item = {};
  std::vector<std::string> texts;
  const auto read = [&](QWidget* w) {
    std::string s, cd;
    TEdit(As_Dialog(w), 104).Get_Text(s);
    TEdit(As_Dialog(w), 105).Get_Text(cd);
    texts.push_back(s + " " + cd);
  };
  ModalDriver driver;
  driver.Next([&](QWidget* w) { Click(w, 108); })
      .Next([&](QWidget* w) { Choose_In(w, a); })
      .Current([&](QWidget* w) {
        read(w);
        Click(w, 108);
      })
      .Next([&](QWidget* w) {
        // The chooser opens where the source is, with it selected.
        auto* chooser = qobject_cast<QFileDialog*>(w);
        // Inside this step a failed ASSERT leaves only the lambda, and the script goes on.
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->directory().absolutePath().toStdString(), dir.str());
        ASSERT_FALSE(chooser->selectedFiles().isEmpty());
        EXPECT_EQ(chooser->selectedFiles()[0].toStdString(), a);
        Choose_In(w, b);
      })
      .Current([&](QWidget* w) {
        read(w);
        Click(w, 108);
      })
      .Next([&](QWidget* w) { static_cast<QDialog*>(w)->reject(); })
      .Current([&](QWidget* w) {
        read(w);
        Click(w, 107);
      });
  CDItemDlg_C dialog(nullptr, item);
  // The browsing filled the fields only; the script ends with Cancel, so the dialog reports 0.
  EXPECT_EQ(dialog.Execute(), 0);
  EXPECT_EQ(texts, (Strings{a + " \\ALPHA.TXT", b + " \\GAMMA.BIN", b + " \\GAMMA.BIN"}));
}

TEST_F(ItemDialog, AProposedSourceOpensTheDialogFilledIn) {
  const std::string folder = (dir / "photos 2026").string();
  std::filesystem::create_directories(folder);
  PathItem_T item = Marked_Item("/old", "\\OLD");
  std::string source, cd;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    TEdit(As_Dialog(w), 104).Get_Text(source);
    TEdit(As_Dialog(w), 105).Get_Text(cd);
    Click(w, 106);
  });
  CDItemDlg_C dialog(nullptr, item);
  // Called before Execute, the proposal takes the place of the item's own texts in the fields:
  // neither /old nor \OLD is shown.
  dialog.Propose_Source(folder);
  EXPECT_EQ(dialog.Execute(), 1);
  EXPECT_EQ(source, folder);
  EXPECT_EQ(cd, "\\PHOTOS_2");
  EXPECT_EQ(Proposed_CD_Name("/"), "\\") << "the root folder is the CD's root";
  // The path does not exist, so the name is worked out from the text alone. The last dot splits
  // off GZ, and "archive.tar" becomes ARCHIVE_TAR, cut to ARCHIVE_.
  EXPECT_EQ(Proposed_CD_Name("/no/such/archive.tar.gz"), "\\ARCHIVE_.GZ");
  EXPECT_EQ(Proposed_CD_Name(folder + "/"), "\\PHOTOS_2") << "a folder named with its slash";
}

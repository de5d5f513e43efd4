// The volume descriptor dialogs: typing the four identifiers, and showing the last session's
// primary volume descriptor.
#include "dialogs/vol_desc_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "platform/dialogkit/controls.h"

using Strings = std::vector<std::string>;

namespace {

// Each field gets a different text, so a dialog that showed or stored one identifier in another's
// place would fail the comparisons.
CDSetup_T Setup_With_Identifiers() {
  CDSetup_T setup = {};
  std::strcpy(setup.System_Id, "System Identifier Field");
  std::strcpy(setup.Volume_Id, "Volume Identifier Field");
  std::strcpy(setup.Publisher_Id, "Publisher Identifier Field");
  std::strcpy(setup.Preparer_Id, "Data Preparer Id Field");
  return setup;
}

// The texts come back in the order of ids, not in screen order, so an expected list must follow
// the order the caller passed.
Strings Statics(QWidget* w, std::initializer_list<int> ids) {
  Strings out;
  for (int id : ids) out.push_back(Control_Text(w, id));
  return out;
}

// googletest makes a new fixture object for each test, so display exists before the body creates a
// dialog and outlives the dialogs local to that body.
class VolDesc : public ::testing::Test {
protected:
  QtDisplay display;
};

}  // namespace

TEST_F(VolDesc, SizesAndPlacesFollowTheTemplates) {
  CDSetup_T setup = Setup_With_Identifiers();
  CDSetVolDescDlg_C set(nullptr, setup);
  ASSERT_EQ(set.Build(), 0);
  EXPECT_EQ(set.windowTitle().toStdString(), "Set Primary Volume Descriptor");
  Expect_Layout(set, 264, 126,
                {{101, 90, 12, 162, 12}, {102, 90, 30, 162, 12}, {103, 90, 48, 162, 12}, {104, 90, 66, 162, 12},
                 {106, 48, 102, 50, 14}, {107, 162, 102, 50, 14}});
  CDInfo_C info;
  PriVolDescDlg_C show(nullptr, info);
  ASSERT_EQ(show.Build(), 0);
  EXPECT_EQ(show.windowTitle().toStdString(), "Primary Volume Descriptor");
  // From top to bottom the ids run 112, 114, 115, 111, 110, 113, 125, not in numeric order; the
  // test of the shown values reads them in this same order.
  Expect_Layout(show, 259, 145,
                {{112, 114, 12, 132, 8}, {114, 114, 24, 132, 8}, {115, 114, 36, 132, 8}, {111, 114, 48, 132, 8},
                 {110, 114, 60, 132, 8}, {113, 114, 72, 132, 8}, {125, 114, 84, 132, 8}, {101, 104, 120, 50, 14}});
}

TEST_F(VolDesc, OkStoresWhatWasTypedWithinTheFieldLimits) {
  CDSetup_T setup = Setup_With_Identifiers();
  Strings shown;
  int limits[4] = {};
  ModalDriver driver;
  // The step is queued before Execute, which does not return until the dialog closes; what it
  // captures by reference is checked only after that.
  driver.Next([&](QWidget* w) {
    for (int id : {101, 102, 103, 104}) {
      shown.push_back(Control_Text(w, id));
      // Ids 101 to 104 map to slots 0 to 3, so another edit id would need a larger array or
      // another mapping.
      limits[id - 101] = TEdit(As_Dialog(w), id).Get_Text_Limit();
    }
    Type_Text(w, 101, "my system");
    Type_Text(w, 102, std::string(40, 'i'));  // a 40-character volume identifier stops at 31
    // 127 bytes is exactly the limit of this field, so the whole text has to be stored.
    Set_Text(w, 103, std::string(127, 'P'));
    Set_Text(w, 104, "lower case, kept as typed!");
    Click(w, 106);
  });
  CDSetVolDescDlg_C dialog(nullptr, setup);
  EXPECT_EQ(dialog.Execute(), 1);
  EXPECT_EQ(shown, (Strings{"System Identifier Field", "Volume Identifier Field", "Publisher Identifier Field",
                            "Data Preparer Id Field"}));
  EXPECT_EQ(std::vector<int>(limits, limits + 4), (std::vector<int>{31, 31, 127, 127}));
  EXPECT_STREQ(setup.System_Id, "my system");
  EXPECT_EQ(std::string(setup.Volume_Id), std::string(31, 'i'));
  EXPECT_EQ(std::string(setup.Publisher_Id), std::string(127, 'P'));
  EXPECT_STREQ(setup.Preparer_Id, "lower case, kept as typed!");
}

// The limits count bytes of UTF-8: typing stops where the next letter would not fit, and a longer
// text the program put there is refused at Ok rather than cut.
TEST_F(VolDesc, LimitsCountBytesAndALongerTextIsRefused) {
  CDSetup_T setup = Setup_With_Identifiers();
  std::string twenty_e_acute;
  for (int i = 0; i < 20; ++i) twenty_e_acute += "\xC3\xA9";
  std::string typed, box;
  bool stayed = false;
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        // Twenty letters of two bytes make 40 bytes. After 15 letters 30 bytes are used, and the
        // one byte left of 31 cannot hold another letter.
        Type_Text(w, 102, twenty_e_acute);
        TEdit(As_Dialog(w), 102).Get_Text(typed);
        // One byte over the limit of 127, put in by the program because typing would have stopped
        // earlier.
        Set_Text(w, 103, std::string(128, 'P'));
        Click(w, 106);
      })
      .Next([&](QWidget* w) {
        box = Box_Text(w) + "|" + Window_Title(w);
        Click(w, IDOK);
      })
      .Current([&](QWidget* w) {
        // As_Dialog is tested first, so a window that is no dialog makes stayed false instead of
        // being dereferenced.
        stayed = As_Dialog(w) && As_Dialog(w)->Template_Name() == "SETVOLDESC";
        // The refused Ok left the dialog open, so Cancel is what lets Execute return, with 0.
        Click(w, 107);
      });
  CDSetVolDescDlg_C dialog(nullptr, setup);
  EXPECT_EQ(dialog.Execute(), 0);
  EXPECT_EQ(typed, twenty_e_acute.substr(0, 30));  // 15 letters of two bytes in a 31-byte field
  EXPECT_EQ(box, "User Error|Publisher Id is longer than 127 bytes");
  EXPECT_TRUE(stayed);
  // Nothing was stored, not even the field that fitted.
  EXPECT_STREQ(setup.Volume_Id, "Volume Identifier Field");
  EXPECT_STREQ(setup.Publisher_Id, "Publisher Identifier Field");
}

TEST_F(VolDesc, EmptiedEditsStoreEmptyTextsAndCancelStoresNothing) {
  CDSetup_T setup = Setup_With_Identifiers();
  {
    // Each run has its own scope, so the driver and dialog of the cancelled run are gone before
    // the next pair is made on the same setup.
    ModalDriver driver;
    driver.Next([](QWidget* w) {
      Type_Text(w, 101, "changed");
      Click(w, 107);
    });
    CDSetVolDescDlg_C dialog(nullptr, setup);
    EXPECT_EQ(dialog.Execute(), 0);
    EXPECT_STREQ(setup.System_Id, "System Identifier Field");
  }
  {
    ModalDriver driver;
    driver.Next([](QWidget* w) {
      for (int id : {101, 102, 103, 104}) Set_Text(w, id, "");
      Click(w, 106);
    });
    CDSetVolDescDlg_C dialog(nullptr, setup);
    EXPECT_EQ(dialog.Execute(), 1);
    for (const char* field : {setup.System_Id, setup.Volume_Id, setup.Publisher_Id, setup.Preparer_Id})
      EXPECT_STREQ(field, "");
  }
}

TEST_F(VolDesc, TheDescriptorIsShownAsTheDiscQueryKeptIt) {
  CDInfo_C info;
  std::strcpy(info.System_Id, "LINUX                           ");
  std::strcpy(info.Volume_Id, "BACKUP_1995");
  // Counted in blocks but shown in bytes: 332800 * 2048 = 681574400.
  info.Volume_Space = 332800;
  std::strcpy(info.Publisher_Id, "TARNWELL");
  std::strcpy(info.Preparer_Id, "");
  info.Created.Time = 787659357;
  std::strcpy(info.Bar_Code, "012345678905");
  const std::time_t t = 787659357;
  char when[32];
  // The expected text is made with localtime, so it follows the time zone of the machine running
  // the test. %e pads a one-digit day with a space, which keeps the width constant.
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", std::localtime(&t));

  Strings shown;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    shown = Statics(w, {112, 114, 115, 111, 110, 113, 125});
    Click(w, 101);
  });
  PriVolDescDlg_C dialog(nullptr, info);
  // Closing this dialog with its button 101 returns 2, unlike the 1 and 0 of the dialog that edits
  // the identifiers.
  EXPECT_EQ(dialog.Execute(), 2);
  EXPECT_EQ(shown, (Strings{"LINUX                           ", "BACKUP_1995", "681574400", "TARNWELL", "", when,
                            "012345678905"}));
  // 3+1+3+1+2+1+8+1+4 = 24 characters, without the newline that ctime would add.
  EXPECT_EQ(std::string(when).size(), 24u);
}

TEST_F(VolDesc, AFreshDiscInformationShowsItsEmptyStateAndNoBarCode) {
  CDInfo_C info;
  Strings shown;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    // 115 is the size, where zero blocks must read "0" rather than blank; 125 is the bar code,
    // which stays empty.
    shown = Statics(w, {115, 125});
    Click(w, 101);
  });
  PriVolDescDlg_C dialog(nullptr, info);
  dialog.Execute();
  EXPECT_EQ(shown, (Strings{"0", ""}));
}

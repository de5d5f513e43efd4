// The program's dialog templates as built into its resources, against their control tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/recording.h"
#include "platform/dialogkit/dialog_template.h"
#include "platform/dialogkit/rc_styles.h"

using namespace rc;

namespace {

// One row of a control table. Styles are left out and checked separately through By_Id, where a
// test cares about particular bits.
struct Expected {
  ControlKind kind;
  int id;
  const char* text;
  int x, y, w, h;
};

// A failed load is recorded but does not stop the test. The template is returned in whatever state
// the load left it, so later comparisons may fail too; the name in the message points to the first
// cause.
DialogTemplate Load(const char* name) {
  DialogTemplate t;
  EXPECT_EQ(Load_Template(name, t), 0) << name;
  return t;
}

// Compares position by position, so the order of controls in the script is part of what is
// checked, not just their presence. That order matters: in a dialog it decides the tab sequence
// and where radio groups begin and end.
void Expect_Controls(const DialogTemplate& t, const std::vector<Expected>& want) {
  // Guards the indexing below. A fatal failure leaves only this helper, and the calling test
  // carries on with its next statement.
  ASSERT_EQ(t.Controls.size(), want.size()) << t.Name;
  for (size_t i = 0; i < want.size(); ++i) {
    const ControlTemplate& c = t.Controls[i];
    const Expected& e = want[i];
    // The index is needed beside the id because many labels and lines share the id -1.
    SCOPED_TRACE(t.Name + " control " + std::to_string(i) + " id " + std::to_string(e.id));
    EXPECT_EQ(c.Kind, e.kind);
    EXPECT_EQ(c.Id, e.id);
    EXPECT_EQ(c.Text, e.text);
    EXPECT_EQ(c.X, e.x);
    EXPECT_EQ(c.Y, e.y);
    EXPECT_EQ(c.Width, e.w);
    EXPECT_EQ(c.Height, e.h);
  }
}

// Returns the first control with the id, so it is meant for ids that are unique in the dialog and
// not for -1. The reference points into the template passed in. With a temporary, as in
// By_Id(Load(...), id).Style, it is valid only until the end of that full expression, so callers
// copy the style out at once.
const ControlTemplate& By_Id(const DialogTemplate& t, int id) {
  for (const ControlTemplate& c : t.Controls)
    if (c.Id == id) return c;
  ADD_FAILURE() << "no control " << id << " in " << t.Name;
  // Static, so the reference returned after a failed search stays valid. Its default values then
  // go through the caller's checks.
  static const ControlTemplate none;
  return none;
}

// True only when all the given bits are set. A false result means that at least one is missing,
// not that none is set, so tests that want none of several bits use a plain & with EXPECT_FALSE
// instead. Some names, such as WS_CAPTION, cover more than one bit, and for them a plain & would
// also be non-zero on a partial match.
bool Has(uint32_t style, uint32_t bits) { return (style & bits) == bits; }

using K = ControlKind;

}  // namespace

TEST(Templates, EveryTemplateLoadsWithItsCaptionFontAndSize) {
  struct Case {
    const char* name;
    const char* caption;
    const char* face;
    int size, x, y, w, h;
  };
  // The x and y here are the dialog's own place and may be negative, as in DISPPRIVOL and CDDIR.
  // The controls inside may not be.
  const Case cases[] = {
      {"CDMAINWIN", "", "MS Sans Serif", 8, 0, 0, 354, 251},
      {"STATUSDLG", "Status Dialog", "MS Sans Serif", 8, 20, 20, 250, 142},
      {"CDSETUP", "STARLOOM Setup", "MS Sans Serif", 8, 8, 19, 288, 232},
      {"SETVOLDESC", "Set Primary Volume Descriptor", "MS Sans Serif", 8, 6, 15, 264, 126},
      {"DISPPRIVOL", "Primary Volume Descriptor", "MS Sans Serif", 8, -118, -10, 259, 145},
      {"ITEMDLG", "File / Directory Item", "MS Sans Serif", 8, 28, 68, 216, 121},
      {"CDSESSIONS", "CD Track Detail", "Courier", 10, 14, 23, 198, 207},
      {"CDDIR", "CD Directory Listing", "Courier", 10, -47, -87, 246, 215},
      {"CDUTILS", "CD Utilities", "MS Sans Serif", 8, 62, 30, 216, 156},
      {"MYINPUTDIALOG", "Input Needed", "MS Sans Serif", 8, 40, 40, 220, 74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DialogTemplate t = Load(c.name);
    // The name comes from the loaded script, so this also shows that the lookup found the dialog
    // asked for and not a neighbour.
    EXPECT_EQ(t.Name, c.name);
    EXPECT_EQ(t.Caption, c.caption);
    EXPECT_EQ(t.Class_Name, "bordlg");
    EXPECT_EQ(t.Font_Face, c.face);
    EXPECT_EQ(t.Font_Size, c.size);
    EXPECT_EQ(t.X, c.x);
    EXPECT_EQ(t.Y, c.y);
    EXPECT_EQ(t.Width, c.w);
    EXPECT_EQ(t.Height, c.h);
    // The main dialog is a frame's client; the others are captioned pop-ups.
    const bool main = std::string(c.name) == "CDMAINWIN";
    // Comparing with main tests both directions in one line: CDMAINWIN must have WS_CHILD, and the
    // other nine must not.
    EXPECT_EQ(Has(t.Style, WS_CHILD), main);
    EXPECT_EQ(Has(t.Style, WS_POPUP | WS_CAPTION | WS_SYSMENU), !main);

    // Ids name one control each, and every control lies inside its dialog.
    std::set<int> ids;
    for (const ControlTemplate& k : t.Controls) {
      // The id -1 marks controls that are never looked up, so it may repeat.
      if (k.Id != -1) {
        // The insert reports false in second when the id is already in the set, which is how a
        // repeated id shows up.
        EXPECT_TRUE(ids.insert(k.Id).second) << "id " << k.Id << " twice";
      }
      EXPECT_GE(k.X, 0);
      EXPECT_GE(k.Y, 0);
      // Touching the edge is allowed. In CDSETUP the line at x 228 with width 60 ends at 288,
      // exactly the dialog's width.
      EXPECT_LE(k.X + k.Width, t.Width) << "id " << k.Id << " line " << k.Line;
      if (k.Kind != ControlKind::ComboBox) {  // a combo's height includes its drop-down list
        // Without the exception the device combo in CDSETUP would fail: it starts at 204 with
        // height 72, which makes 276 in a dialog 232 high.
        EXPECT_LE(k.Y + k.Height, t.Height) << "id " << k.Id << " line " << k.Line;
      }
    }
  }
}

TEST(Templates, MainDialogIsExactlyItsTable) {
  const DialogTemplate t = Load("CDMAINWIN");
  // The rows follow script order, not screen order: both lists come before the labels above them,
  // and the lines and the frame come last. Moving a statement in the script means moving its row
  // here.
  Expect_Controls(t, {
                         {K::ListBox, 106, "Paths Selected", 12, 18, 90, 156},
                         {K::ListBox, 107, "Status Report", 126, 18, 132, 156},
                         {K::Static, -1, "Copy Items", 12, 6, 36, 8},
                         {K::Static, -1, "Status Report", 126, 6, 48, 8},
                         {K::Static, -1, "Options", 282, 6, 30, 8},
                         {K::PushButton, 109, "&Add Path", 288, 24, 50, 14},
                         {K::PushButton, 110, "&Modify Path", 288, 42, 50, 14},
                         {K::PushButton, 111, "&Delete Path", 288, 60, 50, 14},
                         {K::PushButton, 108, "&Setup Session", 288, 78, 50, 14},
                         {K::PushButton, 113, "&CD Utilities", 288, 96, 50, 14},
                         {K::PushButton, 115, "Lock/Unlock", 288, 114, 50, 14},
                         {K::PushButton, 118, "&Eject Tray", 288, 132, 50, 14},
                         {K::PushButton, 117, "&Print Report", 288, 150, 50, 14},
                         {K::PushButton, 116, "Clear &Report", 288, 168, 50, 14},
                         {K::PushButton, 114, "&Terminate", 288, 186, 50, 14},
                         {K::PushButton, 112, "Add S&ession", 288, 216, 50, 14},
                         // The progress band under the two lists.
                         {K::Static, -1, "Progress", 12, 185, 36, 8},
                         {K::Static, 119, "", 12, 197, 246, 8},
                         {K::ProgressBar, 120, "", 12, 209, 246, 10},
                         {K::Static, 121, "", 12, 223, 246, 8},
                         {K::VerticalLine, -1, "", 114, 0, 2, 179},
                         {K::HorizontalLine, -1, "", 0, 179, 270, 1},
                         {K::VerticalLine, -1, "", 270, 0, 1, 251},
                         {K::GroupBox, -1, "", 282, 18, 60, 222},
                         {K::HorizontalLine, -1, "", 282, 204, 61, 2},
                     });
  for (int id : {106, 107}) {
    const uint32_t s = By_Id(t, id).Style;
    EXPECT_FALSE(s & LBS_SORT) << "list " << id << " keeps the order lines are added in";
    // Both scroll bars and the tab stop must be present together, since Has asks for every bit.
    EXPECT_TRUE(Has(s, WS_HSCROLL | WS_VSCROLL | WS_TABSTOP)) << id;
  }
  for (const ControlTemplate& c : t.Controls) {
    if (c.Kind == K::PushButton) {
      // A plain and a default push button have the same Kind, so only the type bits tell them
      // apart. The mask removes unrelated bits such as WS_TABSTOP before comparing. No button in
      // the main dialog may be the default one.
      EXPECT_EQ(c.Style & BS_TYPE_MASK, BS_PUSHBUTTON) << c.Id;
    }
  }
}

TEST(Templates, SetupDialogControlsAndStyles) {
  const DialogTemplate t = Load("CDSETUP");
  // The radio buttons stand in two runs, 111, 106, 116 and then 115, 117, and the style checks
  // after the table depend on this order. Group boxes with an empty text are plain frames, and
  // they too are compared by position.
  Expect_Controls(t, {
                         {K::Edit, 102, "", 18, 30, 192, 12},
                         {K::GroupBox, 122, "Work Directory", 12, 12, 204, 36},
                         {K::RadioButton, 111, "Write Direct To CD", 18, 78, 78, 10},
                         {K::RadioButton, 106, "Use New Image File", 18, 90, 78, 10},
                         {K::RadioButton, 116, "Use Existing Image", 18, 102, 78, 10},
                         {K::GroupBox, 202, "", 12, 72, 90, 48},
                         {K::RadioButton, 115, "ISO9660 Format", 18, 126, 78, 10},
                         {K::RadioButton, 117, "CD Audio Format", 18, 138, 72, 10},
                         {K::GroupBox, 201, "", 12, 120, 90, 30},
                         {K::GroupBox, 120, "", 12, 72, 204, 94},
                         {K::CheckBox, 109, "Last Session On CD", 114, 78, 96, 10},
                         {K::CheckBox, 114, "Pause Before Writing", 114, 90, 96, 10},
                         {K::CheckBox, 107, "Pause Before Verifying", 114, 102, 90, 10},
                         {K::CheckBox, 112, "Cleanup When Done", 114, 114, 96, 10},
                         {K::CheckBox, 113, "Ignore Previous Sessions", 114, 126, 96, 10},
                         {K::CheckBox, 101, "Verify Image On CD", 114, 138, 90, 10},
                         {K::CheckBox, 118, "Long Names (Rock Ridge, Joliet)", 18, 154, 150, 10},
                         {K::PushButton, 104, "Ok", 234, 12, 50, 14},
                         {K::PushButton, 105, "Cancel", 234, 42, 50, 14},
                         {K::PushButton, 110, "Vol Desc", 234, 72, 50, 14},
                         {K::Static, -1, "CD Drive", 240, 120, 36, 8},
                         {K::ComboBox, 108, "", 240, 132, 36, 60},
                         {K::GroupBox, 121, "Destination SCSI Device", 12, 180, 264, 42},
                         {K::Static, -1, "Adapter   SCSI ID   LUN   Dev Tp   Device Name", 18, 192, 174, 8},
                         {K::ComboBox, 103, "", 18, 204, 252, 72},
                         {K::HorizontalLine, -1, "", 0, 60, 228, 2},
                         {K::VerticalLine, -1, "", 228, 0, 3, 174},
                         {K::HorizontalLine, -1, "", 228, 102, 60, 2},
                         {K::HorizontalLine, -1, "", 0, 174, 288, 2},
                         {K::HorizontalLine, -1, "", 12, 120, 90, 2},
                         {K::VerticalLine, -1, "", 102, 72, 2, 78},
                         {K::HorizontalLine, -1, "", 12, 150, 204, 2},
                     });
  const uint32_t work = By_Id(t, 102).Style;
  EXPECT_TRUE(work & ES_AUTOHSCROLL);
  // The single-bit tests rely on a non-zero result counting as true, so here the upper-case bit
  // must be absent while the scrolling bit above must be present.
  EXPECT_FALSE(work & ES_UPPERCASE) << "host paths keep their case";
  // CD Audio Format is shown but can't be chosen while the control is disabled.
  EXPECT_TRUE(By_Id(t, 117).Style & WS_DISABLED);
  // In a Windows dialog WS_GROUP starts a new group that runs until the next control with that
  // bit, and radio buttons exclude each other within a group. So 111 opens the choice of target
  // and 115 the choice of format.
  for (int first : {111, 115}) EXPECT_TRUE(Has(By_Id(t, first).Style, WS_GROUP | WS_TABSTOP)) << first;
  // Neither bit may be set on the followers. With WS_GROUP, 106 would start a group of its own and
  // could be selected together with 111.
  for (int rest : {106, 116, 117}) EXPECT_FALSE(By_Id(t, rest).Style & (WS_GROUP | WS_TABSTOP)) << rest;
  const uint32_t drive = By_Id(t, 108).Style, device = By_Id(t, 103).Style;
  // The combo types are numbers within a mask and not separate flags: CBS_DROPDOWNLIST contains
  // the bits of both CBS_SIMPLE and CBS_DROPDOWN. Only comparing the masked value tells the three
  // apart.
  EXPECT_EQ(drive & CBS_TYPE_MASK, CBS_DROPDOWNLIST);
  EXPECT_TRUE(drive & CBS_SORT);
  EXPECT_EQ(device & CBS_TYPE_MASK, CBS_DROPDOWNLIST);
  // Sorting would reorder the lines on display, and the index of a chosen line would then point at
  // a different device.
  EXPECT_FALSE(device & CBS_SORT) << "a device line's index is its device list index";
  EXPECT_TRUE(Has(device, CBS_OEMCONVERT | WS_VSCROLL));
}

TEST(Templates, SmallDialogsAgainstTheirTables) {
  // Each field is a label with id -1 followed by its edit, so the ids 101 to 104 run in the order
  // the fields appear.
  Expect_Controls(Load("SETVOLDESC"), {
                                          {K::Static, -1, "System ID", 12, 12, 72, 8},
                                          {K::Edit, 101, "", 90, 12, 162, 12},
                                          {K::Static, -1, "Volume ID", 12, 30, 72, 8},
                                          {K::Edit, 102, "", 90, 30, 162, 12},
                                          {K::Static, -1, "Publisher ID", 12, 48, 72, 8},
                                          {K::Edit, 103, "", 90, 48, 162, 12},
                                          {K::Static, -1, "Data Preparer ID", 12, 66, 72, 8},
                                          {K::Edit, 104, "", 90, 66, 162, 12},
                                          {K::HorizontalLine, -1, "", 0, 90, 264, 2},
                                          {K::PushButton, 106, "Ok", 48, 102, 50, 14},
                                          {K::PushButton, 107, "Cancel", 162, 102, 50, 14},
                                      });
  for (int id : {101, 102, 103, 104}) {
    // The template is loaded again for each id. The temporary lives until the style has been
    // copied, so nothing refers to it afterwards.
    const uint32_t s = By_Id(Load("SETVOLDESC"), id).Style;
    EXPECT_TRUE(Has(s, WS_BORDER | WS_TABSTOP)) << id;
    // A plain & catches either bit, so both must be absent. By Windows rules an edit without
    // ES_AUTOHSCROLL accepts only as much text as fits its width.
    EXPECT_FALSE(s & (ES_AUTOHSCROLL | ES_UPPERCASE)) << id;
  }
  // Texts are compared exactly, so the value fields holding a single space differ from the two
  // that are empty, 113 and 125. The ids of the value fields do not follow the order of the rows.
  Expect_Controls(Load("DISPPRIVOL"), {
                                          {K::Static, -1, "System Id", 12, 12, 84, 8},
                                          {K::Static, 112, " ", 114, 12, 132, 8},
                                          {K::Static, -1, "Volume Id", 12, 24, 84, 8},
                                          {K::Static, 114, " ", 114, 24, 132, 8},
                                          {K::Static, -1, "Volume Space Size", 12, 36, 84, 8},
                                          {K::Static, 115, " ", 114, 36, 132, 8},
                                          {K::Static, -1, "Publisher Id", 12, 48, 84, 8},
                                          {K::Static, 111, " ", 114, 48, 132, 8},
                                          {K::Static, -1, "Data Preparer Id", 12, 60, 84, 8},
                                          {K::Static, 110, " ", 114, 60, 132, 8},
                                          {K::Static, -1, "Volume Creation", 12, 72, 84, 8},
                                          {K::Static, 113, "", 114, 72, 132, 8},
                                          {K::Static, -1, "Bar Code", 12, 84, 84, 8},
                                          {K::Static, 125, "", 114, 84, 132, 8},
                                          {K::HorizontalLine, -1, "", 0, 108, 256, 2},
                                          {K::PushButton, 101, "Ok", 104, 120, 50, 14},
                                      });
  Expect_Controls(Load("ITEMDLG"), {
                                       {K::Static, -1, "Source Name", 12, 12, 48, 8},
                                       {K::PushButton, 108, "&Browse...", 154, 8, 50, 13},
                                       {K::Edit, 104, "", 24, 24, 180, 12},
                                       {K::Static, -1, "CD Name", 12, 48, 48, 8},
                                       {K::Edit, 105, "", 24, 60, 180, 12},
                                       {K::HorizontalLine, -1, "", 0, 84, 216, 2},
                                       {K::PushButton, 106, "Ok", 36, 96, 50, 14},
                                       {K::PushButton, 107, "Cancel", 126, 96, 50, 14},
                                   });
  // Both the source name and the CD name must keep the case the user types.
  for (int id : {104, 105}) EXPECT_FALSE(By_Id(Load("ITEMDLG"), id).Style & ES_UPPERCASE) << id;
  Expect_Controls(Load("CDSESSIONS"), {
                                          {K::Static, 103, "Space Left", 12, 12, 132, 8},
                                          {K::Static, -1, "  Ses  Trks         Start         Length", 12, 30, 174, 8},
                                          {K::ListBox, 101, "", 12, 42, 174, 144},
                                          {K::PushButton, 102, "Done", 30, 186, 50, 14},
                                          {K::PushButton, 104, "Expand", 120, 186, 50, 14},
                                      });
  // This list is sorted, unlike the one in CDDIR below. Lines added to it are placed by their
  // text, so their index need not match the order of adding.
  EXPECT_TRUE(Has(By_Id(Load("CDSESSIONS"), 101).Style, LBS_NOTIFY | LBS_SORT | WS_BORDER | WS_VSCROLL));
  // Kept in a variable because the table and the three style checks below all read the same
  // template.
  const DialogTemplate dir = Load("CDDIR");
  Expect_Controls(dir, {
                           {K::Static, -1, "    Date     Time     Length  Item Name", 12, 12, 222, 8},
                           {K::ListBox, 101, "", 12, 24, 222, 138},
                           {K::HorizontalLine, -1, "", 0, 180, 246, 1},
                           {K::PushButton, 104, "Done", 30, 192, 50, 14},
                           {K::PushButton, 103, "Expand", 102, 192, 50, 14},
                           {K::PushButton, 102, "Copy", 174, 192, 50, 14},
                       });
  EXPECT_TRUE(Has(By_Id(dir, 101).Style, LBS_NOTIFY | WS_BORDER | WS_VSCROLL));
  // Entries stay in the order they are added, so an index into the list matches that order.
  EXPECT_FALSE(By_Id(dir, 101).Style & LBS_SORT);
  // Done is the default button here, while the main dialog allows none. The table can't show this,
  // because both types have the kind PushButton.
  EXPECT_EQ(By_Id(dir, 104).Style & BS_TYPE_MASK, BS_DEFPUSHBUTTON);
  Expect_Controls(Load("CDUTILS"), {
                                       {K::GroupBox, 201, "Utility Options", 12, 12, 90, 132},
                                       {K::PushButton, 101, "CD Sessions", 30, 30, 50, 14},
                                       {K::PushButton, 103, "Pri Vol Desc", 30, 60, 50, 14},
                                       {K::PushButton, 102, "Fix CD", 30, 90, 50, 14},
                                       {K::PushButton, 104, "Done", 30, 120, 50, 14},
                                       {K::GroupBox, 202, "CD-RW Options", 114, 12, 90, 72},
                                       {K::PushButton, 105, "Blank CD-RW", 124, 30, 70, 14},
                                       {K::PushButton, 106, "Blank Whole CD-RW", 124, 60, 70, 14},
                                   });
}

TEST(Templates, DialogsWhoseLayoutIsOursKeepTheirControlNumbers) {
  // For these two dialogs only ids, kinds and a few texts and styles are fixed, so controls may be
  // moved or resized freely. Their caption, font and outer size are still held by the table of all
  // templates above, and their controls must still fit inside.
  const DialogTemplate status = Load("STATUSDLG");
  EXPECT_EQ(By_Id(status, 101).Kind, K::ListBox);
  EXPECT_TRUE(By_Id(status, 101).Style & WS_HSCROLL);
  // Id 1 is the standard Windows id IDOK, which is also what the button's text says.
  EXPECT_EQ(By_Id(status, 1).Kind, K::PushButton);
  EXPECT_EQ(By_Id(status, 1).Text, "OK");
  const DialogTemplate input = Load("MYINPUTDIALOG");
  EXPECT_EQ(By_Id(input, 105).Kind, K::Static);
  EXPECT_EQ(By_Id(input, 101).Kind, K::Edit);
  EXPECT_TRUE(By_Id(input, 101).Style & ES_AUTOHSCROLL);
  EXPECT_EQ(By_Id(input, 102).Kind, K::PushButton);
  EXPECT_EQ(By_Id(input, 103).Kind, K::PushButton);
  EXPECT_EQ(By_Id(input, 103).Text, "Cancel");
}

TEST(Templates, AMissingTemplateIsAProgramError) {
  // Created before the load, so that the messages the failure reports are collected for Drain to
  // return.
  ReportingFixture reporting;
  DialogTemplate t;
  EXPECT_EQ(Load_Template("NOSUCHDLG", t), -1);
  // Drain gives the messages in order, each as title and text joined by a bar. The general message
  // comes before the one that names the cause. The path shows how a name becomes a resource file:
  // it is put in lower case and gets the ending .rc.
  EXPECT_EQ(reporting.Drain(), (std::vector<std::string>{"Program Error|Unable to load dialog template NOSUCHDLG",
                                                         "Program Error|No template file :/templates/nosuchdlg.rc"}));
  // Names are found whatever their case.
  EXPECT_EQ(Load_Template("cdutils", t), 0);
  // The name is the one written in the script, in upper case, and not the spelling passed to the
  // load. The same template object is used again after the failed attempt.
  EXPECT_EQ(t.Name, "CDUTILS");
}

// The resource-script parser on small scripts: statements, defaults, style expressions, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogkit/dialog_template.h"
#include "platform/dialogkit/rc_styles.h"

using namespace rc;

namespace {

std::string In_Dialog(const std::string& controls) {
  return "D DIALOG 0, 0, 100, 50\nBEGIN\n" + controls + "\nEND\n";
}

// Parses one statement inside a minimal dialog and returns its control. The sizes are checked
// before indexing, and on failure a default ControlTemplate goes back, so the caller's comparisons
// still run and may add failures of their own. The checks are EXPECT and ADD_FAILURE because a
// fatal ASSERT can't be used in a function that returns a value.
ControlTemplate One_Control(const std::string& statement) {
  std::vector<DialogTemplate> out;
  std::string error;
  EXPECT_EQ(Parse_Templates(In_Dialog(statement), out, error), 0) << error;
  if (out.size() != 1 || out[0].Controls.size() != 1) {
    ADD_FAILURE() << "expected one control from: " << statement;
    return {};
  }
  return out[0].Controls[0];
}

// The two bits a control gets without asking. Nearly every expected style below ends with them;
// the last case drops WS_VISIBLE again through NOT.
constexpr uint32_t CV = WS_CHILD | WS_VISIBLE;

// One statement with the control it must produce. The place is not stored, because the statements
// all use 12, 6, 36, 8 and the loop checks those numbers directly.
struct StatementCase {
  const char* statement;
  ControlKind kind;
  const char* class_name;
  const char* text;
  int id;
  uint32_t style;  // exact
};

}  // namespace

TEST(TemplateParse, EachStatementGivesItsKindDefaultsAndPlace) {
  // Shorthand statements start from default bits, and the written style is added to or taken from
  // them. EDITTEXT with ES_UPPERCASE | NOT WS_BORDER starts with border and tab stop, loses the
  // border and gains upper case. COMBOBOX without a style falls back to CBS_SIMPLE. For CONTROL
  // the kind comes from the class and, for buttons and BorShade, from the style as well: BorShade
  // gives a line in either direction or a group box.
  const StatementCase cases[] = {
      {"LTEXT \"Copy Items\", -1, 12, 6, 36, 8", ControlKind::Static, "STATIC", "Copy Items", -1, SS_LEFT | WS_GROUP | CV},
      {"PUSHBUTTON \"&Add Path\", 109, 12, 6, 36, 8", ControlKind::PushButton, "BUTTON", "&Add Path", 109,
       BS_PUSHBUTTON | WS_TABSTOP | CV},
      {"DEFPUSHBUTTON \"Done\", 104, 12, 6, 36, 8", ControlKind::PushButton, "BUTTON", "Done", 104,
       BS_DEFPUSHBUTTON | WS_TABSTOP | CV},
      {"GROUPBOX \"Frame\", 7, 12, 6, 36, 8", ControlKind::GroupBox, "BUTTON", "Frame", 7, BS_GROUPBOX | CV},
      {"AUTOCHECKBOX \"Check\", 8, 12, 6, 36, 8", ControlKind::CheckBox, "BUTTON", "Check", 8,
       BS_AUTOCHECKBOX | WS_TABSTOP | CV},
      {"AUTORADIOBUTTON \"Radio\", 9, 12, 6, 36, 8, WS_GROUP", ControlKind::RadioButton, "BUTTON", "Radio", 9,
       BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP | CV},
      {"EDITTEXT 102, 12, 6, 36, 8, ES_AUTOHSCROLL", ControlKind::Edit, "EDIT", "", 102,
       ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | CV},
      {"EDITTEXT 102, 12, 6, 36, 8, ES_UPPERCASE | NOT WS_BORDER", ControlKind::Edit, "EDIT", "", 102,
       ES_UPPERCASE | WS_TABSTOP | CV},
      {"LISTBOX 101, 12, 6, 36, 8, LBS_SORT | WS_VSCROLL", ControlKind::ListBox, "LISTBOX", "", 101,
       LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | CV},
      {"COMBOBOX 108, 12, 6, 36, 8, CBS_DROPDOWN", ControlKind::ComboBox, "COMBOBOX", "", 108,
       CBS_DROPDOWN | WS_TABSTOP | CV},
      {"COMBOBOX 108, 12, 6, 36, 8", ControlKind::ComboBox, "COMBOBOX", "", 108, CBS_SIMPLE | WS_TABSTOP | CV},
      // CONTROL takes exactly the styles given, plus child and visible.
      {"CONTROL \"Paths\", 106, \"LISTBOX\", LBS_NOTIFY, 12, 6, 36, 8", ControlKind::ListBox, "LISTBOX", "Paths",
       106, LBS_NOTIFY | CV},
      {"CONTROL \"Ok\", 1, BUTTON, BS_DEFPUSHBUTTON, 12, 6, 36, 8", ControlKind::PushButton, "BUTTON", "Ok", 1,
       BS_DEFPUSHBUTTON | CV},
      {"CONTROL \"Box\", 2, \"button\", BS_GROUPBOX, 12, 6, 36, 8", ControlKind::GroupBox, "button", "Box", 2,
       BS_GROUPBOX | CV},
      {"CONTROL \"Last\", 109, \"BorCheck\", BS_AUTOCHECKBOX | WS_TABSTOP, 12, 6, 36, 8", ControlKind::CheckBox,
       "BorCheck", "Last", 109, BS_AUTOCHECKBOX | WS_TABSTOP | CV},
      {"CONTROL \"Mode\", 111, \"BorRadio\", BS_AUTORADIOBUTTON, 12, 6, 36, 8", ControlKind::RadioButton,
       "BorRadio", "Mode", 111, BS_AUTORADIOBUTTON | CV},
      {"CONTROL \"Label\", -1, \"BorStatic\", SS_LEFT, 12, 6, 36, 8", ControlKind::Static, "BorStatic", "Label", -1,
       CV},
      {"CONTROL \"\", -1, \"BorShade\", BSS_HDIP, 12, 6, 36, 8", ControlKind::HorizontalLine, "BorShade", "", -1,
       BSS_HDIP | CV},
      {"CONTROL \"\", -1, \"BorShade\", BSS_VDIP, 12, 6, 36, 8", ControlKind::VerticalLine, "BorShade", "", -1,
       BSS_VDIP | CV},
      {"CONTROL \"Group\", 5, \"BorShade\", BSS_GROUP, 12, 6, 36, 8", ControlKind::GroupBox, "BorShade", "Group", 5,
       BSS_GROUP | CV},
      {"CONTROL \"\", 120, \"msctls_progress32\", WS_BORDER, 12, 6, 36, 8", ControlKind::ProgressBar,
       "msctls_progress32", "", 120, WS_BORDER | CV},
      {"CONTROL \"\", 65535, \"EDIT\", 0x80 | NOT WS_VISIBLE, 12, 6, 36, 8", ControlKind::Edit, "EDIT", "", -1,
       ES_AUTOHSCROLL | WS_CHILD},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.statement);
    const ControlTemplate t = One_Control(c.statement);
    EXPECT_EQ(t.Kind, c.kind);
    // The class name keeps the spelling of the script: "button" in lower case is still recognised
    // as a button class but is not rewritten to "BUTTON".
    EXPECT_EQ(t.Class_Name, c.class_name);
    EXPECT_EQ(t.Text, c.text);
    // Ids are read as signed 16-bit values, so 65535 in the last case is the same as -1, the id of
    // controls that need none.
    EXPECT_EQ(t.Id, c.id);
    // Equality rather than a bit test, so a default bit that should not be there fails as surely
    // as a missing one.
    EXPECT_EQ(t.Style, c.style);
    EXPECT_EQ(t.X, 12);
    EXPECT_EQ(t.Y, 6);
    EXPECT_EQ(t.Width, 36);
    EXPECT_EQ(t.Height, 8);
  }
}

TEST(TemplateParse, DialogHeaderStatementsAndScriptSyntax) {
  // The script mixes the accepted spellings on purpose: braces beside BEGIN and END, keywords in
  // lower case, a preprocessor line, both comment forms, negative and hexadecimal numbers, and a
  // dialog named by a number.
  const std::string script =
      "#include <windows.h>\n"
      "// two dialogs, with comments\n"
      "FIRST DIALOG DISCARDABLE -118, -10, 259, 145\n"
      "STYLE DS_MODALFRAME | WS_POPUP | WS_SYSMENU\n"
      "class \"bordlg\"\n"
      "CAPTION \"Say \"\"hi\"\"\"\n"
      "FONT 10, \"Courier\"\n"
      "{\n"
      "  /* a comment\n"
      "     over lines */ ltext \"Tab\\there\", 0x10, 1, 2, 3, 4\n"
      "}\n"
      "7 DIALOG 1, 2, 3, 4\n"
      "BEGIN\n"
      "END\n";
  std::vector<DialogTemplate> out;
  std::string error;
  ASSERT_EQ(Parse_Templates(script, out, error), 0) << error;
  ASSERT_EQ(out.size(), 2u);
  const DialogTemplate& d = out[0];
  EXPECT_EQ(d.Name, "FIRST");
  EXPECT_EQ(d.X, -118);
  EXPECT_EQ(d.Y, -10);
  EXPECT_EQ(d.Width, 259);
  EXPECT_EQ(d.Height, 145);
  // A doubled quote inside a quoted text stands for one quote character.
  EXPECT_EQ(d.Caption, "Say \"hi\"");
  EXPECT_EQ(d.Class_Name, "bordlg");
  EXPECT_EQ(d.Font_Face, "Courier");
  EXPECT_EQ(d.Font_Size, 10);
  // A caption brings the caption style and a font DS_SETFONT, wherever STYLE stands.
  EXPECT_EQ(d.Style, DS_MODALFRAME | WS_POPUP | WS_SYSMENU | WS_CAPTION | DS_SETFONT);
  ASSERT_EQ(d.Controls.size(), 1u);
  // The C++ literal puts a backslash and a t into the script, and the parser turns the pair into
  // one tab character.
  EXPECT_EQ(d.Controls[0].Text, "Tab\there");
  EXPECT_EQ(d.Controls[0].Id, 16);
  EXPECT_EQ(d.Controls[0].Line, 10);

  EXPECT_EQ(out[1].Name, "7");
  // Without a STYLE statement the dialog gets this default. It has neither caption nor font, so
  // WS_CAPTION and DS_SETFONT are not added.
  EXPECT_EQ(out[1].Style, WS_POPUP | WS_BORDER | WS_SYSMENU);  // no STYLE statement
  EXPECT_EQ(out[1].Font_Size, 0);
  EXPECT_TRUE(out[1].Controls.empty());
}

TEST(TemplateParse, FaultsNameTheirLineAndKeepTheDialogsBefore) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::string good = "GOOD DIALOG 0, 0, 10, 10\nBEGIN\nEND\n";
  const Case cases[] = {
      {good + "D DIALOG 0, 0, 10\nBEGIN\nEND\n", "line 5: expected ','"},
      {good + "D DIALOG 0, 0, 10, 10\nSTYLE WS_FOO\nBEGIN\nEND\n", "line 5: unknown style word WS_FOO"},
      {good + "D DIALOG 0, 0, 10, 10\nMENU 1\nBEGIN\nEND\n", "line 5: unknown statement MENU"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nRTEXT \"x\", 1, 0, 0, 1, 1\nEND\n", "line 6: unknown control statement RTEXT"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nLTEXT \"x, 1, 0, 0, 1, 1\nEND\n", "line 6: unterminated string"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nLTEXT x, 1, 0, 0, 1, 1\nEND\n", "line 6: expected a quoted text"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nCONTROL \"\", 1, \"Gadget\", 0, 0, 0, 1, 1\nEND\n",
       "line 6: unknown control class Gadget"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nCONTROL \"\", 1, \"BorShade\", 0, 0, 0, 1, 1\nEND\n",
       "line 6: unsupported shade style"},
      {good + "D DIALOG 0, 0, 10, 10\nBEGIN\nEDITTEXT 1, 0, 0, 1, 1\n", "line 7: expected END"},
      {good + "D DIALOG 0, 0, 10, 10\n", "line 5: expected BEGIN"},
      {good + "D DIALOG 0, 0, 99999, 10\nBEGIN\nEND\n", "line 4: number out of range"},
      {good + "D DIALOG 0, 0, 12a, 10\nBEGIN\nEND\n", "line 4: bad number"},
      {good + "D DIALOG 0, 0, 1, 1\nBEGIN\nLTEXT \"a\" @\nEND\n", "line 6: unexpected character '@'"},
      {good + "D DLG 0, 0, 1, 1\n", "line 4: expected DIALOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A fresh vector for each case, so a size of 1 shows that GOOD was kept and the half-read
    // dialog was not added.
    std::vector<DialogTemplate> out;
    std::string error;
    EXPECT_EQ(Parse_Templates(c.script, out, error), -1);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Name, "GOOD");
  }
}

TEST(TemplateParse, RunawayStyleNestingIsAFaultNotAStackOverflow) {
  std::vector<DialogTemplate> out;
  std::string error;
  const std::string head = "D DIALOG 0, 0, 1, 1\nSTYLE ";
  const std::string tail = "\nBEGIN\nEND\n";
  // Twenty levels must still parse, so the nesting limit can't be set so low that it refuses
  // modest expressions. The ASSERT guards the read of out[0] below.
  ASSERT_EQ(Parse_Templates(head + std::string(20, '(') + "WS_CHILD" + std::string(20, ')') + tail, out, error), 0)
      << error;
  EXPECT_EQ(out[0].Style, WS_CHILD);
  // Parentheses and NOT can each nest without end, so both need the limit. A million levels would
  // exhaust the stack of a recursive parser that did not count its depth.
  for (const std::string step : {"(", "NOT "}) {
    std::string deep;
    for (int i = 0; i < 1000000; ++i) deep += step;
    SCOPED_TRACE(step);
    EXPECT_EQ(Parse_Templates(head + deep + "WS_CHILD" + tail, out, error), -1);
    // The depth fault is reported on the STYLE line, before the missing closing parentheses could
    // matter.
    EXPECT_EQ(error, "line 2: style nested too deeply");
  }
}

// Typed access to controls by id, on the program's templates.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <memory>

#include "dialog_driver.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/list_box_report.h"

using Strings = std::vector<std::string>;

namespace {

// Common fixture under several names: ListBox, ComboBox, Edit and Buttons are aliases of it, so
// the tests are grouped by control in the results while sharing Make.
class Built : public ::testing::Test {
protected:
  // The caller owns the dialog, and the typed handles made from d.get() do not keep it alive.
  // Build is checked with EXPECT because ASSERT cannot be used in a function that returns a value,
  // so a dialog that failed to build is still returned.
  std::unique_ptr<TDialog> Make(const char* name) {
    auto d = std::make_unique<TDialog>(nullptr, name);
    EXPECT_EQ(d->Build(), 0);
    return d;
  }
};

// Every line of a list box or combo box, read through its own calls.
template <class List>
Strings Lines(const List& l) {
  // A handle that is not valid reports a count of -1, so the loop does not run and the result is
  // empty.
  Strings out;
  for (int i = 0; i < l.Get_Count(); ++i) {
    std::string s;
    l.Get_String(i, s);
    out.push_back(s);
  }
  return out;
}

}  // namespace

using ListBox = Built;

// Adding and inserting return the index of the new line, deleting returns how many lines are left,
// and -1 means refused.
TEST_F(ListBox, AddInsertDeleteAndReadLines) {
  auto d = Make("CDMAINWIN");
  const TListBox paths(d.get(), 106);
  EXPECT_EQ(paths.Get_Count(), 0);
  EXPECT_EQ(paths.Add_String("/home/a"), 0);
  EXPECT_EQ(paths.Add_String("--> \\A"), 1);
  EXPECT_EQ(paths.Insert_String("first", 0), 0);
  // With three lines present, index 3 is one past the last and still allowed, so it appends. Index
  // -1 appends as well. Two lines later there are five lines, and index 6 is refused.
  EXPECT_EQ(paths.Insert_String("last", 3), 3);
  EXPECT_EQ(paths.Insert_String("end", -1), 4);
  EXPECT_EQ(paths.Insert_String("past the end", 6), -1);
  EXPECT_EQ(Lines(paths), (Strings{"first", "/home/a", "--> \\A", "last", "end"}));
  // Four lines are left, at 0 to 3, so the delete at 4 that follows is already out of range.
  EXPECT_EQ(paths.Delete_String(0), 4);
  EXPECT_EQ(paths.Delete_String(4), -1);
  EXPECT_EQ(paths.Delete_String(-1), -1);
  std::string s = "old";
  // A failed read empties the string, so a caller that ignores the -1 does not go on with the
  // previous line's text.
  EXPECT_EQ(paths.Get_String(9, s), -1);
  EXPECT_EQ(s, "");
  // A successful read returns the length without a terminator, here the six characters of "-->
  // \A".
  EXPECT_EQ(paths.Get_String(1, s), 6);
  EXPECT_EQ(s, "--> \\A");
  EXPECT_EQ(paths.Get_String_Len(0), 7);
  paths.Clear_List();
  EXPECT_EQ(paths.Get_Count(), 0);
}

TEST_F(ListBox, SelectionAndExtent) {
  auto d = Make("CDMAINWIN");
  const TListBox report(d.get(), 107);
  for (const char* l : {"a", "b", "c"}) report.Add_String(l);
  EXPECT_EQ(report.Get_Sel_Index(), -1) << "adding selects nothing";
  EXPECT_EQ(report.Set_Sel_Index(2), 2);
  EXPECT_EQ(report.Get_Sel_Index(), 2);
  // Clearing on request returns 0, while an index past the end also clears the selection but
  // returns -1. The return value is what tells the two apart.
  EXPECT_EQ(report.Set_Sel_Index(-1), 0);
  EXPECT_EQ(report.Get_Sel_Index(), -1);
  report.Set_Sel_Index(1);
  EXPECT_EQ(report.Set_Sel_Index(3), -1);
  EXPECT_EQ(report.Get_Sel_Index(), -1) << "a selection past the end clears it";
  report.Set_Sel_Index(0);
  report.Delete_String(0);
  EXPECT_EQ(report.Get_Sel_Index(), -1) << "deleting the selected line leaves none selected";
  EXPECT_EQ(report.Get_Horizontal_Extent(), 0);
  report.Set_Horizontal_Extent(500);
  EXPECT_EQ(report.Get_Horizontal_Extent(), 500);
  // List 106 is in the same dialog and still has extent 0, so the value set on 107 is not shared
  // between lists.
  EXPECT_EQ(TListBox(d.get(), 106).Get_Horizontal_Extent(), 0) << "each list keeps its own";
}

// Add_String returns the sorted position, not the end: "A" goes in front of "b" and gets 0, and
// "c" lands at 2. Insert_String takes its index literally, so "zzz" stays first and the list is no
// longer in order.
TEST_F(ListBox, ASortedListSortsWhatIsAddedButNotWhatIsInserted) {
  auto d = Make("CDSESSIONS");
  const TListBox sessions(d.get(), 101);
  EXPECT_EQ(sessions.Add_String("b"), 0);
  EXPECT_EQ(sessions.Add_String("A"), 0);
  EXPECT_EQ(sessions.Add_String("c"), 2);
  EXPECT_EQ(sessions.Add_String("a"), 1);  // case does not count; equal lines keep their order
  EXPECT_EQ(sessions.Insert_String("zzz", 0), 0);
  EXPECT_EQ(Lines(sessions), (Strings{"zzz", "A", "a", "b", "c"}));
}

// The size includes the terminator, and the text is 7 bytes long. Size 4 leaves room for 3 bytes,
// but the third would be half of a two-byte letter, so just "Gr" is copied. Size 5 takes that
// letter whole, and size 1 holds the terminator alone.
TEST_F(ListBox, BufferedReadsAreBoundedAndKeepCharactersWhole) {
  auto d = Make("CDMAINWIN");
  const TListBox l(d.get(), 106);
  l.Add_String("Gr\xC3\xBC\xC3\x9F" "e");  // "Grüße"
  struct Case {
    int size;
    int copied;
    const char* text;
  };
  for (const Case& c : {Case{4, 2, "Gr"}, Case{5, 4, "Gr\xC3\xBC"}, Case{1, 0, ""}, Case{64, 7, "Gr\xC3\xBC\xC3\x9F" "e"}}) {
    char buf[64];
    // Filled with x so that a missing terminator shows as trailing text instead of being hidden by
    // zeros.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(l.Get_String(0, buf, c.size), c.copied) << c.size;
    EXPECT_STREQ(buf, c.text) << c.size;
  }
  char buf[8] = "old";
  // As with the string version, a bad index returns -1 and leaves an empty text, not the old one.
  EXPECT_EQ(l.Get_String(5, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
}

using ComboBox = Built;

// The two combos differ in their templates: 108 sorts, while 103 keeps the order of adding, so the
// line starting with 1 stays ahead of the one starting with 0.
TEST_F(ComboBox, AddingNeverSelectsAndASortedComboSorts) {
  auto d = Make("CDSETUP");
  const TComboBox drives(d.get(), 108), devices(d.get(), 103);
  for (const char* l : {" D", " C", " A"}) drives.Add_String(l);
  EXPECT_EQ(Lines(drives), (Strings{" A", " C", " D"}));
  EXPECT_EQ(drives.Get_Sel_Index(), -1);
  EXPECT_EQ(drives.Set_Sel_Index(1), 1);
  std::string s;
  EXPECT_EQ(drives.Get_Text(s), 2);
  EXPECT_EQ(s, " C");
  // " B" goes in at 1, ahead of the selected " C", which moves from 1 to 2. A selection kept as a
  // bare number would now point at " B".
  EXPECT_EQ(drives.Add_String(" B"), 1);
  EXPECT_EQ(drives.Get_Sel_Index(), 2) << "the selection follows its line";

  EXPECT_EQ(devices.Add_String("  1  4  0  Write Once  VIRTUAL CD-R"), 0);
  EXPECT_EQ(devices.Add_String("  0  1  0  CD-ROM"), 1);
  EXPECT_EQ(devices.Add_String("CD Writer Not Found"), 2);
  EXPECT_EQ(devices.Get_Sel_Index(), -1);
  EXPECT_EQ(devices.Set_Sel_Index(2), 2);
  EXPECT_EQ(devices.Get_String(2, s), 19);
  EXPECT_EQ(devices.Set_Sel_Index(7), -1);
  EXPECT_EQ(devices.Get_Sel_Index(), -1);
  // Deleting returns the lines left, 2 of 3, as the list box does.
  EXPECT_EQ(devices.Delete_String(0), 2);
  devices.Clear_List();
  EXPECT_EQ(devices.Get_Count(), 0);
  EXPECT_EQ(devices.Get_Sel_Index(), -1);
}

using Edit = Built;

TEST_F(Edit, TextLimitAndUpperCaseApplyToTyping) {
  auto d = Make("MYINPUTDIALOG");
  const TEdit e(d.get(), 101);
  e.Set_Text("preset");
  std::string s;
  EXPECT_EQ(e.Get_Text(s), 6);
  EXPECT_EQ(s, "preset");
  char small[4];
  // Four bytes hold three characters and the terminator, and the return value counts what was
  // copied, not the six characters of the full text.
  EXPECT_EQ(e.Get_Text(small, sizeof small), 3);
  EXPECT_STREQ(small, "pre");

  e.Set_Text_Limit(5);
  EXPECT_EQ(e.Get_Text_Limit(), 5);
  // Type_Text replaces what was there: "preset" is gone, and the first five letters typed fill the
  // limit.
  Type_Text(d.get(), 101, "abcdefgh");
  e.Get_Text(s);
  EXPECT_EQ(s, "abcde");

  // A limit of 0 means none, since the 19 characters typed next all arrive.
  e.Set_Text_Limit(0);
  e.Set_Upper_Case(true);
  Type_Text(d.get(), 101, "c:\\docs\\read me.txt");
  e.Get_Text(s);
  EXPECT_EQ(s, "C:\\DOCS\\READ ME.TXT");
  e.Set_Upper_Case(false);
  // Sent as plain key clicks, so the letter is added to the existing text. It stays small, and the
  // capitals already there are not changed back.
  QTest::keyClicks(d->Control(101), "x");
  e.Get_Text(s);
  EXPECT_EQ(s, "C:\\DOCS\\READ ME.TXTx");
}

// The limit counts bytes of UTF-8, so a text typed within it always fits the program's byte
// field; a paste that would not fit is refused whole rather than cut.
TEST_F(Edit, TheTextLimitCountsBytesAndAPasteThatDoesNotFitIsRefused) {
  auto d = Make("MYINPUTDIALOG");
  const TEdit e(d.get(), 101);
  e.Set_Text_Limit(7);
  EXPECT_EQ(e.Get_Text_Limit(), 7);
  // Two letters and two accented ones make 2 + 4 = 6 bytes. One byte is still free, but no further
  // accented letter fits in it.
  Type_Text(d.get(), 101, "ab\xC3\xA9\xC3\xA9\xC3\xA9");  // ab then three two-byte letters
  std::string s;
  e.Get_Text(s);
  EXPECT_EQ(s, "ab\xC3\xA9\xC3\xA9") << "the third letter would need bytes 8 and 9";
  // Two euro signs take 6 bytes, and a third would make 9.
  Type_Text(d.get(), 101, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");  // three-byte euro signs
  e.Get_Text(s);
  EXPECT_EQ(s, "\xE2\x82\xAC\xE2\x82\xAC");

  auto* edit = static_cast<QLineEdit*>(d->Control(101));
  // The insertions go straight to the widget, so the old text has to be cleared here. With "x" in
  // place, eight more characters would make 9 bytes and are refused whole, while six make exactly
  // 7 and are taken.
  edit->clear();
  edit->insert("x");
  edit->insert("12345678");  // as a paste does
  e.Get_Text(s);
  EXPECT_EQ(s, "x");
  edit->insert("123456");
  e.Get_Text(s);
  EXPECT_EQ(s, "x123456");
}

TEST_F(Edit, AnEditThatDoesNotScrollStopsTypingAtItsRightEdge) {
  auto voldesc = Make("SETVOLDESC");
  const TEdit system_id(voldesc.get(), 101);
  // Set as high as the text is long, so that the width of the field, and not the byte limit, is
  // what stops the typing.
  system_id.Set_Text_Limit(200);
  const std::string wide(200, 'W');
  Type_Text(voldesc.get(), 101, wide);
  std::string typed;
  system_id.Get_Text(typed);
  // The exact count depends on the font, so the test asks just for more than a few characters and
  // fewer than all, then measures the typed text against the width of the widget.
  EXPECT_GT(typed.size(), 5u);
  EXPECT_LT(typed.size(), wide.size());
  auto* edit = static_cast<QLineEdit*>(voldesc->Control(101));
  EXPECT_LE(edit->fontMetrics().horizontalAdvance(QString::fromStdString(typed)), edit->width());
  // What the program puts there is kept whole.
  system_id.Set_Text(wide.c_str());
  system_id.Get_Text(typed);
  EXPECT_EQ(typed, wide);

  // The item dialog's edits scroll: a whole 255-character path can be typed, no more.
  auto item = Make("ITEMDLG");
  const TEdit source(item.get(), 104);
  source.Set_Text_Limit(255);
  // Three hundred characters are offered, so the 255 that remain show the limit at work and not
  // the width of the field.
  Type_Text(item.get(), 104, std::string(300, 'p'));
  EXPECT_EQ(source.Get_Text_Len(), 255);
}

using Buttons = Built;

TEST_F(Buttons, TextEnablingAndClicks) {
  auto d = Make("CDMAINWIN");
  int clicks = 0;
  // The handler counts runs of the command, so the second click, on the disabled button, has to
  // leave the count at 1.
  d->On_Command(112, [&] { ++clicks; });
  const TButton job(d.get(), 112);
  job.Set_Text("Verify CD");
  std::string s;
  job.Get_Text(s);
  EXPECT_EQ(s, "Verify CD");
  Click(d.get(), 112);
  job.Enable(false);
  EXPECT_FALSE(job.Is_Enabled());
  Click(d.get(), 112);
  EXPECT_EQ(clicks, 1) << "a disabled button does not run its command";
  job.Enable(true);
  EXPECT_TRUE(job.Is_Enabled());
}

// The control numbers do not show the groups: 111, 106 and 116 exclude one another, and 115 and
// 117 form a second group. Checking one in either group must leave the other group alone.
TEST_F(Buttons, RadioGroupsRunAsTheTemplateGroupsThem) {
  auto d = Make("CDSETUP");
  const TRadioButton direct(d.get(), 111), new_image(d.get(), 106), existing(d.get(), 116);
  const TRadioButton iso(d.get(), 115), audio(d.get(), 117);
  const TCheckBox last(d.get(), 109), pause(d.get(), 114);
  const auto modes = [&] { return std::vector<int>{direct.Get_Check(), new_image.Get_Check(), existing.Get_Check()}; };
  EXPECT_EQ(modes(), (std::vector<int>{0, 0, 0}));
  direct.Check();
  new_image.Check();
  EXPECT_EQ(modes(), (std::vector<int>{0, 1, 0}));
  iso.Check();
  EXPECT_EQ(new_image.Get_Check(), 1) << "the format radios are a group of their own";
  // The program may clear a group, as the setup dialog does before checking the record's value.
  new_image.Uncheck();
  EXPECT_EQ(modes(), (std::vector<int>{0, 0, 0}));
  Click(d.get(), 116);
  EXPECT_EQ(modes(), (std::vector<int>{0, 0, 1}));
  // A disabled radio can still be set by the program.
  audio.Set_Check(1);
  EXPECT_EQ(audio.Get_Check(), 1);
  // Setting 117 from the program still clears 115, so the group stays exclusive even when the
  // button set is disabled.
  EXPECT_EQ(iso.Get_Check(), 0);
  last.Check();
  pause.Check();
  // Each check box reads 1 when checked, so a sum of 2 means that both hold at once.
  EXPECT_EQ(last.Get_Check() + pause.Get_Check(), 2) << "check boxes are independent";
  Click(d.get(), 109);
  EXPECT_EQ(last.Get_Check(), 0);
}

TEST_F(Buttons, StaticsShowTheirTextAsPlainText) {
  auto d = Make("DISPPRIVOL");
  const TStatic volume(d.get(), 114);
  std::string s;
  // The template's own text is a single space, so the length is 1 before anything has been set.
  EXPECT_EQ(volume.Get_Text(s), 1);
  EXPECT_EQ(s, " ");
  // A descriptor read from a disc may hold anything: it is shown as written, never as markup.
  volume.Set_Text("<b>CDROM</b> & more");
  volume.Get_Text(s);
  EXPECT_EQ(s, "<b>CDROM</b> & more");
  EXPECT_EQ(static_cast<QLabel*>(d->Control(114))->textFormat(), Qt::PlainText);
  // Six bytes take five characters and the terminator, and the tag's characters count like any
  // others.
  char buf[6];
  EXPECT_EQ(volume.Get_Text(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "<b>CD");
}

// A handle can lack a control in several ways: an unknown id, an id of another kind of control, no
// dialog at all, or a dialog destroyed later. Calls then return -1, so callers need not check
// Valid first.
TEST_F(Buttons, HandlesOnMissingControlsOrGoneDialogsDoNothing) {
  auto d = Make("CDMAINWIN");
  const TListBox none(d.get(), 999);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Add_String("x"), -1);
  EXPECT_EQ(none.Get_Count(), -1);
  EXPECT_EQ(none.Get_Sel_Index(), -1);
  EXPECT_EQ(TEdit(d.get(), 106).Get_Text_Len(), -1) << "106 is a list, not an edit";
  EXPECT_EQ(TListBox(d.get(), -1).Get_Count(), -1);
  EXPECT_EQ(TListBox().Get_Count(), -1);

  const TListBox paths(d.get(), 106);
  ASSERT_TRUE(paths.Valid());
  // The handle was valid until here. It has to notice that the dialog is gone, since it was made
  // from a plain pointer that now leads nowhere.
  d.reset();
  EXPECT_FALSE(paths.Valid());
  EXPECT_EQ(paths.Add_String("x"), -1);
  paths.Clear_List();
}

TEST_F(Buttons, AProgressBarHoldsItsPositionInsideItsRange) {
  auto d = Make("CDMAINWIN");
  const TProgressBar bar(d.get(), 120);
  ASSERT_TRUE(bar.Valid());
  auto* widget = qobject_cast<QProgressBar*>(d->Control(120));
  // Asserted rather than expected, because the next line goes through the pointer.
  ASSERT_NE(widget, nullptr) << "msctls_progress32 is a progress bar";
  EXPECT_FALSE(widget->isTextVisible());
  // As the common control starts: 0 to 100, at 0.
  EXPECT_EQ(bar.Get_Low(), 0);
  EXPECT_EQ(bar.Get_High(), 100);
  EXPECT_EQ(bar.Get_Pos(), 0);
  bar.Set_Range(0, 1000);
  bar.Set_Pos(250);
  EXPECT_EQ(bar.Get_Pos(), 250);
  // Out-of-range positions are moved to the nearest end, not ignored: 5000 gives 1000 and -3 gives
  // 0. Ignoring them would leave the bar at 250.
  bar.Set_Pos(5000);
  EXPECT_EQ(bar.Get_Pos(), 1000) << "a position past the end stays at the end";
  bar.Set_Pos(-3);
  EXPECT_EQ(bar.Get_Pos(), 0);
  EXPECT_EQ(TProgressBar(d.get(), 119).Get_Pos(), -1) << "119 is a static, not a bar";
}

// Messages travel from Put_Status through the Report_C to the ListBoxReport, which writes into
// list 107. A message with a detail takes two lines, the second indented by two spaces, so two
// calls give three lines, at 0 to 2.
TEST(ListBoxReport, StatusLinesGoIntoTheListAndStopWithIt) {
  auto d = std::make_unique<TDialog>(nullptr, "CDMAINWIN");
  ASSERT_EQ(d->Build(), 0);
  ListBoxReport list(TListBox(d.get(), 107));
  Report_C report(&list);
  Put_Status(&report, "Adding /home/a");
  Put_Status(&report, "Program Error", "Unable to add item");
  EXPECT_EQ(List_Lines(d.get(), 107), (Strings{"Adding /home/a", "Program Error", "  Unable to add item"}));
  EXPECT_EQ(TListBox(d.get(), 107).Get_Sel_Index(), 2) << "the newest line is selected";
  std::string s;
  EXPECT_EQ(list.Get_Line(0, s), 0);
  EXPECT_EQ(s, "Adding /home/a");
  EXPECT_EQ(list.Get_Line(3, s), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Just the window goes. The list and report objects live on in this function, so a late status
  // message must be dropped quietly. Count then gives 0, where a bare TListBox would give -1.
  d.reset();
  Put_Status(&report, "after the window", "is gone");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add_Line("x"), -1);
}

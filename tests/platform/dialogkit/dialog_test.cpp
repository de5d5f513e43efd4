// TDialog on the program's templates: building, dialog units, life cycle, keyboard, child mode.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "common/recording.h"
#include "common/temp_dir.h"
#include "dialog_driver.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/frame_window.h"
#include "platform/dialogkit/render_png.h"

namespace {

// The placement test walks this list, so a template missing here is not covered by it.
const char* const all_templates[] = {"CDMAINWIN", "STATUSDLG", "CDSETUP", "SETVOLDESC", "DISPPRIVOL",
                                     "ITEMDLG",   "CDSESSIONS", "CDDIR", "CDUTILS",    "MYINPUTDIALOG"};

// A dialog that counts its set-ups and close tests and can refuse to close.
class Probe : public TDialog {
public:
  explicit Probe(const char* name, QWidget* parent = nullptr) : TDialog(parent, name) {}
  void SetupWindow() override {
    TDialog::SetupWindow();
    ++setups;
    // Called after the count, so a hook that ends the dialog at once still leaves setups at 1.
    if (on_setup) on_setup(*this);
  }
  bool CanClose() override {
    // Refused closes count too, which lets tests tell a route that asks from one that ends the
    // dialog directly.
    ++asked;
    return allow;
  }
  std::function<void(Probe&)> on_setup;
  int setups = 0;
  int asked = 0;
  bool allow = true;
};

// Counts the Show events of one widget.
class ShowCounter : public QObject {
public:
  // Sees only events from now on, so it has to be made before the run that may show the widget.
  explicit ShowCounter(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    shows += e->type() == QEvent::Show;
    return false;
  }
  int shows = 0;
};

}  // namespace

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int v, num, den, want;
  };
  // Exact results stay as they are: 10*6/4 is 15. Halves move away from zero: 1*6/4 is 1.5 and
  // gives 2, -1*6/4 is -1.5 and gives -2. Other fractions go to the nearest: 7*13/8 is 11.375 and
  // gives 11, 251*13/8 is 407.875 and gives 408.
  for (const Case& c : {Case{10, 6, 4, 15}, Case{1, 6, 4, 2}, Case{3, 6, 4, 5}, Case{-118, 6, 4, -177},
                        Case{-1, 6, 4, -2}, Case{7, 13, 8, 11}, Case{0, 13, 8, 0}, Case{251, 13, 8, 408}})
    EXPECT_EQ(Mul_Div(c.v, c.num, c.den), c.want) << c.v << "*" << c.num << "/" << c.den;
}

TEST(DialogBuild, EveryControlIsPlacedInDialogUnitsOfItsDialogsFont) {
  for (const char* name : all_templates) {
    SCOPED_TRACE(name);
    TDialog d(nullptr, name);
    ASSERT_EQ(d.Build(), 0);
    const BaseUnits b = d.Base_Units();
    EXPECT_GT(b.cx, 2);
    EXPECT_EQ(b.cy, QFontMetrics(d.font()).height());
    const DialogTemplate& t = d.Template();
    // Horizontal units are quarters of the base width and vertical units eighths of the base
    // height. With base units of 6 by 13, a width of 10 becomes 15 pixels and a height of 7
    // becomes 11.
    EXPECT_EQ(d.size(), QSize(Mul_Div(t.Width, b.cx, 4), Mul_Div(t.Height, b.cy, 8)));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "dialogs have no sizing border";
    EXPECT_EQ(d.windowTitle().toStdString(), t.Caption);
    ASSERT_EQ(d.Controls().size(), t.Controls.size());
    for (const TDialog::BuiltControl& c : d.Controls()) {
      const ControlTemplate& u = c.Template;
      const QRect want(Mul_Div(u.X, b.cx, 4), Mul_Div(u.Y, b.cy, 8), Mul_Div(u.Width, b.cx, 4),
                       Mul_Div(u.Height, b.cy, 8));
      QRect got = c.Widget->geometry();
      if (u.Kind == ControlKind::ComboBox) got.setHeight(want.height());  // the field keeps its own height
      EXPECT_EQ(got, want) << "id " << u.Id << " line " << u.Line;
      EXPECT_EQ(c.Widget->parentWidget(), &d);
      // Several controls may carry -1, the customary id for those a program never addresses, so
      // looking it up would prove nothing.
      if (u.Id != -1) {
        EXPECT_EQ(d.Control(u.Id), c.Widget);
      }
    }
  }
}

TEST(DialogBuild, FontsFollowTheTemplatesFaceAndSize) {
  TDialog main(nullptr, "CDMAINWIN"), sessions(nullptr, "CDSESSIONS");
  ASSERT_EQ(main.Build(), 0);
  ASSERT_EQ(sessions.Build(), 0);
  // Judged by the glyphs: some fixed-pitch faces do not say they are.
  const auto fixed = [](const QFont& f) {
    const QFontMetrics m(f);
    // A narrow letter, a wide one and the space must all advance equally; the space matters
    // because columns are padded with it.
    return m.horizontalAdvance('i') == m.horizontalAdvance('W') && m.horizontalAdvance(' ') == m.horizontalAdvance('W');
  };
  EXPECT_FALSE(fixed(main.font()));
  EXPECT_EQ(main.font().pointSize(), 8);
  EXPECT_TRUE(fixed(sessions.font())) << "session columns line up only in a fixed-pitch font";
  EXPECT_EQ(sessions.font().pointSize(), 10);
  // The list shows its lines in the dialog's font.
  EXPECT_TRUE(fixed(sessions.Control(101)->font()));
}

TEST(DialogBuild, ControlsBecomeTheWidgetsOfTheirKindWithTheirStyles) {
  TDialog d(nullptr, "CDSETUP");
  ASSERT_EQ(d.Build(), 0);
  EXPECT_NE(qobject_cast<QLineEdit*>(d.Control(102)), nullptr);
  auto* work_frame = qobject_cast<QGroupBox*>(d.Control(122));
  ASSERT_NE(work_frame, nullptr);
  EXPECT_EQ(work_frame->title(), "Work Directory");
  EXPECT_NE(qobject_cast<QRadioButton*>(d.Control(111)), nullptr);
  EXPECT_NE(qobject_cast<QCheckBox*>(d.Control(109)), nullptr);
  auto* drives = qobject_cast<QComboBox*>(d.Control(108));
  ASSERT_NE(drives, nullptr);
  EXPECT_FALSE(drives->isEditable()) << "a drop-down list only offers its lines";
  EXPECT_NE(qobject_cast<QPushButton*>(d.Control(104)), nullptr);
  EXPECT_FALSE(d.Control(117)->isEnabled()) << "CD Audio Format is created disabled";
  EXPECT_TRUE(d.Control(115)->isEnabled());
  int lines = 0;
  for (const TDialog::BuiltControl& c : d.Controls()) {
    if (c.Template.Kind == ControlKind::HorizontalLine || c.Template.Kind == ControlKind::VerticalLine) {
      auto* f = qobject_cast<QFrame*>(c.Widget);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameShape(), c.Template.Kind == ControlKind::HorizontalLine ? QFrame::HLine : QFrame::VLine);
      ++lines;
    }
    if (c.Template.Kind == ControlKind::Static) {
      EXPECT_EQ(c.Widget->focusPolicy(), Qt::NoFocus);
    }
  }
  EXPECT_EQ(lines, 7);  // the seventh sets the long names row apart
  // Frames lie under what they frame: a click in the work directory edit reaches the edit.
  QWidget* edit = d.Control(102);
  EXPECT_EQ(d.childAt(edit->geometry().center()), edit);
  // ...and paint under them, also where the template names the frame after what it frames (box
  // 122 after edit 102): every frame stacks below every other control.
  const QObjectList stack = d.children();
  // Qt keeps sibling widgets in children() from bottom to top, so an index serves as stacking
  // height. The start values are the far ends of the range, and comparing the highest frame with
  // the lowest other control covers every pair at once.
  qsizetype highest_frame = -1, lowest_other = stack.size();
  for (const TDialog::BuiltControl& c : d.Controls()) {
    const ControlKind k = c.Template.Kind;
    const qsizetype at = stack.indexOf(c.Widget);
    ASSERT_GE(at, 0);
    if (k == ControlKind::GroupBox || k == ControlKind::HorizontalLine || k == ControlKind::VerticalLine)
      highest_frame = std::max(highest_frame, at);
    else
      lowest_other = std::min(lowest_other, at);
  }
  EXPECT_LT(highest_frame, lowest_other);
}

// Where the dialog stands when its set-up runs (it is ended there, never shown).
QRect Opened_At(Probe& d) {
  // The hook left in d refers to this local, so d must not be run again after the function
  // returns. Destroy(5) ends the run during set-up, and getting 5 back shows that the hook ran and
  // placed was filled.
  QRect placed;
  d.on_setup = [&](Probe& p) {
    placed = QRect(p.pos(), p.size());
    p.Destroy(5);
  };
  EXPECT_EQ(d.Execute(), 5);
  return placed;
}

TEST(DialogBuild, APopUpIsPlacedRelativeToItsOwnersClientArea) {
  // Far enough from the screen's edges that both fit where their templates put them.
  QWidget owner;
  // The geometry set here excludes any window frame, which fits the test: positions are measured
  // from the client area's corner.
  owner.setGeometry(250, 100, 400, 300);
  owner.show();
  for (const char* name : {"CDSETUP", "DISPPRIVOL"}) {
    SCOPED_TRACE(name);
    Probe d(name, &owner);
    const QRect placed = Opened_At(d);
    const BaseUnits b = d.Base_Units();
    // A dialog that did not fit would be moved inside the screen, and the offset checked next
    // would no longer hold.
    ASSERT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(placed)) << "the case needs a larger screen";
    // The owner's client corner in screen coordinates plus the template's position in pixels. With
    // base units of 6 by 13, a position of 10, 8 lies 15 pixels right of that corner and 13 below
    // it.
    EXPECT_EQ(placed.topLeft(), owner.mapToGlobal(QPoint(0, 0)) +
                                    QPoint(Mul_Div(d.Template().X, b.cx, 4), Mul_Div(d.Template().Y, b.cy, 8)));
  }
}

TEST(DialogBuild, APopUpNearTheScreensEdgeIsMovedInsideItsAvailableArea) {
  // The directory and descriptor dialogs sit above and left of their owner; the others right of and
  // below it: an owner in each corner of the screen pushes one kind or the other out of sight.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize owner_size(300, 200);
  // QRect::bottomRight is the last pixel inside the area, hence the added 1. In an area of 1920 by
  // 1080 at 0,0 it is 1919,1079; less 300,200 and plus 1,1 the owner starts at 1620,880 and ends
  // exactly at the edge.
  const QPoint corners[] = {area.topLeft(), area.bottomRight() - QPoint(owner_size.width(), owner_size.height()) +
                                                QPoint(1, 1)};
  for (const QPoint& corner : corners) {
    QWidget owner;
    owner.setGeometry(QRect(corner, owner_size));
    owner.show();
    for (const char* name : {"CDDIR", "DISPPRIVOL", "CDSETUP", "CDSESSIONS"}) {
      SCOPED_TRACE(std::string(name) + " owner at " + std::to_string(corner.x()) + "," + std::to_string(corner.y()));
      Probe d(name, &owner);
      const QRect placed = Opened_At(d);
      // A dialog larger than the area could not lie inside it wherever it was moved, so size is
      // ruled out first as the cause of a failure.
      ASSERT_LE(placed.width(), area.width());
      ASSERT_LE(placed.height(), area.height());
      EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height() << " in " << area.width() << "x" << area.height();
    }
  }
}

TEST(DialogLife, ButtonsRunTheirHandlersAndAPostedCloseEndsTheRun) {
  Probe d("CDUTILS");
  int sessions = 0;
  d.On_Command(101, [&] { ++sessions; });
  d.On_Command(104, [&] {
    d.Post_Close(7);
    EXPECT_TRUE(d.isVisible()) << "a posted close waits until the handler has returned";
  });
  ModalDriver driver;
  // All three clicks belong to one step, so the posted close cannot be carried out before the step
  // returns to the event loop.
  driver.Next([](QWidget* w) {
    Click(w, 101);
    Click(w, 101);
    Click(w, 104);
  });
  EXPECT_EQ(d.Execute(), 7);
  EXPECT_EQ(sessions, 2);
  EXPECT_EQ(d.setups, 1);
  // Plain commands do not ask the close test; the single count belongs to the posted close.
  EXPECT_EQ(d.asked, 1);
  EXPECT_FALSE(d.isVisible());
}

TEST(DialogLife, TheCloseTestCanKeepTheDialogOpen) {
  Probe d("CDUTILS");
  d.allow = false;
  d.On_Command(104, [&] { d.CloseWindow(3); });
  ModalDriver driver;
  // The second step has to be Current: a dialog that refused to close is not shown again, so Next
  // would find no new window and time out.
  driver.Next([](QWidget* w) { Click(w, 104); })
      .Current([&](QWidget* w) {
        EXPECT_EQ(w, &d) << "still open after a refused close";
        d.allow = true;
        Click(w, 104);
      });
  EXPECT_EQ(d.Execute(), 3);
  EXPECT_EQ(d.asked, 2);
}

// Each case acts on an ITEMDLG with the focus in its first edit; the dialog must end with `result`
// after asking its close test `asked` times.
namespace {
struct CloseCase {
  const char* what;
  std::function<void(Probe&)> act;
  int result;
  int asked;
};

// Every case gets a new Probe, so asked starts from 0, and prepare runs before Execute so that its
// handlers are in place when the step acts.
void Expect_Closes(const std::vector<CloseCase>& cases, const std::function<void(Probe&)>& prepare) {
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.what);
    Probe d("ITEMDLG");
    prepare(d);
    ModalDriver driver;
    driver.Next([&](QWidget*) {
      d.Control(104)->setFocus();
      c.act(d);
    });
    EXPECT_EQ(d.Execute(), c.result);
    EXPECT_EQ(d.asked, c.asked);
  }
}
}  // namespace

// Only the OK route asks the close test. Escape and the close button both take the cancel route,
// which ends the dialog without asking, hence their count of 0.
TEST(DialogLife, EnterEscapeAndTheCloseButtonRunTheStandardCommands) {
  Expect_Closes({
      // Focus in an edit and no default button: Enter is OK, which asks the close test.
      {"enter", [](Probe& d) { QTest::keyClick(d.Control(104), Qt::Key_Return); }, IDOK, 1},
      {"escape", [](Probe& d) { QTest::keyClick(d.Control(104), Qt::Key_Escape); }, IDCANCEL, 0},
      {"close button", [](Probe& d) { d.close(); }, IDCANCEL, 0},
  }, [](Probe&) {});
}

TEST(DialogLife, AHandlerForCancelReplacesTheDefault) {
  // As a dialog does that must not vanish under running work: Escape and the close button only
  // ask it to stop.
  Probe d("CDDIR");
  int cancels = 0;
  d.On_Command(IDCANCEL, [&] { ++cancels; });
  // With the cancel handler replaced, Escape and close no longer end the run, so this button does;
  // without it Execute would not return.
  d.On_Command(104, [&] { d.Destroy(0); });
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    w->close();
    EXPECT_TRUE(w->isVisible());
    Click(w, 104);
  });
  EXPECT_EQ(d.Execute(), 0);
  // One from Escape and one from close(), which shows that both reach the same handler.
  EXPECT_EQ(cancels, 2);
}

TEST(DialogLife, OkAndCancelButtonsAnswerOneThroughTheCloseTestAndZeroAtOnce) {
  // On_Ok_Cancel changes what the keys and the close button answer as well as the two buttons: the
  // cancel routes now end with 0 where the defaults give IDCANCEL.
  Expect_Closes({
      {"ok button", [](Probe& d) { Click(&d, 106); }, 1, 1},
      {"enter", [](Probe& d) { QTest::keyClick(d.Control(104), Qt::Key_Return); }, 1, 1},
      {"cancel button", [](Probe& d) { Click(&d, 107); }, 0, 0},
      {"escape", [](Probe& d) { QTest::keyClick(d.Control(104), Qt::Key_Escape); }, 0, 0},
      {"close button", [](Probe& d) { d.close(); }, 0, 0},
  }, [](Probe& d) { d.On_Ok_Cancel(106, 107); });
  // A refused close keeps the dialog open on Ok; Cancel still ends it.
  Probe d("ITEMDLG");
  d.On_Ok_Cancel(106, 107);
  d.allow = false;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    Click(w, 106);
    EXPECT_TRUE(w->isVisible());
    Click(w, 107);
  });
  EXPECT_EQ(d.Execute(), 0);
  // The refused Ok asked once; Cancel then ended the dialog without asking, although allow was
  // still false.
  EXPECT_EQ(d.asked, 1);
}

TEST(DialogLife, EnterPressesTheFocusedButtonElseTheDefaultButton) {
  Probe d("CDDIR");
  std::vector<int> pressed;
  // The id is captured by value because the handlers run after the loop is over. 102 is recorded
  // too, so that a wrong button being pressed would show up in the list.
  for (int id : {102, 103, 104}) d.On_Command(id, [&pressed, id] { pressed.push_back(id); });
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    d.Control(101)->setFocus();
    QTest::keyClick(d.Control(101), Qt::Key_Return);  // the list: the default button, Done
    d.Control(103)->setFocus();
    QTest::keyClick(d.Control(103), Qt::Key_Return);  // a focused button: that button
    // The handlers only record their ids and none of them ends the dialog, so the step has to do
    // it.
    static_cast<TDialog*>(w)->Destroy(0);
  });
  d.Execute();
  EXPECT_EQ(pressed, (std::vector<int>{104, 103}));
}

TEST(DialogLife, SetUpMayEndTheDialogAtOnceOrPostItsClose) {
  {
    Probe d("CDSESSIONS");
    ShowCounter shows(&d);
    d.on_setup = [](Probe& p) { p.Destroy(4); };
    EXPECT_EQ(d.Execute(), 4);
    EXPECT_EQ(shows.shows, 0) << "ended during set-up: never shown";
    EXPECT_EQ(d.asked, 0);
  }
  {
    Probe d("CDSESSIONS");
    // Unlike Destroy, a posted close goes through the close test even when it comes from set-up:
    // asked is 1 here and 0 above.
    d.on_setup = [](Probe& p) { p.Post_Close(3); };
    EXPECT_EQ(d.Execute(), 3);
    EXPECT_EQ(d.asked, 1);
  }
}

TEST(DialogLife, AMissingTemplateFailsTheRun) {
  ReportingFixture reporting;
  Probe d("NOSUCHDLG");
  // The run fails before set-up, so setups stays 0, and -1 sets the failure apart from the results
  // the other tests end with.
  EXPECT_EQ(d.Execute(), -1);
  EXPECT_EQ(d.setups, 0);
  EXPECT_EQ(reporting.Drain().front(), "Program Error|Unable to load dialog template NOSUCHDLG");
}

TEST(DialogChild, AFramesClientIsAChildThatOnlyItsButtonsClose) {
  // The frame must be declared before the dialog. Create makes the dialog its child, and a parent
  // deletes its remaining children; destroyed first, the dialog takes itself out of the frame,
  // which must not delete an object on the stack.
  QWidget frame;
  Probe d("CDMAINWIN");
  // A start value that no close in this test produces, so a finish with 0 can be told from no
  // finish at all.
  int finished = -100;
  QObject::connect(&d, &QDialog::finished, [&](int r) { finished = r; });
  d.On_Command(114, [&] { d.Post_Close(0); });
  ASSERT_EQ(d.Create(&frame), 0);
  // A plain QWidget does not follow its child's size, so the test sets it.
  frame.resize(d.size());
  ASSERT_TRUE(Show_Active(&frame));
  EXPECT_FALSE(d.isWindow());
  EXPECT_EQ(d.parentWidget(), &frame);
  EXPECT_EQ(d.pos(), QPoint(0, 0));
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.setups, 1);

  d.Control(106)->setFocus();
  QTest::keyClick(d.Control(106), Qt::Key_Escape);
  QTest::keyClick(d.Control(106), Qt::Key_Return);
  EXPECT_TRUE(d.isVisible()) << "Escape and Enter do not end the main window";
  EXPECT_EQ(finished, -100);

  d.allow = false;
  Click(&d, 114);
  // Carries out the posted close, which is still waiting when Click returns.
  QCoreApplication::processEvents();
  EXPECT_TRUE(d.isVisible());
  d.allow = true;
  Click(&d, 114);
  QCoreApplication::processEvents();
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(d.isVisible());
  // One refused and one accepted click on 114. The Escape and Enter sent earlier added nothing, so
  // neither key reaches the close test.
  EXPECT_EQ(d.asked, 2);
}

TEST(DialogChild, TheFrameTakesItsClientsSizeAsksItsCloseTestAndClosesWithIt) {
  // On the heap because the frame becomes its parent and deletes it; a client on the stack would
  // be destroyed twice.
  auto* client = new Probe("CDMAINWIN");
  client->On_Command(114, [client] { client->Post_Close(0); });
  TFrameWindow frame("STARLOOM 2.2  Tarnwell Labs Inc.", client);
  ASSERT_EQ(frame.Create(), 0);
  ASSERT_FALSE(client->Ended());
  frame.show();
  EXPECT_EQ(frame.windowTitle(), "STARLOOM 2.2  Tarnwell Labs Inc.");
  EXPECT_EQ(frame.size(), client->size());
  EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
  EXPECT_EQ(client->parentWidget(), &frame);
  EXPECT_FALSE(frame.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(frame.windowFlags() & Qt::WindowMinimizeButtonHint);

  client->allow = false;  // as while a job runs
  // The frame passes the question on to its client: a refusal there makes close() return false and
  // leaves both standing.
  EXPECT_FALSE(frame.close());
  EXPECT_TRUE(frame.isVisible());
  EXPECT_EQ(client->asked, 1);

  client->allow = true;
  Click(client, 114);  // as "&Terminate": a posted close through the close test
  QCoreApplication::processEvents();
  EXPECT_TRUE(client->Ended());
  EXPECT_FALSE(frame.isVisible()) << "the frame closes with its client";
  // The first was the refused frame.close(), the second the posted close. When the frame then
  // closes after its client, the client is not asked again.
  EXPECT_EQ(client->asked, 2) << "one close test for one close";
}

TEST(DialogChild, ClosingTheFrameEndsItsClient) {
  auto* client = new Probe("CDMAINWIN");
  int finished = -100;
  QObject::connect(client, &QDialog::finished, [&](int r) { finished = r; });
  TFrameWindow frame("frame", client);
  ASSERT_EQ(frame.Create(), 0);
  frame.show();
  // The opposite direction to the test above: closing the frame asks the client once and then ends
  // it with result 0.
  EXPECT_TRUE(frame.close());
  EXPECT_TRUE(client->Ended());
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(client->asked, 1);
}

TEST(DialogKeyboard, MnemonicsPressTheirButtons) {
  // Declared before the dialog for the same reason as above: the child on the stack has to be
  // destroyed first.
  QWidget frame;
  TDialog d(nullptr, "CDMAINWIN");
  std::vector<int> pressed;
  for (int id : {109, 114, 108}) d.On_Command(id, [&pressed, id] { pressed.push_back(id); });
  ASSERT_EQ(d.Create(&frame), 0);
  frame.resize(d.size());
  ASSERT_TRUE(Show_Active(&frame));
  d.Control(107)->setFocus();
  const Qt::Key keys[] = {Qt::Key_A, Qt::Key_T, Qt::Key_S};  // &Add Path, &Terminate, &Setup Session
  for (size_t i = 0; i < 3; ++i) {
    // Sent to the frame, not to a button, because shortcuts are matched for the whole active
    // window; that is why Show_Active must have succeeded.
    QTest::keyClick(&frame, keys[i], Qt::AltModifier);
    // A mnemonic shows the button going down and up before it clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.size() == i + 1; }, 2000));
  }
  EXPECT_EQ(pressed, (std::vector<int>{109, 114, 108}));
}

TEST(DialogRender, ADialogRendersToAPngOfItsSize) {
  TempDir dir;
  TDialog d(nullptr, "CDMAINWIN");
  // Building is enough for rendering; the dialog is never shown.
  ASSERT_EQ(d.Build(), 0);
  const std::string path = (dir / "main.png").string();
  ASSERT_EQ(Render_To_Png(&d, path.c_str()), 0);
  // These eight bytes are the signature that opens every PNG file. Loading the file through QImage
  // then checks that it decodes to the dialog's size.
  EXPECT_EQ(Read_File(path).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(QImage(QString::fromStdString(path)).size(), d.size());
  // A missing directory is reported as -1 and is not created.
  EXPECT_EQ(Render_To_Png(&d, (dir / "no" / "such" / "dir.png").string().c_str()), -1);
}

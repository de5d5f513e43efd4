// Show_Errors through the Qt display: the message box and the status dialog.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "dialog_driver.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/error_display.h"
#include "platform/dialogkit/list_box_report.h"
#include "support/error_queue.h"
#include "support/status_report.h"

using Strings = std::vector<std::string>;

namespace {

// The Qt display and a status report on the main dialog's list 107, for one test.
class QtReporting : public ::testing::Test {
protected:
  void SetUp() override {
    // The main dialog is built but not shown; its list 107 exists from here on and receives the
    // report lines that the tests read back.
    ASSERT_EQ(main.Build(), 0);
    Set_Error_Display(&display);
    ErrQ.Status_Hook = &report;
    // Messages left over from an earlier test would join this one's, and a single message would
    // then open the status dialog in place of a box.
    char h[512], d[512];
    while (!ErrQ.Empty()) ErrQ.Get(h, d);
  }
  // ErrQ and the error display setting outlive the fixture, so both pointers are cleared before
  // the members they point to are destroyed.
  void TearDown() override {
    ErrQ.Status_Hook = nullptr;
    Set_Error_Display(nullptr);
  }
  DialogErrorDisplay display;
  // Order matters from here on: list takes the address of main and report that of list, and
  // members are constructed from top to bottom and destroyed in reverse.
  TDialog main{nullptr, "CDMAINWIN"};
  ListBoxReport list{TListBox(&main, 107)};
  Report_C report{&list};
};

}  // namespace

TEST_F(QtReporting, OneMessageIsAStopBoxWithTheKindAsTextAndTheMessageAsTitle) {
  Program_Error(ErrQ, "Unable to add item");
  int boxes = 0;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    ++boxes;
    EXPECT_EQ(Box_Text(w), "Program Error");
    EXPECT_EQ(Window_Title(w), "Unable to add item");
    EXPECT_EQ(box->informativeText().toStdString(), "Unable to add item") << "and in the body below the kind";
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), &main) << "owned by the window given";
    Click(w, IDOK);
  });
  // Blocks until the step has clicked OK, so boxes and the queue can be checked straight after it.
  Show_Errors(main.HWindow());
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(ErrQ.Empty());
  // The report on the main dialog indents a message by two spaces under its kind; the status
  // dialog indents by three.
  EXPECT_EQ(List_Lines(&main, 107), (Strings{"Program Error", "  Unable to add item"}));
}

// A frame cuts a title that does not fit ("Unable to... directory"): the box is as wide as its title
// in bold with room for the frame's icon and buttons, whatever the kind, and shows the message whole.
TEST_F(QtReporting, OneMessageBoxIsWideEnoughForItsTitleAndShowsTheMessageInItsBody) {
  struct Case {
    void (*report)(ErrQ_C&, const char*);
    const char* kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {User_Error, "User Error", "Unable to create work directory"},
      {User_Message, "User Message", "Ok"},
      {Program_Error, "Program Error", "Unable to open the existing image file in the work directory"},
      {User_Message, "User Message", std::string(70, 'W')},  // the longest text the queue keeps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    c.report(ErrQ, c.message.c_str());
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(Box_Text(w), c.kind);
      EXPECT_EQ(Window_Title(w), c.message);
      EXPECT_EQ(box->informativeText().toStdString(), c.message);
      QFont bold = w->font();
      bold.setBold(true);
      const int title = QFontMetrics(bold).horizontalAdvance(QString::fromStdString(c.message));
      const int buttons = 4 * QFontMetrics(w->font()).height();  // icon, minimise, maximise, close
      const int room = w->screen()->availableGeometry().width();
      // The width is capped by the screen: a title of 900 pixels and a font height of 16 need 964,
      // but on a screen 800 wide only 800 can be asked for.
      EXPECT_GE(w->width(), std::min(title + buttons, room)) << "title " << title << " buttons " << buttons;
      EXPECT_LE(w->width(), room);
      Click(w, IDOK);
    });
    Show_Errors(main.HWindow());
    // Each case has its own driver, so an empty queue proves that a box opened for this message
    // and its checks ran.
    EXPECT_TRUE(driver.Finished());
  }
}

TEST_F(QtReporting, SeveralMessagesAreTheStatusDialogNewestFirst) {
  User_Error(ErrQ, "Max items already entered, sorry");
  Program_Error(ErrQ, "Unable to add item");
  // The dialog runs inside Show_Errors, so its result is caught from the finished signal.
  int result_seen = 0;
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    TDialog* d = As_Dialog(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Template_Name(), "STATUSDLG");
    EXPECT_EQ(Window_Title(w), "Status Dialog");
    // The user error was queued first and the program error second, so the dialog lists them in
    // reverse, while list 107, checked at the end, keeps the order of queueing.
    EXPECT_EQ(List_Lines(w, 101), (Strings{"Program Error", "   Unable to add item", "User Error",
                                           "   Max items already entered, sorry"}));
    EXPECT_EQ(TListBox(d, 101).Get_Horizontal_Extent(), 500);
    QObject::connect(d, &QDialog::finished, [&](int r) { result_seen = r; });
    Click(w, IDOK);
  });
  Show_Errors(nullptr);
  EXPECT_EQ(result_seen, IDOK) << "OK (id 1) ends the list";
  EXPECT_TRUE(ErrQ.Empty());
  EXPECT_EQ(List_Lines(&main, 107), (Strings{"User Error", "  Max items already entered, sorry", "Program Error",
                                             "  Unable to add item"}));
}

TEST_F(QtReporting, AMessageQueuedWhileADialogChecksItsInputIsShownOverThatDialog) {
  // As a dialog's close test does: queue, show, and stay open.
  TDialog item(&main, "ITEMDLG");
  item.On_Command(106, [&] {
    User_Error(ErrQ, "Must specify a destination");
    // Runs a nested modal loop inside the button's handler, so the Click that started it does not
    // return until the box is closed.
    Show_Errors(item.HWindow());
  });
  item.On_Command(107, [&] { item.Destroy(0); });
  std::string shown;
  ModalDriver driver;
  // The second step fires while the first is still inside its Click. Once the box has closed, the
  // item dialog is the active modal window again without being shown anew, so the third step uses
  // Current.
  driver.Next([](QWidget* w) { Click(w, 106); })
      .Next([&](QWidget* box) {
        shown = Window_Title(box);
        EXPECT_EQ(box->parentWidget(), &item);
        Click(box, IDOK);
      })
      .Current([&](QWidget* w) {
        EXPECT_EQ(w, &item);
        Click(w, 107);
      });
  EXPECT_EQ(item.Execute(), 0);
  EXPECT_EQ(shown, "Must specify a destination");
}

TEST_F(QtReporting, ADialogWhoseSetUpFailsShowsItsMessagesThenClosesItself) {
  // As the sessions dialog does when the writer cannot be asked: show, post a close, stop.
  class Failing : public TDialog {
  public:
    Failing() : TDialog(nullptr, "CDSESSIONS") {}
    void SetupWindow() override {
      TDialog::SetupWindow();
      User_Message(ErrQ, "Unable to get the blocks left");
      Show_Errors(HWindow());
      // Posted, not immediate: set-up returns first, and the close then ends the run with
      // IDCANCEL.
      Post_Close(IDCANCEL);
    }
  } dialog;
  std::string shown;
  ModalDriver driver;
  // The dialog is not yet visible when the box opens, so the box is the first modal window
  // recorded and Next picks it. No step is needed for the dialog, which ends through its own
  // posted close.
  driver.Next([&](QWidget* box) {
    shown = Window_Title(box);
    EXPECT_FALSE(dialog.isVisible()) << "the messages come before the dialog is shown";
    Click(box, IDOK);
  });
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  EXPECT_EQ(shown, "Unable to get the blocks left");
}

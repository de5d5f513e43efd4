/*
 * Opens the program on a test bus and drives its main dialog through the same controls a user
 * would press. Open must run first, since it sets the main pointer that the readers and actions
 * use.
 */
#include "main_fixture.h"

#include "dialog_driver.h"
#include "platform/dialogkit/controls.h"

void MainWindow::TearDown() { app.reset(); }

void MainWindow::Open(const TestBus::Options& options) {
  char h[512], d[512];
  while (!ErrQ.Empty()) ErrQ.Get(h, d);
  // The error queue outlives a single window, so messages left by an earlier test are drained
  // before this one starts.
  bus.Start(options);
  app = std::make_unique<TMyApp>();
  ASSERT_EQ(app->InitMainWindow(), 0);
  main = app->Main_Dialog();
  ASSERT_NE(main, nullptr);
}

std::vector<std::string> MainWindow::Paths() const { return List_Lines(main, Id_Path_List); }

std::vector<std::string> MainWindow::Report() const { return List_Lines(main, Id_Report_List); }

std::string MainWindow::Button_Text(int id) const { return Control_Text(main, id); }

bool MainWindow::Enabled(int id) const { return TButton(main, id).Is_Enabled(); }

void MainWindow::Add_Path(const std::string& source, const std::string& cd_name) {
  ModalDriver driver;
  // Queued before the click, so that a handler is waiting when the modal dialog appears.
  driver.Next([&](QWidget* w) {
    Type_Text(w, 104, source);
    Type_Text(w, 105, cd_name);
    Click(w, 106);
  });
  Click(main, Id_Add_Path);
}

void MainWindow::Setup_Session(const std::function<void(QWidget*)>& set) {
  ModalDriver driver;
  driver.Next([&](QWidget* w) {
    set(w);
    Click(w, 104);
  });
  Click(main, Id_Setup_Session);
}

::testing::AssertionResult In_Order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  // Greedy single pass: lines a, x, b against want a, b move at through 1, 1, 2. An empty want
  // succeeds.
  size_t at = 0;
  for (const std::string& l : lines)
    if (at < want.size() && l == want[at]) ++at;
  if (at == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return ::testing::AssertionFailure() << "missing \"" << want[at] << "\" (or later) in:" << all;
}

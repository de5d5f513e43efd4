#pragma once
// The desktop program's window for one test: the application object, its frame and main dialog over
// a test bus, and the readings tests take of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/my_app.h"
#include "dialog_fixture.h"
#include "dialogs/main_dlg.h"

class MainWindow : public ::testing::Test {
protected:
  void TearDown() override;

  // Starts the program over a fresh bus; the window is then open (or the test has failed).
  void Open(const TestBus::Options& options = {});

  // Lines of list 106 ("Paths Selected") and 107 ("Status Report").
  std::vector<std::string> Paths() const;
  std::vector<std::string> Report() const;
  std::string Button_Text(int id) const;
  bool Enabled(int id) const;
  // Adds an item through "&Add Path" and the item dialog, as a user types it.
  void Add_Path(const std::string& source, const std::string& cd_name);
  // Runs "&Setup Session": set acts on the setup dialog, then Ok is pressed.
  void Setup_Session(const std::function<void(QWidget*)>& set);

  TestBus bus;
  std::unique_ptr<TMyApp> app;
  MainDiag_C* main = nullptr;
};

// Whether want appears in lines in this order, other lines allowed between.
::testing::AssertionResult In_Order(const std::vector<std::string>& lines, const std::vector<std::string>& want);

// "&Print Report" and "Clear &Report" on the main window's status report, with the printer set by
// STARLOOM_PRINTER: the exact bytes that reach it, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dialog_driver.h"
#include "main_fixture.h"
#include "platform/dialogkit/controls.h"

using Strings = std::vector<std::string>;

namespace {

class Printing : public MainWindow {
protected:
  void SetUp() override {
    Open();
    printed = (bus.dir / "printer.out").string();
    Use_Printer(printed);
  }
  void TearDown() override {
    unsetenv("STARLOOM_PRINTER");
    MainWindow::TearDown();
  }
  static void Use_Printer(const std::string& setting) { setenv("STARLOOM_PRINTER", setting.c_str(), 1); }

  // Presses "&Print Report"; the displays it showed.
  std::vector<Dismisser::Shown> Print() {
    Dismisser dismiss;
    before = std::time(nullptr);
    Click(main, Id_Print_Report);
    after = std::time(nullptr);
    return dismiss.shown;
  }

  // What the printer must have received for these lines: the heading with a time of the print, each
  // line, a form feed; every newline as carriage return and line feed.
  ::testing::AssertionResult Printed(const Strings& lines) const {
    const std::string got = Read_File(printed);
    std::string body;
    for (const std::string& l : lines) body += l + "\r\n\r";
    body += "\f";
    for (std::time_t t = before; t <= after; ++t) {
      char when[32];
      ctime_r(&t, when);
      std::string heading = "STARLOOM Report for " + std::string(when, 24) + "\r\n\r\n\r\r\n\r";
      if (got == heading + body) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "printed: [" << got << "]";
  }

  std::string printed;
  std::time_t before = 0, after = 0;
};

}  // namespace

TEST_F(Printing, TheWholeReportGoesOutWithItsHeadingAndAFormFeedAndStaysInTheList) {
  const std::string long_line = "Adding /" + std::string(292, 'p');
  ASSERT_EQ(long_line.size(), 300u);
  Put_Status(main->State().Report.get(), "Creating DB of files to copy");
  Put_Status(main->State().Report.get(), long_line.c_str());
  User_Message(ErrQ, "Ready to write image to CD writer");  // an echoed message: two lines
  {
    Dismisser dismiss;
    Show_Errors(nullptr);
  }
  const Strings lines = Report();
  ASSERT_EQ(lines.size(), 4u);

  EXPECT_TRUE(Print().empty());
  EXPECT_TRUE(Printed(lines));
  EXPECT_EQ(Report(), lines) << "printing does not change the list";

  // A printer command, started without a shell, receives the same bytes.
  Use_Printer("|dd of=" + printed + " status=none");
  EXPECT_TRUE(Print().empty());
  EXPECT_TRUE(Printed(lines));
}

TEST_F(Printing, AnEmptyOrClearedReportPrintsTheHeadingAndAFormFeed) {
  EXPECT_TRUE(Print().empty());
  EXPECT_TRUE(Printed({}));
  Put_Status(main->State().Report.get(), "a line", "its detail");
  ASSERT_EQ(Report().size(), 2u);
  Click(main, Id_Clear_Report);
  EXPECT_TRUE(Report().empty());
  EXPECT_TRUE(Print().empty());
  EXPECT_TRUE(Printed({}));
}

TEST_F(Printing, APrinterThatCannotBeOpenedOrWrittenIsReported) {
  struct Case {
    std::string setting;
    bool needs_lines;
    Strings shown;
  };
  const Case cases[] = {
      {(bus.dir / "no" / "such" / "dir").string(), false, {"Unable to open the printer", "No such file or directory"}},
      {"|/nonexistent/lp -d office", false, {"Unable to open the printer", "No such file or directory"}},
      {"/dev/full", true, {"User Message", "Unable to print line in report"}},
      // Nothing but the heading to print: its write fails as well.
      {"/dev/full", false, {"User Message", "Unable to print line in report"}},
      // The command reads everything and then fails.
      {"|grep -q no-such-text", true, {"User Message", "The printer command grep ended with exit status 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Click(main, Id_Clear_Report);
    if (c.needs_lines) Put_Status(main->State().Report.get(), "a line to print");
    const Strings lines = Report();
    Use_Printer(c.setting);
    const std::vector<Dismisser::Shown> shown = Print();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].box);
    EXPECT_EQ(shown[0].lines, c.shown);
    const Strings after_print = Report();
    ASSERT_GE(after_print.size(), lines.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), after_print.begin())) << "the report's lines stay";
  }
}

TEST_F(Printing, APrinterCommandThatExitsAtOnceIsReportedWithItsExitStatus) {
  // false may end before or after the lines reach the pipe: a failed write may come first.
  for (int lines : {0, 200}) {
    SCOPED_TRACE(lines);
    Click(main, Id_Clear_Report);
    for (int i = 0; i < lines; ++i) Put_Status(main->State().Report.get(), "a line to print");
    Use_Printer("|false");
    Dismisser dismiss;
    Click(main, Id_Print_Report);
    std::vector<std::string> shown = dismiss.All_Lines();
    for (std::string& line : shown) line.erase(0, line.find_first_not_of(' '));  // list details are indented
    EXPECT_NE(std::find(shown.begin(), shown.end(), "The printer command false ended with exit status 1"),
              shown.end());
    for (const std::string& line : shown) {
      if (line.find("Unable to print") != std::string::npos) {
        EXPECT_EQ(line, "Unable to print line in report");
      }
    }
  }
}

/*
 * Drives the global ErrQ through the calls that file reports and checks where each report comes
 * out: in list, which echoes it as it arrives, in display, which records what Show_Errors puts up,
 * or from Drain, which yields the queued entries newest first as "kind|message". The value of
 * errno is an input as well as a result here, because several of the calls choose their text by it
 * and some clear it. The last two tests stand apart from the queue and cover the status lines and
 * the message pump.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/recording.h"
#include "platform/recordkit/kit_errors.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

using Strings = std::vector<std::string>;

class ErrorQueue : public ::testing::Test, public ReportingFixture {};

TEST_F(ErrorQueue, OneEntryIsAMessageBoxWithKindAsTextAndMessageAsCaption) {
  Program_Error(ErrQ, "Unable to add item");
  Show_Errors(nullptr);
  ASSERT_EQ(display.shown.size(), 1u);
  EXPECT_TRUE(display.shown[0].box);
  EXPECT_EQ(display.shown[0].lines, (Strings{"Program Error", "Unable to add item"}));
  EXPECT_EQ(list.lines, (Strings{"Program Error", "  Unable to add item"}));
  // Lines count from 0, so 1 is the second of the two lines just echoed: the selection follows the
  // newest line.
  EXPECT_EQ(list.selected, 1);
  EXPECT_TRUE(ErrQ.Empty());
}

TEST_F(ErrorQueue, SeveralEntriesAreListedNewestFirstWithIndentedDetails) {
  User_Error(ErrQ, "Max items already entered, sorry");
  Program_Error(ErrQ, "Unable to add item");
  Show_Errors(nullptr);
  ASSERT_EQ(display.shown.size(), 1u);
  // Two entries no longer fit the box form, so they come as a list in which details are indented
  // by three spaces; the echo in the status list uses two.
  EXPECT_FALSE(display.shown[0].box);
  EXPECT_EQ(display.shown[0].lines, (Strings{"Program Error", "   Unable to add item", "User Error",
                                             "   Max items already entered, sorry"}));
}

TEST_F(ErrorQueue, EmptyQueueShowsNothing) {
  Show_Errors(nullptr);
  EXPECT_TRUE(display.shown.empty());
}

// The queue holds 20 entries. Reports 0 to 19 fill it, then the 21st call overwrites the newest
// entry with the overflow pair, so report 19 is lost and 0 to 18 stay. Shown as two lines each,
// that makes 40.
TEST_F(ErrorQueue, OverflowKeepsNineteenOldestAndTheOverflowPairOnTop) {
  ErrQ.Status_Hook = nullptr;
  for (int i = 0; i < 25; ++i) User_Message(ErrQ, ("report " + std::to_string(i)).c_str());
  Show_Errors(nullptr);
  ASSERT_EQ(display.shown.size(), 1u);
  const Strings& l = display.shown[0].lines;
  ASSERT_EQ(l.size(), 40u);
  EXPECT_EQ(l[0], "Unable to add to ErrQ");
  EXPECT_EQ(l[1], "   To many error messages");
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(l[size_t(2 + 2 * i)], "User Message");
    EXPECT_EQ(l[size_t(3 + 2 * i)], "   report " + std::to_string(18 - i));
  }
}

TEST_F(ErrorQueue, OverflowPairIsEchoedEachTimeItIsWritten) {
  for (int i = 0; i < 22; ++i) User_Message(ErrQ, "x");
  int overflow_lines = 0;
  for (auto& s : list.lines) overflow_lines += s == "Unable to add to ErrQ";
  EXPECT_EQ(overflow_lines, 2);  // the 21st and 22nd reports
}

TEST_F(ErrorQueue, TextsAreCutAtTheQueueWidthInQueueAndEcho) {
  // A text naming a path of 255 characters is kept whole; a longer one is cut at the width.
  const std::string whole = "Unable to open " + std::string(255, 'p') + ": Permission denied";
  User_Message(ErrQ, whole.c_str());
  // The text has 15 + 255 + 19 = 289 characters, so the width must be at least that. The two
  // spaces of the echo's indent do not count against it.
  EXPECT_EQ(list.lines.back(), "  " + whole);
  const std::string longer(400, 'a');
  User_Message(ErrQ, longer.c_str());
  EXPECT_EQ(list.lines.back(), "  " + std::string(size_t(ErrQ.Width()), 'a'));
  EXPECT_EQ(Drain(), (Strings{"User Message|" + std::string(size_t(ErrQ.Width()), 'a'), "User Message|" + whole}));
}

// With a system error in errno, the caller's text becomes the kind and the system's text the
// message.
TEST_F(ErrorQueue, ProblemOccurredUsesLibraryTextAndResetsErrorNumber) {
  errno = ENOENT;
  Problem_Occurred(ErrQ, "Unable to open the printer");
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Drain(), (Strings{std::string("Unable to open the printer|") + std::strerror(ENOENT)}));
}

TEST_F(ErrorQueue, ProblemOccurredAfterAKitErrorKeepsTheKitNumber) {
  errno = kit::Err_Locked;
  Problem_Occurred(ErrQ, "Delete file failure in delete db");
  EXPECT_EQ(errno, kit::Err_Locked);
  EXPECT_EQ(Drain(), (Strings{"Problem Occoured|Delete file failure in delete db"}));
  // The kit number was kept on purpose by the call, so the test clears it before other code reads
  // errno.
  errno = 0;
}

// Three sorts of number go in: a known kit error gives its text, an unknown one its figure, a
// system error the library's text. Drain lists them in reverse order of the calls.
TEST_F(ErrorQueue, KitErrorNamesTheKitTextOrItsNumber) {
  errno = kit::Err_Duplicate;
  Kit_Error(ErrQ, "Insert cbinsert");
  errno = -999;
  Kit_Error(ErrQ, "Move_File cbgetr");
  EXPECT_EQ(errno, -999);
  errno = EACCES;
  Kit_Error(ErrQ, "Open_Data_Files cbopen");
  EXPECT_EQ(Drain(), (Strings{std::string("Open_Data_Files cbopen|") + std::strerror(EACCES),
                              "Move_File cbgetr|error number -999", "Insert cbinsert|duplicate key"}));
  errno = 0;
}

// A message about a file names it in full when it fits; a longer path keeps its end (the file's
// own name and the reason), marked, and never starts inside a UTF-8 letter.
TEST_F(ErrorQueue, FileMessagesNameThePathAndKeepItsEndWhenLong) {
  const size_t w = size_t(ErrQ.Width());
  const std::string gone = "/file.txt: No such file or directory";
  // A detail that is too long becomes "..." plus its last w - 3 bytes. In the last case the path
  // has 6 + 2 + (w - 4) = w + 4 bytes, so the kept part would begin with the letter's second byte;
  // dropping that byte leaves a result of w - 1 bytes.
  struct Case {
    std::string path;
    int err;
    std::string detail;
  } cases[] = {
      {"/src/a.txt", EACCES, "/src/a.txt: Permission denied"},
      {"/src/a.txt", 0, "/src/a.txt"},
      {std::string(w, 'd'), 0, std::string(w, 'd')},
      {"/" + std::string(w, 'd') + "/file.txt", ENOENT, "..." + std::string(w - 3 - gone.size(), 'd') + gone},
      // The cut would fall on the second byte of an e acute: it moves past the letter.
      {"/xxxxx\xC3\xA9" + std::string(w - 4, 'x'), 0, "..." + std::string(w - 4, 'x')},
  };
  for (const Case& c : cases) {
    // A value different from c.err shows that the reason comes from the argument and not from
    // errno, which the call sets to 0 in either case.
    errno = EIO;
    File_Message(ErrQ, "Unable to open source file", c.path.c_str(), c.err);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Drain(), Strings{"Unable to open source file|" + c.detail}) << c.path;
  }
}

TEST(StatusReport, NullDetailAddsOneLineAndAReportWithoutListDoesNothing) {
  RecordingList list;
  Report_C report(&list);
  Put_Status(&report, "Cutting the CD");
  EXPECT_EQ(list.lines, (Strings{"Cutting the CD"}));
  EXPECT_EQ(list.selected, 0);
  Report_C none;
  Put_Status(&none, "nothing", "at all");
  Put_Status(nullptr, "nothing");
}

TEST(MessagePump, ReturnsAtOnceWithoutAKitAndRunsAnInstalledPump) {
  static int pumped = 0;
  EXPECT_EQ(Service_Messages(), 0);
  Set_Message_Pump([] { ++pumped; });
  Service_Messages();
  // Taking the pump out again keeps it from running in later tests, and the call after it must
  // leave the count at 1.
  Set_Message_Pump(nullptr);
  Service_Messages();
  EXPECT_EQ(pumped, 1);
}

// Ask_Input: one line of text from the user, with its three options.
#include "dialogs/input_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstring>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "platform/dialogkit/controls.h"

using Strings = std::vector<std::string>;

// Build makes the controls without running the dialog, so no driver is needed here. Each row holds
// an id, then left, top, width and height in the units of the dialog's own 220 by 74: the prompt,
// for instance, ends at 12 + 196 = 208.
TEST(AskInput, SizeAndPlacesFollowTheTemplate) {
  char buffer[8] = {};
  MyInputDialog_C dialog(nullptr, "Prompt", buffer, 7, 0);
  ASSERT_EQ(dialog.Build(), 0);
  Expect_Layout(dialog, 220, 74, {{105, 12, 8, 196, 16}, {101, 12, 28, 196, 12}, {102, 48, 54, 50, 14}, {103, 122, 54, 50, 14}});
}

// Ask_Input blocks until its dialog closes, so the user's side is scripted first: Next takes the
// dialog or box that opens next, Current the one left in front after the last closed. OK on the
// empty field brings up the refusal, and a second OK with text ends the call with 1.
TEST(AskInput, RequiredInputIsRefusedUntilGivenAndTheDialogShowsItsPromptAndCaption) {
  QtDisplay display;
  // 65 bytes for a limit of 64: the limit leaves the terminator out. The old text is there to show
  // that it does not reach the field unless the preset option is given.
  char buffer[65] = "old";
  std::string title, prompt, refusal_text, refusal_title;
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        title = Window_Title(w);
        prompt = Control_Text(w, 105);
        EXPECT_EQ(Control_Text(w, 101), "") << "without option 4 the field starts empty";
        Click(w, 102);
      })
      .Next([&](QWidget* box) {
        refusal_text = Box_Text(box);
        refusal_title = Window_Title(box);
        Click(box, IDOK);
      })
      .Current([&](QWidget* w) {
        EXPECT_EQ(As_Dialog(w)->Template_Name(), "MYINPUTDIALOG") << "still open after the refusal";
        Type_Text(w, 101, "/tmp/copies");
        Click(w, 102);
      });
  EXPECT_EQ(Ask_Input(nullptr, "Copy files into", buffer, 64, Input_Required), 1);
  EXPECT_EQ(title, "Input Needed");
  EXPECT_EQ(prompt, "Copy files into");
  // A lone message is split over its box: the kind of message is the text, the message itself the
  // window title.
  EXPECT_EQ(refusal_text, "User Message");
  EXPECT_EQ(refusal_title, "Must supply input");
  EXPECT_STREQ(buffer, "/tmp/copies");
  // Showing the refusal also takes it off the queue. One left behind would hold the next dialog
  // open, as the test with the queued message shows.
  EXPECT_TRUE(ErrQ.Empty());
}

// Both halves return 0 but leave different buffers, so a caller has to go by the result, not by
// the buffer's contents.
TEST(AskInput, CancelReturnsZeroAndLeavesWhatTheLastRefusedAttemptCopied) {
  QtDisplay display;
  {
    char buffer[16] = "kept";
    ModalDriver driver;
    driver.Next([](QWidget* w) {
      Type_Text(w, 101, "typed");
      Click(w, 103);
    });
    EXPECT_EQ(Ask_Input(nullptr, "Name", buffer, 15, Input_Required), 0);
    EXPECT_STREQ(buffer, "kept") << "Cancel checks and copies nothing";
  }
  {
    // OK copies the empty text before the missing input is refused; Cancel does not bring the old
    // text back.
    char buffer[16] = "kept";
    ModalDriver driver;
    driver.Next([](QWidget* w) { Click(w, 102); })
        .Next([](QWidget* box) { Click(box, IDOK); })
        .Current([](QWidget* w) { Click(w, 103); });
    EXPECT_EQ(Ask_Input(nullptr, "Name", buffer, 15, Input_Required), 0);
    EXPECT_STREQ(buffer, "") << "the refused empty attempt was copied";
  }
}

TEST(AskInput, OptionsCapitaliseAndPresetAndTheLimitStopsTyping) {
  QtDisplay display;
  struct Case {
    int options;
    const char* preset;
    const char* typed;  // null: press OK on what the field holds
    const char* want;
  };
  // In the first case the buffer holds "x" but the preset option is off, so the result is DOCS/OLD
  // with no trace of the x. Digits and slashes pass through unchanged.
  const Case cases[] = {
      {Input_Upper_Case, "x", "docs/Old", "DOCS/OLD"},
      {Input_Preset, "start", nullptr, "start"},
      {0, "", "0123456789ABCDEF", "0123456789"},                      // the limit is 10 characters
      {0, "", "", ""},                                                // empty is fine without option 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    char buffer[11] = {};
    // Copies at most 10 bytes into 11 zeroed ones, so the last byte stays the terminator whatever
    // the preset's length.
    std::strncpy(buffer, c.preset, 10);
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      if (c.typed) Type_Text(w, 101, c.typed);
      Click(w, 102);
    });
    EXPECT_EQ(Ask_Input(nullptr, "Prompt", buffer, 10, c.options), 1);
    EXPECT_STREQ(buffer, c.want);
  }
}

// OK closes the dialog only when the queue is empty. The first press finds the older message,
// shows it and stays open although the answer is fine; showing it empties the queue, so the second
// press returns 1.
TEST(AskInput, AMessageQueuedBeforeTheDialogKeepsItOpenOnce) {
  QtDisplay display;
  User_Message(ErrQ, "Left from before");
  char buffer[16] = {};
  Strings shown;
  ModalDriver driver;
  driver
      .Next([](QWidget* w) {
        Type_Text(w, 101, "answer");
        Click(w, 102);
      })
      .Next([&](QWidget* box) {
        shown = {Box_Text(box), Window_Title(box)};
        Click(box, IDOK);
      })
      .Current([](QWidget* w) { Click(w, 102); });
  EXPECT_EQ(Ask_Input(nullptr, "Prompt", buffer, 15, 0), 1);
  EXPECT_EQ(shown, (Strings{"User Message", "Left from before"}));
  EXPECT_STREQ(buffer, "answer");
}

// The caller's buffer holds max_chars bytes: an answer longer than that (a preset the program put
// there) is refused and the buffer is left as it was; typing stops at the bytes, not the letters.
TEST(AskInput, AnAnswerLongerThanTheBufferIsRefusedNotCut) {
  QtDisplay display;
  char buffer[9] = "preset12";
  std::string refusal, typed;
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        // Set_Text puts in all 22 bytes, past the limit that holds for typing, as a program's
        // preset could. Only this way does OK get to see a text longer than 8 bytes.
        Set_Text(w, 101, "much longer than eight");
        Click(w, 102);
      })
      .Next([&](QWidget* box) {
        refusal = Box_Text(box) + "|" + Window_Title(box);
        Click(box, IDOK);
      })
      .Current([&](QWidget* w) {
        EXPECT_STREQ(buffer, "preset12") << "nothing copied";
        // Ten bytes are typed against a limit of 8: four letters fill it exactly and the fifth is
        // dropped whole, so no letter is cut in half.
        Type_Text(w, 101, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // five two-byte letters
        TEdit(As_Dialog(w), 101).Get_Text(typed);
        Click(w, 102);
      });
  EXPECT_EQ(Ask_Input(nullptr, "Directory", buffer, 8, Input_Preset), 1);
  EXPECT_EQ(refusal, "User Error|Input is longer than 8 bytes");
  EXPECT_EQ(typed, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_STREQ(buffer, typed.c_str());
  EXPECT_TRUE(ErrQ.Empty());
}

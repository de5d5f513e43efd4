// The sessions dialog on the virtual writer: the bytes still writable, one line per session, the
// listing of the selected session, and what a failing writer shows.
#include "dialogs/sessions_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "disc_sessions.h"
#include "platform/dialogkit/controls.h"
#include "scsi/opcodes.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

enum : int { Id_List = 101, Id_Done = 102, Id_Space = 103, Id_Expand = 104 };

// text right-aligned in a field of width characters.
std::string R(int width, const std::string& text) {
  return std::string(size_t(width) - text.size(), ' ') + text;
}
std::string Line(int session, int tracks, long start_bytes, long length_bytes) {
  return R(5, std::to_string(session)) + R(5, std::to_string(tracks)) + R(15, std::to_string(start_bytes)) +
         R(15, std::to_string(length_bytes));
}

class SessionsDialog : public ::testing::Test {
protected:
  void Start(uint32_t blocks = 333000) {
    drive.reset();  // the old drive lets go of the disc first
    drive = disc::Start_Writer(dir / "disc.img", blocks);
  }
  void TearDown() override { Aspi::Shutdown(); }

  // The next session, holding one small file.
  int32_t Session_With(const std::string& file) {
    dir.Write("s_" + file + "/" + file, "in " + file);
    return disc::Write_Session(writer, dir / ("s_" + file), dir / (file + ".iso"));
  }

  // Runs the dialog; one that has not closed after timeout_ms fails the test and is closed.
  void Run(int timeout_ms = 10000) {
    SessionsDlg_C dialog(&parent, writer);
    bool ended = false;
    QTimer::singleShot(timeout_ms, &dialog, [&] {
      if (ended) return;
      ADD_FAILURE() << "the sessions dialog did not close";
      dialog.Destroy(-1);
    });
    dialog.Execute();
    ended = true;
  }

  TempDir dir;
  std::shared_ptr<VirtualWriter> drive;
  DeviceInfo_C writer = disc::Writer_Entry();
  QtDisplay display;
  QWidget parent;
};

TEST_F(SessionsDialog, ABlankDiscShowsItsWritableBytesAndNoSessionToExpand) {
  Start();
  parent.setGeometry(100, 80, 300, 200);
  parent.show();
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        TDialog* d = As_Dialog(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Window_Title(w), "CD Track Detail");
        Expect_Layout(*d, 198, 207,
                      {{Id_Space, 12, 12, 132, 8}, {Id_List, 12, 42, 174, 144}, {Id_Done, 30, 186, 50, 14},
                       {Id_Expand, 120, 186, 50, 14}});
        const auto& header = d->Controls()[1];
        EXPECT_EQ(header.Widget->geometry(), d->To_Pixels(QRect(12, 30, 174, 8)));
        EXPECT_EQ(qobject_cast<QLabel*>(header.Widget)->text().toStdString(),
                  "  Ses  Trks         Start         Length");
        EXPECT_EQ(d->pos(), parent.mapToGlobal(QPoint(0, 0)) + d->To_Pixels(QRect(14, 23, 0, 0)).topLeft());
        EXPECT_EQ(Control_Text(w, Id_Space), "Bytes Available: 681984000");  // 333000 blocks
        EXPECT_TRUE(List_Lines(w, Id_List).empty());
        Click(w, Id_Expand);
      })
      .Next([](QWidget* box) {
        EXPECT_EQ(Box_Text(box), "User Message");
        EXPECT_EQ(Window_Title(box), "Must select a session to expand on");
        Click(box, IDOK);
      })
      .Current([](QWidget* w) { Click(w, Id_Done); });
  Run();
}

TEST_F(SessionsDialog, SessionsAreListedInOrderAndExpandListsTheSelectedOne) {
  Start();
  ASSERT_EQ(Session_With("ONE.TXT"), 0);
  ASSERT_EQ(Session_With("TWO.TXT"), 300 + 11400);         // a session takes at least 300 blocks
  ASSERT_EQ(Session_With("THREE.TXT"), 11700 + 300 + 6900);
  ModalDriver driver;
  driver
      .Next([&](QWidget* w) {
        EXPECT_EQ(List_Lines(w, Id_List), (Strings{Line(1, 1, 0, 614400), Line(2, 1, 11700L * 2048, 614400),
                                                   Line(3, 1, 18900L * 2048, 614400)}));
        EXPECT_EQ(Control_Text(w, Id_Space), "Bytes Available: " + std::to_string((333000L - 26100) * 2048));
        TListBox(As_Dialog(w), Id_List).Set_Sel_Index(1);
        Click(w, Id_Expand);
        Click(w, Id_Done);
      })
      .Next([](QWidget* w) {
        ASSERT_NE(As_Dialog(w), nullptr);
        EXPECT_EQ(Window_Title(w), "CD Directory Listing");
        const Strings lines = List_Lines(w, 101);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[2].find("  TWO.TXT"), std::string::npos) << lines[2];
        Click(w, 104);
      });
  Run();
}

TEST_F(SessionsDialog, ASessionOfTwoTracksShowsItsLastTrack) {
  Start();
  std::vector<uint8_t> data(30 * 2048);
  int32_t start = 0;
  ASSERT_EQ(Prepare_Writer(writer, start, 0), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write_Blocks(writer, data.data(), start + 30 * i, 30), 0);
  ASSERT_EQ(Start_Write(writer, 0), 0);
  const int32_t second = First_Writable_Address(writer);
  ASSERT_EQ(second, 300);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(Write_Blocks(writer, data.data(), second + 30 * i, 30), 0);
  ASSERT_EQ(Finish_CD(writer, 0), 0);
  ModalDriver driver;
  driver.Next([](QWidget* w) {
    EXPECT_EQ(List_Lines(w, Id_List), (Strings{Line(1, 2, 300L * 2048, 450L * 2048)}));
    Click(w, Id_Done);
  });
  Run();
}

class FullDisc : public SessionsDialog, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FullDisc, ShowsNoBytesAvailable) {
  Start(GetParam());
  ASSERT_EQ(Session_With("ONE.TXT"), 0);
  ModalDriver driver;
  driver.Next([](QWidget* w) {
    EXPECT_EQ(Control_Text(w, Id_Space), "Bytes Available: 0");
    EXPECT_EQ(List_Lines(w, Id_List).size(), 1u);
    Click(w, Id_Done);
  });
  Run();
}

// One session and the gap behind it fill the disc exactly; or the gap reaches past its end, so the
// next writable address lies beyond the lead-out.
INSTANTIATE_TEST_SUITE_P(SessionsDialog, FullDisc, ::testing::Values(300u + 11400u, 300u + 11000u));

// A session whose writing stopped before fixation is marked, whether its open track still reports
// unwritten blocks (shorter than the minimum) or not (the writer's next address tells).
TEST_F(SessionsDialog, ASessionLeftOpenIsMarkedIncomplete) {
  for (const int32_t written : {10, 330}) {
    SCOPED_TRACE(written);
    fs::remove(dir / "disc.img");
    fs::remove(dir / "disc.img.toc");
    Start();
    ASSERT_EQ(Session_With("ONE.TXT"), 0);
    std::vector<uint8_t> data(30 * 2048);
    int32_t start = 0;
    ASSERT_EQ(Prepare_Writer(writer, start, 0), 0);
    for (int32_t done = 0; done < written; done += 10) ASSERT_EQ(Write_Blocks(writer, data.data(), start + done, 10), 0);
    const long length = std::max(written, int32_t(300));
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      EXPECT_EQ(List_Lines(w, Id_List),
                (Strings{Line(1, 1, 0, 614400), Line(2, 1, long(start) * 2048, length * 2048) + " (incomplete)"}));
      Click(w, Id_Done);
    });
    Run();
  }
}

// A failing writer: the device layer's texts and the dialog's own line in one list, then the
// dialog closes by itself.
TEST_F(SessionsDialog, AWriterFailingWhileTheListFillsShowsWhyAndCloses) {
  struct Case {
    uint32_t nth_track_info;  // which track information command fails
    const char* text;
  };
  const std::vector<Case> cases = {
      {1, "Unable to get the blocks left"},                       // Space_Left
      {2, "Unable to get session count in add last session"},     // Session_Count
      {4, "Unable to query device tracks report"},                // inside Session_Info
      {5, "Unable to query device in tracks report"},             // the dialog's own track loop
  };
  Start();
  ASSERT_EQ(Session_With("ONE.TXT"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    drive->Clear_Faults();
    drive->Add_Fault(FaultRule::Fail(Op::Track_Information, c.nth_track_info, 3, 0x02));
    ModalDriver driver;
    driver.Next([&](QWidget* w) {
      ASSERT_NE(As_Dialog(w), nullptr);
      EXPECT_EQ(As_Dialog(w)->Template_Name(), "STATUSDLG");
      const Strings lines = List_Lines(w, 101);
      ASSERT_GE(lines.size(), 4u) << "the device layer's texts come with it";
      EXPECT_EQ(lines[0], "User Message");
      EXPECT_EQ(lines[1], std::string("   ") + c.text);
      Click(w, IDOK);
    });
    Run();
  }
}

}  // namespace

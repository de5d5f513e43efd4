// The progress a session job reports, stage by stage, against the virtual writer at a set speed:
// the counts reach the image's blocks, the rate is the writer's speed, and the time left told
// midway is the time the stage then took.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_setup.h"
#include "app/main_state.h"
#include "app/session_job.h"
#include "app/tray.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "e2e_checks.h"
#include "platform/aspi/aspi_manager.h"
#include "support/progress.h"
#include "support/text_utils.h"
#include "virtual_writer/virtual_writer.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Speed = 8;  // 600 blocks a second
// 3 MiB is 1536 blocks of 2048 bytes, about 2.6 seconds of writing at 600 blocks a second. That
// leaves time for several figures before the last second, which the pace check skips.
constexpr size_t Source_Bytes = 3u << 20;

// Keeps what the job reports together with the time it arrived, so that a test can compare an
// estimate made midway with what happened afterwards.
class Recorder final : public ProgressSink {
public:
  struct Shown {
    ProgressFigures figures;
    Clock::time_point at;
  };
  void Show(const ProgressFigures& f) override { shown.push_back({f, Clock::now()}); }
  // The stage is taken from the last figures shown, or is empty if nothing has been shown since
  // `shown` was last cleared.
  void Clear() override { ends.push_back(shown.empty() ? "" : shown.back().figures.stage); }
  // Every figure shown for the stage, in order.
  std::vector<Shown> Of(const std::string& stage) const {
    std::vector<Shown> out;
    for (const Shown& s : shown)
      if (s.figures.stage == stage) out.push_back(s);
    return out;
  }
  // Repeats in a row are folded into one, but a stage that comes back is listed again: A, A, B, A
  // gives A, B, A.
  std::vector<std::string> Stages() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
      if (out.empty() || out.back() != s.figures.stage) out.push_back(s.figures.stage);
    return out;
  }
  std::vector<Shown> shown;
  std::vector<std::string> ends;  // the stage each Clear ended
};

class ProgressJob : public ::testing::Test {
protected:
  void SetUp() override {
    // The speed goes through the environment to cover that way of setting it. The variable is
    // removed once it has been read, so it does not reach later tests in the same process.
    setenv("STARLOOM_VIRTUAL_SPEED", std::to_string(Speed).c_str(), 1);
    VirtualWriterConfig config = Test_Writer_Config(dir / "disc.img");
    config.speed = VirtualWriterConfig::From_Environment().speed;
    unsetenv("STARLOOM_VIRTUAL_SPEED");
    ASSERT_EQ(config.speed, Speed);
    writer = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(writer));
    ASSERT_EQ(Main_Setup(state, &report, ui, false), 0);
    Copy_Text(state.Setup->Work_Dir, (dir / "WORK").c_str(), 256);
    source = dir.Write("src/data.bin", e2e::Bytes(Source_Bytes, 7)).string();
    state.Items->at(0) = std::make_unique<PathItem_T>();
    Copy_Text(state.Items->at(0)->Source_Name, source.c_str(), 256);
    Copy_Text(state.Items->at(0)->CD_Name, "\\DATA.BIN", 256);
    // The sink is installed last, so the recording holds nothing from the setup steps above.
    Set_Progress_Sink(&sink);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so its pointer has to be withdrawn before the fixture
    // is destroyed.
    Set_Progress_Sink(nullptr);
    Aspi::Shutdown();
  }
  // As the tests use it, mode 0 builds and writes directly, mode 1 builds an image file and cuts
  // it, and mode 2 with `verify` set to 1 just verifies. The tray is locked anew before each job.
  int16_t Run(int16_t mode, int16_t verify) {
    state.Setup->Image_Mode = mode;
    state.Setup->Verify_CD = verify;
    Lock_Tray(state, ui);
    EXPECT_EQ(state.Tray_Locked, 1);
    return Session_Job(state, ui);
  }

  // A stage that counts up to total, shown at most every tenth of a second.
  static void Expect_Counts(const std::vector<Recorder::Shown>& s, uint64_t total) {
    ASSERT_GE(s.size(), 2u);
    for (size_t i = 0; i < s.size(); ++i) {
      SCOPED_TRACE(Progress_Line(s[i].figures));
      EXPECT_EQ(s[i].figures.total, total);
      EXPECT_LE(s[i].figures.done, total);
      if (i > 0) {
        EXPECT_GE(s[i].figures.done, s[i - 1].figures.done);
      }
      // The throttle: the last figures come at the end, the others a tenth of a second apart.
      if (i > 0 && i + 1 < s.size()) {
        EXPECT_GE(s[i].at - s[i - 1].at, std::chrono::milliseconds(95));
      }
    }
    EXPECT_EQ(s.back().figures.done, total) << "the stage ends at its total";
  }

  // A stage that the writer paces: the rate is its speed, the time left is the time it then took.
  static void Expect_Writer_Pace(const std::vector<Recorder::Shown>& s) {
    // The time of the last figures stands for the end of the stage; the real time left at any
    // earlier point is measured against it.
    const Clock::time_point end = s.back().at;
    int rated = 0;
    for (const Recorder::Shown& x : s) {
      const ProgressFigures& f = x.figures;
      const double left_really = std::chrono::duration<double>(end - x.at).count();
      if (f.rate <= 0 || left_really < 1.0) continue;  // the start, and the last second's drain
      SCOPED_TRACE(Progress_Line(f));
      ++rated;
      const double speed = f.rate / CD_Speed_Blocks;
      // At speed 8 the accepted range is 4 to 9.2.
      EXPECT_LE(speed, Speed * 1.15) << "never faster than the writer";
      EXPECT_GE(speed, Speed * 0.5) << "an idle stretch no longer than the writer's pauses";
      // The estimate must agree with the figures beside it: 900 blocks left at 600 a second is 1.5
      // seconds.
      EXPECT_NEAR(f.seconds_left, double(f.total - f.done) / f.rate, 0.01);
      // The tolerance grows with the time left: with 2 seconds really to go, the estimate may be
      // off by 1.1 seconds.
      EXPECT_NEAR(f.seconds_left, left_really, 0.5 + 0.3 * left_really);
      EXPECT_NE(Progress_Line(f).find("x, "), std::string::npos);
      EXPECT_NE(Progress_Line(f).find(" left"), std::string::npos);
    }
    // Without this the check would pass even if the loop had skipped all the figures.
    EXPECT_GE(rated, 3) << "a stage of seconds tells its rate";
  }

  TempDir dir;
  std::shared_ptr<VirtualWriter> writer;
  RecordingList report;
  HeadlessUi ui;
  MainState state;
  Recorder sink;
  std::string source;
};

uint64_t Image_Blocks(const MainState& state) {
  // `Next_Block` is an address on the disc, so the session's start is subtracted to get a length.
  return state.Image.State().Layout.Next_Block - state.Image.State().Layout.Session_Start;
}

}  // namespace

TEST_F(ProgressJob, DirectWriteTellsTheBuildThenTheWriteAtTheWritersSpeed) {
  ASSERT_EQ(Run(0, 0), 0);
  const uint64_t blocks = Image_Blocks(state);
  // The data alone takes 1536 blocks; the image must be larger, as it also holds the file system's
  // own structures.
  EXPECT_GT(blocks, Source_Bytes / 2048);
  EXPECT_EQ(sink.Stages(), (std::vector<std::string>{"Building the image", "Writing to the CD"}));
  const auto build = sink.Of("Building the image");
  ASSERT_FALSE(build.empty());
  // The build must open with nothing done and its total already known, the same total that the
  // write then counts to.
  EXPECT_EQ(build.front().figures.done, 0u);
  EXPECT_EQ(build.front().figures.total, blocks);
  const auto write = sink.Of("Writing to the CD");
  Expect_Counts(write, blocks);
  Expect_Writer_Pace(write);
  EXPECT_EQ(sink.ends, std::vector<std::string>{"Writing to the CD"}) << "one end, once the session is written";
}

TEST_F(ProgressJob, ImageFileTellsTheBuildTheCutAndTheVerify) {
  ASSERT_EQ(Run(1, 0), 0);
  // The expected total comes from the size of the file the job left in the work directory,
  // independent of the job's own layout figures.
  const uint64_t blocks = fs::file_size(dir / "WORK" / "IMAGE.FIL") / 2048;
  EXPECT_EQ(sink.Stages(), (std::vector<std::string>{"Building the image file", "Cutting the CD"}));
  Expect_Counts(sink.Of("Building the image file"), blocks);
  const auto cut = sink.Of("Cutting the CD");
  Expect_Counts(cut, blocks);
  Expect_Writer_Pace(cut);
  // Unlike the direct write, building and cutting are ended separately here.
  EXPECT_EQ(sink.ends, (std::vector<std::string>{"Building the image file", "Cutting the CD"}));

  // Dropping the first job's figures makes `Stages` and `Of` speak of the second job alone; `ends`
  // keeps its entries.
  sink.shown.clear();
  ASSERT_EQ(Run(2, 1), 0);
  EXPECT_EQ(sink.Stages(), std::vector<std::string>{"Verifying the files"});
  const auto verify = sink.Of("Verifying the files");
  // This stage counts bytes of file data instead of blocks of the image, so its total is exactly
  // the source's size.
  Expect_Counts(verify, Source_Bytes);
  EXPECT_EQ(verify.front().figures.unit, ProgressUnit::Bytes);
  // The line counts a MB as 2^20 bytes: 3145728 bytes read as 3.0, where millions of bytes would
  // give 3.1.
  EXPECT_NE(Progress_Line(verify.back().figures).find("3.0 of 3.0 MB (100%)"), std::string::npos)
      << Progress_Line(verify.back().figures);
}

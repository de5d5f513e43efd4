// The progress figures and texts against a clock the test moves.
#include "support/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps a copy of the figures from each Show call, so a test can check how often the display was
// updated as well as what it held.
class Recorder final : public ProgressSink {
public:
  void Show(const ProgressFigures& f) override { shown.push_back(f); }
  void Clear() override { ++cleared; }
  void Hide() override { ++hidden; }
  std::vector<ProgressFigures> shown;
  int cleared = 0, hidden = 0;
};

// Time stands still unless a test changes now, which makes the rates and intervals exact. The
// installed clock and sink both refer to members of this fixture, so TearDown must take them out
// before it is destroyed.
class Progress : public ::testing::Test {
protected:
  void SetUp() override {
    Set_Progress_Clock([this] { return now; });
    Set_Progress_Sink(&sink);
  }
  void TearDown() override {
    Set_Progress_Sink(nullptr);
    Set_Progress_Clock(nullptr);
  }
  // Moves the clock on by step, count times, advancing by per_step units each time.
  void Run(uint64_t& done, int count, Clock::duration step, uint64_t per_step) {
    for (int i = 0; i < count; ++i) {
      now += step;
      done += per_step;
      Progress_Advance(done);
    }
  }
  Clock::time_point now = Clock::time_point(100s);
  Recorder sink;
};

// The defaults stand for figures not known yet: a rate of 0 and a time left of -1 are left out of
// the line.
ProgressFigures Figures(ProgressUnit unit, uint64_t done, uint64_t total, double rate = 0, double left = -1) {
  ProgressFigures f;
  f.stage = "Writing to the CD";
  f.unit = unit;
  f.done = done;
  f.total = total;
  f.rate = rate;
  f.seconds_left = left;
  return f;
}
}  // namespace

TEST_F(Progress, WithoutASinkNothingIsKeptOrShown) {
  Set_Progress_Sink(nullptr);
  Progress_Begin("Building the image", 100, ProgressUnit::Blocks);
  Progress_Advance(50);
  Progress_Hide();
  Progress_End();
  EXPECT_TRUE(sink.shown.empty());
  // Progress_Begin had no sink to report to, so it did not even record the stage.
  EXPECT_EQ(Progress_Now().stage, "");
}

TEST_F(Progress, ShownAtTheStartAtMostEveryTenthOfASecondAndAtTheEnd) {
  Progress_Begin("Building the image", 100000, ProgressUnit::Blocks);
  ASSERT_EQ(sink.shown.size(), 1u);
  EXPECT_EQ(sink.shown[0].stage, "Building the image");
  EXPECT_EQ(sink.shown[0].done, 0u);
  uint64_t done = 0;
  Run(done, 1000, 1ms, 15);  // a chunk a millisecond for a second
  // 1 at the start and one each 100 ms after it.
  EXPECT_EQ(sink.shown.size(), 11u);
  for (size_t i = 1; i < sink.shown.size(); ++i) EXPECT_GE(sink.shown[i].done, sink.shown[i - 1].done);
  // These 5 ms fall short of the next 100 ms mark, so nothing is shown until Progress_End brings
  // out the pending figures as the twelfth entry. Hiding in between does not end the stage.
  Run(done, 5, 1ms, 15);
  Progress_Hide();
  EXPECT_EQ(sink.hidden, 1);
  Progress_End();
  ASSERT_EQ(sink.shown.size(), 12u) << "the last figures, sooner than the interval, are shown at the end";
  EXPECT_EQ(sink.shown.back().done, done);
  EXPECT_EQ(sink.cleared, 1);
  Progress_End();
  Progress_Advance(done + 1);
  Progress_Hide();
  EXPECT_EQ(sink.cleared, 1) << "no stage, nothing to end";
  EXPECT_EQ(sink.hidden, 1);
  EXPECT_EQ(sink.shown.size(), 12u);
}

TEST_F(Progress, RateAndTimeLeftFollowTheLastSeconds) {
  // 6000 blocks at 2x (150 blocks a second).
  Progress_Begin("Writing to the CD", 6000, ProgressUnit::Blocks);
  ProgressFigures f = Progress_Now();
  EXPECT_EQ(f.rate, 0) << "no rate before there is half a second of figures";
  EXPECT_EQ(f.seconds_left, -1);
  uint64_t done = 0;
  // 100 steps of 15 blocks in 10 s make 1500 blocks at 150 a second; the other 4500 take 30 s. At
  // 2048 bytes a block that is 307200 bytes a second, or 0.29 MB.
  Run(done, 100, 100ms, 15);  // 10 s
  f = sink.shown.back();
  EXPECT_EQ(f.done, 1500u);
  EXPECT_NEAR(f.rate, 150, 0.01);
  EXPECT_NEAR(f.seconds_left, 30, 0.01);
  EXPECT_NEAR(f.elapsed, 10, 0.01);
  EXPECT_EQ(Progress_Line(f), "Writing to the CD: 1500 of 6000 blocks (25%), 2.0x, 0.29 MB/s, 0:30 left");
  // The writer speeds up to 4x: after the window the rate is the new one alone.
  Run(done, 60, 100ms, 30);
  f = sink.shown.back();
  EXPECT_EQ(f.done, 3300u);
  EXPECT_NEAR(f.rate, 300, 0.01);
  EXPECT_NEAR(f.seconds_left, 9, 0.01);
  // A stalled writer: the rate falls, the time left grows.
  now += 2s;
  Progress_Advance(done);
  // Two seconds of the window now add no blocks, so the rate must drop below 210.
  EXPECT_LT(sink.shown.back().rate, 300 * 0.7);
  EXPECT_GT(sink.shown.back().seconds_left, f.seconds_left);
  // A new stage starts its figures afresh.
  Progress_Begin("Cutting the CD", 10, ProgressUnit::Blocks, 4);
  f = sink.shown.back();
  EXPECT_EQ(f.stage, "Cutting the CD");
  EXPECT_EQ(f.done, 4u);
  EXPECT_EQ(f.rate, 0);
  EXPECT_EQ(f.elapsed, 0);
  Progress_Add(3);
  now += 1s;
  Progress_Add(3);
  EXPECT_EQ(sink.shown.back().done, 10u);
  EXPECT_NEAR(sink.shown.back().rate, 6, 0.01) << "counted from where the stage began";
  EXPECT_EQ(sink.shown.back().seconds_left, 0);
}

TEST(ProgressText, CountsRatesAndTimesLeft) {
  using U = ProgressUnit;
  struct Case {
    ProgressFigures f;
    const char* line;
  };
  // Percentages are cut down and stop at 100, while times are rounded: 1.5 of 20 MB is 7.5% and
  // shows as 7%, 12.6 s shows as 0:13. A megabyte is 1048576 bytes. A total of 0 means unknown, so
  // "of" and the percentage are dropped, and the unit None leaves just the stage, whatever the
  // other figures say.
  const Case cases[] = {
      {Figures(U::Blocks, 0, 300000), "Writing to the CD: 0 of 300000 blocks (0%)"},
      // 1x is 75 blocks, 153600 bytes a second.
      {Figures(U::Blocks, 12345, 300000, 75, 3835.4), "Writing to the CD: 12345 of 300000 blocks (4%), 1.0x, 0.15 MB/s, 1:03:55 left"},
      {Figures(U::Blocks, 1, 1), "Writing to the CD: 1 of 1 block (100%)"},
      {Figures(U::Blocks, 7, 0), "Writing to the CD: 7 blocks"},
      {Figures(U::Bytes, 1572864, 20971520, 40 * 153600.0, 12.6),
       "Writing to the CD: 1.5 of 20.0 MB (7%), 40.0x, 5.86 MB/s, 0:13 left"},
      {Figures(U::Files, 3, 10, 12, 0.4), "Writing to the CD: 3 of 10 files (30%), 12 files/s, 0:00 left"},
      {Figures(U::Blocks, 20, 10), "Writing to the CD: 20 of 10 blocks (100%)"},
      {Figures(U::None, 0, 0, 5, 1), "Writing to the CD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Progress_Line(c.f), c.line);
  // 600 blocks a second are 600 / 75 = 8 times the single speed.
  EXPECT_EQ(Progress_Rate_Text(Figures(U::Blocks, 1, 2, 600)), "8.0x, 1.17 MB/s");
  // 59.6 s must carry over into the minutes instead of showing as 0:60.
  EXPECT_EQ(Progress_Left_Text(Figures(U::Blocks, 1, 2, 1, 59.6)), "1:00 left");
  EXPECT_EQ(Progress_Figures_Text(Figures(U::Blocks, 1, 2)), "1 of 2 blocks (50%)");
}

// The progress figures and texts against a clock the test moves.
#include "support/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Recorder final : public Progress_Sink {
public:
  void Show(const Progress_Figures& f) override { shown.push_back(f); }
  void Clear() override { ++cleared; }
  void Hide() override { ++hidden; }
  std::vector<Progress_Figures> shown;
  int cleared = 0, hidden = 0;
};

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

Progress_Figures Figures(Progress_Unit unit, uint64_t done, uint64_t total, double rate = 0, double left = -1) {
  Progress_Figures f;
  f.Stage = "Writing to the CD";
  f.Unit = unit;
  f.Done = done;
  f.Total = total;
  f.Rate = rate;
  f.Seconds_Left = left;
  return f;
}
}  // namespace

TEST_F(Progress, WithoutASinkNothingIsKeptOrShown) {
  Set_Progress_Sink(nullptr);
  Progress_Begin("Building the image", 100, Progress_Unit::Blocks);
  Progress_Advance(50);
  Progress_Hide();
  Progress_End();
  EXPECT_TRUE(sink.shown.empty());
  EXPECT_EQ(Progress_Now().Stage, "");
}

TEST_F(Progress, ShownAtTheStartAtMostEveryTenthOfASecondAndAtTheEnd) {
  Progress_Begin("Building the image", 100000, Progress_Unit::Blocks);
  ASSERT_EQ(sink.shown.size(), 1u);
  EXPECT_EQ(sink.shown[0].Stage, "Building the image");
  EXPECT_EQ(sink.shown[0].Done, 0u);
  uint64_t done = 0;
  Run(done, 1000, 1ms, 15);  // a chunk a millisecond for a second
  // 1 at the start and one each 100 ms after it.
  EXPECT_EQ(sink.shown.size(), 11u);
  for (size_t i = 1; i < sink.shown.size(); ++i) EXPECT_GE(sink.shown[i].Done, sink.shown[i - 1].Done);
  Run(done, 5, 1ms, 15);
  Progress_Hide();
  EXPECT_EQ(sink.hidden, 1);
  Progress_End();
  ASSERT_EQ(sink.shown.size(), 12u) << "the last figures, sooner than the interval, are shown at the end";
  EXPECT_EQ(sink.shown.back().Done, done);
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
  Progress_Begin("Writing to the CD", 6000, Progress_Unit::Blocks);
  Progress_Figures f = Progress_Now();
  EXPECT_EQ(f.Rate, 0) << "no rate before there is half a second of figures";
  EXPECT_EQ(f.Seconds_Left, -1);
  uint64_t done = 0;
  Run(done, 100, 100ms, 15);  // 10 s
  f = sink.shown.back();
  EXPECT_EQ(f.Done, 1500u);
  EXPECT_NEAR(f.Rate, 150, 0.01);
  EXPECT_NEAR(f.Seconds_Left, 30, 0.01);
  EXPECT_NEAR(f.Elapsed, 10, 0.01);
  EXPECT_EQ(Progress_Line(f), "Writing to the CD: 1500 of 6000 blocks (25%), 2.0x, 0.29 MB/s, 0:30 left");
  // The writer speeds up to 4x: after the window the rate is the new one alone.
  Run(done, 60, 100ms, 30);
  f = sink.shown.back();
  EXPECT_EQ(f.Done, 3300u);
  EXPECT_NEAR(f.Rate, 300, 0.01);
  EXPECT_NEAR(f.Seconds_Left, 9, 0.01);
  // A stalled writer: the rate falls, the time left grows.
  now += 2s;
  Progress_Advance(done);
  EXPECT_LT(sink.shown.back().Rate, 300 * 0.7);
  EXPECT_GT(sink.shown.back().Seconds_Left, f.Seconds_Left);
  // A new stage starts its figures afresh.
  Progress_Begin("Cutting the CD", 10, Progress_Unit::Blocks, 4);
  f = sink.shown.back();
  EXPECT_EQ(f.Stage, "Cutting the CD");
  EXPECT_EQ(f.Done, 4u);
  EXPECT_EQ(f.Rate, 0);
  EXPECT_EQ(f.Elapsed, 0);
  Progress_Add(3);
  now += 1s;
  Progress_Add(3);
  EXPECT_EQ(sink.shown.back().Done, 10u);
  EXPECT_NEAR(sink.shown.back().Rate, 6, 0.01) << "counted from where the stage began";
  EXPECT_EQ(sink.shown.back().Seconds_Left, 0);
}

TEST(ProgressText, CountsRatesAndTimesLeft) {
  using U = Progress_Unit;
  struct Case {
    Progress_Figures f;
    const char* line;
  };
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
  EXPECT_EQ(Progress_Rate_Text(Figures(U::Blocks, 1, 2, 600)), "8.0x, 1.17 MB/s");
  EXPECT_EQ(Progress_Left_Text(Figures(U::Blocks, 1, 2, 1, 59.6)), "1:00 left");
  EXPECT_EQ(Progress_Figures_Text(Figures(U::Blocks, 1, 2)), "1 of 2 blocks (50%)");
}

#pragma once
// Progress of the long stages of a job (the image build, the write, the cut, the verify, the copy
// from CD), told to whatever shows it: the main window's progress band, the command line's updating
// line on standard error, or nothing. Without a sink installed every call returns at once.
//
// The work loops call Progress_Advance as often as they like: the sink is shown at the start of a
// stage, then at most once per Show_Interval, by one clock check, and told when the stage ends.
// One stage at a time; a Begin during a stage replaces it. Everything runs on the job's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

enum class ProgressUnit : uint8_t {
  None,    // no count: the stage only has a name (a busy bar)
  Blocks,  // 2048-byte blocks
  Bytes,
  Files,
};

inline constexpr uint32_t Progress_Block_Bytes = 2048;
// 1x CD speed: 75 blocks a second.
inline constexpr uint32_t CD_Speed_Blocks = 75;
inline constexpr uint32_t CD_Speed_Bytes = CD_Speed_Blocks * Progress_Block_Bytes;  // 153600

struct ProgressFigures {
  std::string stage;
  ProgressUnit unit = ProgressUnit::None;
  uint64_t done = 0;
  uint64_t total = 0;      // 0 when unknown
  double elapsed = 0;      // seconds since the stage began
  double rate = 0;         // units a second over the last few seconds; 0 until it can be told
  double seconds_left = -1;  // -1 until it can be told
};

class ProgressSink {
public:
  virtual ~ProgressSink() = default;
  // A stage began, or its figures moved on.
  virtual void Show(const ProgressFigures& figures) = 0;
  // The stage ended (done, failed or cancelled): nothing is in progress. Its last figures were
  // shown just before.
  virtual void Clear() = 0;
  // Other output is about to go where the progress shows (a terminal line); it is shown again with
  // the next figures.
  virtual void Hide() {}
};

inline constexpr std::chrono::milliseconds Progress_Show_Interval{100};

// The sink every stage reports to; null (the default) for none.
void Set_Progress_Sink(ProgressSink* sink);
ProgressSink* Installed_Progress_Sink();

void Progress_Begin(const char* stage, uint64_t total, ProgressUnit unit, uint64_t done = 0);
void Progress_Advance(uint64_t done);  // the count so far
void Progress_Add(uint64_t count);     // more done
void Progress_End();
void Progress_Hide();
// The figures as they stand (for a sink that is asked, and for tests).
ProgressFigures Progress_Now();

// Begins a stage and ends it on every way out of the scope.
class ProgressStage {
public:
  ProgressStage(const char* stage, uint64_t total, ProgressUnit unit) { Progress_Begin(stage, total, unit); }
  ~ProgressStage() { Progress_End(); }
  ProgressStage(const ProgressStage&) = delete;
  ProgressStage& operator=(const ProgressStage&) = delete;
};

// Tests replace the clock; null puts the steady clock back.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;
void Set_Progress_Clock(ProgressClock clock);

// The texts every front end shows.
// "12345 of 300000 blocks (4%)", "3 of 10 files", "1.5 of 20.0 MB (7%)"; "" for a stage without a count.
std::string Progress_Count_Text(const ProgressFigures& f);
// "4.0x, 0.59 MB/s" for blocks and bytes, "12 files/s" for files; "" until the rate is known.
std::string Progress_Rate_Text(const ProgressFigures& f);
// "2:03 left", "1:02:03 left"; "" until it can be told.
std::string Progress_Left_Text(const ProgressFigures& f);
// The figures after the stage's name, joined by ", ".
std::string Progress_Figures_Text(const ProgressFigures& f);
// "Writing to the CD: " and the figures.
std::string Progress_Line(const ProgressFigures& f);

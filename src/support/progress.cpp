/*
 * Keeps the figures of the current stage in one file-wide state and turns them into rate-limited
 * calls on the sink and into display text. Progress_Begin resets the state and shows it at once;
 * Progress_Advance and Progress_Add change the count and leave it to Maybe_Show whether the
 * interval has passed. Show samples the count before Update_Figures derives the rate and the time
 * left from the oldest sample kept. The text functions at the end work only on the figures handed
 * to them, so they need no active stage.
 */
#include "support/progress.h"

#include <cstdio>

namespace {
using Clock = std::chrono::steady_clock;

// The rate is taken over the last few seconds: a write that waits for a full ring, or a ring that
// fills from memory, changes speed, and the time left should follow.
constexpr double Rate_Window = 5.0;
constexpr double Rate_Least = 0.5;  // seconds of figures before a rate is told
constexpr int Samples = 64;

struct Sample {
  Clock::time_point at;
  uint64_t done;
};

struct ProgressState {
  ProgressSink* sink = nullptr;
  ProgressClock clock;
  bool active = false;
  ProgressFigures figures;
  Clock::time_point began, last_shown;
  uint64_t done_shown = 0;
  Sample samples[Samples];
  int first = 0, count = 0;  // a ring of samples, oldest first
};

ProgressState state;

Clock::time_point Now() { return state.clock ? state.clock() : Clock::now(); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Appends at slot (first + count) % Samples, dropping the oldest sample first when the ring is
// full. At one sample per 100 ms, five seconds need about 50 slots, so the window normally fits in
// the 64.
void Sample_Now(Clock::time_point now) {
  const Sample s{now, state.figures.done};
  if (state.count == Samples) {
    state.first = (state.first + 1) % Samples;
    --state.count;
  }
  state.samples[(state.first + state.count) % Samples] = s;
  ++state.count;
  // Keep one sample older than the window, so the window is always covered.
  while (state.count > 2 && Seconds(now - state.samples[(state.first + 1) % Samples].at) >= Rate_Window) {
    state.first = (state.first + 1) % Samples;
    --state.count;
  }
}

// With 1000 done in an oldest sample 4 s old and 1600 done now, the rate is 150 a second; a total
// of 3000 then leaves 1400, or about 9.3 s.
void Update_Figures(Clock::time_point now) {
  ProgressFigures& f = state.figures;
  f.elapsed = Seconds(now - state.began);
  f.rate = 0;
  f.seconds_left = -1;
  if (state.count == 0) return;
  const Sample& oldest = state.samples[state.first];
  const double span = Seconds(now - oldest.at);
  // The least span also keeps the division away from zero right after a stage begins. A count that
  // was set back would wrap the unsigned difference below, so it gives no rate.
  if (span < Rate_Least || f.done < oldest.done) return;
  f.rate = double(f.done - oldest.done) / span;
  if (f.total > 0 && f.rate > 0) f.seconds_left = double(f.total > f.done ? f.total - f.done : 0) / f.rate;
}

void Show(Clock::time_point now) {
  Sample_Now(now);
  Update_Figures(now);
  state.last_shown = now;
  state.done_shown = state.figures.done;
  state.sink->Show(state.figures);
}

void Maybe_Show() {
  const Clock::time_point now = Now();
  if (now - state.last_shown >= Progress_Show_Interval) Show(now);
}
}  // namespace

// Drops a running stage silently: the old sink gets no Clear, and later Progress_Advance and
// Progress_Add calls do nothing until the next Progress_Begin.
void Set_Progress_Sink(ProgressSink* sink) {
  state.sink = sink;
  state.active = false;
}

ProgressSink* Installed_Progress_Sink() { return state.sink; }

void Set_Progress_Clock(ProgressClock clock) { state.clock = std::move(clock); }

void Progress_Begin(const char* stage, uint64_t total, ProgressUnit unit, uint64_t done) {
  if (!state.sink) return;
  state.active = true;
  state.figures = ProgressFigures{};
  state.figures.stage = stage ? stage : "";
  state.figures.unit = unit;
  state.figures.total = total;
  state.figures.done = done;
  // Samples left from the stage before would give this one a false rate.
  state.count = state.first = 0;
  state.began = Now();
  Show(state.began);
}

void Progress_Advance(uint64_t done) {
  if (!state.sink || !state.active) return;
  state.figures.done = done;
  Maybe_Show();
}

void Progress_Add(uint64_t count) {
  if (!state.sink || !state.active) return;
  state.figures.done += count;
  Maybe_Show();
}

void Progress_End() {
  if (!state.sink || !state.active) return;
  // The last figures are told even when they came sooner than the interval after the ones before.
  if (state.figures.done != state.done_shown) Show(Now());
  // Reset before the sink is told, so a sink that calls Progress_Now from its Clear gets empty
  // figures.
  state.active = false;
  state.sink->Clear();
}

void Progress_Hide() {
  if (state.sink && state.active) state.sink->Hide();
}

// Recomputes the figures without adding a sample, so asking often does not use up the ring.
ProgressFigures Progress_Now() {
  if (state.active) Update_Figures(Now());
  return state.active ? state.figures : ProgressFigures{};
}

namespace {
constexpr double Mega = 1048576.0;  // as 1x = 150 KB/s counts kilobytes of 1024

const char* Unit_Name(ProgressUnit unit, uint64_t total) {
  switch (unit) {
    case ProgressUnit::Blocks: return total == 1 ? "block" : "blocks";
    case ProgressUnit::Files: return total == 1 ? "file" : "files";
    default: return "";
  }
}

std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Bytes a second of a rate in the stage's unit, or -1 for a unit without bytes.
double Bytes_Rate(const ProgressFigures& f) {
  if (f.unit == ProgressUnit::Blocks) return f.rate * Progress_Block_Bytes;
  if (f.unit == ProgressUnit::Bytes) return f.rate;
  return -1;
}
}  // namespace

std::string Progress_Count_Text(const ProgressFigures& f) {
  if (f.unit == ProgressUnit::None) return "";
  std::string text;
  if (f.unit == ProgressUnit::Bytes) {
    text = f.total > 0 ? Format("%.1f of %.1f MB", double(f.done) / Mega, double(f.total) / Mega)
                       : Format("%.1f MB", double(f.done) / Mega);
  } else {
    text = std::to_string(f.done);
    if (f.total > 0) text += " of " + std::to_string(f.total);
    // The noun follows the total when it is known, as in "1 of 300 blocks", and otherwise the
    // count done, as in "1 block".
    text += std::string(" ") + Unit_Name(f.unit, f.total > 0 ? f.total : f.done);
  }
  if (f.total > 0) {
    // Rounds down, so 100% appears only once the total is reached; a count beyond the total stays
    // at 100%.
    const uint64_t percent = (f.done >= f.total ? f.total : f.done) * 100 / f.total;
    text += " (" + std::to_string(percent) + "%)";
  }
  return text;
}

std::string Progress_Rate_Text(const ProgressFigures& f) {
  if (f.rate <= 0) return "";
  const double bytes = Bytes_Rate(f);
  if (bytes < 0) return f.unit == ProgressUnit::Files ? Format("%.0f files/s", f.rate) : "";
  // A rate of 300 blocks a second is 614400 bytes a second, which gives "4.0x, 0.59 MB/s".
  return Format("%.1fx, %.2f MB/s", bytes / CD_Speed_Bytes, bytes / Mega);
}

std::string Progress_Left_Text(const ProgressFigures& f) {
  if (f.seconds_left < 0) return "";
  // Rounds to the nearest second: 122.6 becomes 123, shown as "2:03 left".
  const uint64_t s = uint64_t(f.seconds_left + 0.5);
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", (unsigned long long)(s / 3600),
                  (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu left", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  return text;
}

std::string Progress_Figures_Text(const ProgressFigures& f) {
  std::string text;
  if (f.unit == ProgressUnit::None) return text;
  for (const std::string& part : {Progress_Count_Text(f), Progress_Rate_Text(f), Progress_Left_Text(f)}) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string Progress_Line(const ProgressFigures& f) {
  const std::string figures = Progress_Figures_Text(f);
  return figures.empty() ? f.stage : f.stage + ": " + figures;
}

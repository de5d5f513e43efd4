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

struct Progress_State {
  Progress_Sink* sink = nullptr;
  Progress_Clock clock;
  bool active = false;
  Progress_Figures figures;
  Clock::time_point began, last_shown;
  uint64_t done_shown = 0;
  Sample samples[Samples];
  int first = 0, count = 0;  // a ring of samples, oldest first
};

Progress_State state;

Clock::time_point Now() { return state.clock ? state.clock() : Clock::now(); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Sample_Now(Clock::time_point now) {
  const Sample s{now, state.figures.Done};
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

void Update_Figures(Clock::time_point now) {
  Progress_Figures& f = state.figures;
  f.Elapsed = Seconds(now - state.began);
  f.Rate = 0;
  f.Seconds_Left = -1;
  if (state.count == 0) return;
  const Sample& oldest = state.samples[state.first];
  const double span = Seconds(now - oldest.at);
  if (span < Rate_Least || f.Done < oldest.done) return;
  f.Rate = double(f.Done - oldest.done) / span;
  if (f.Total > 0 && f.Rate > 0) f.Seconds_Left = double(f.Total > f.Done ? f.Total - f.Done : 0) / f.Rate;
}

void Show(Clock::time_point now) {
  Sample_Now(now);
  Update_Figures(now);
  state.last_shown = now;
  state.done_shown = state.figures.Done;
  state.sink->Show(state.figures);
}

void Maybe_Show() {
  const Clock::time_point now = Now();
  if (now - state.last_shown >= Progress_Show_Interval) Show(now);
}
}  // namespace

void Set_Progress_Sink(Progress_Sink* sink) {
  state.sink = sink;
  state.active = false;
}

Progress_Sink* Installed_Progress_Sink() { return state.sink; }

void Set_Progress_Clock(Progress_Clock clock) { state.clock = std::move(clock); }

void Progress_Begin(const char* stage, uint64_t total, Progress_Unit unit, uint64_t done) {
  if (!state.sink) return;
  state.active = true;
  state.figures = Progress_Figures{};
  state.figures.Stage = stage ? stage : "";
  state.figures.Unit = unit;
  state.figures.Total = total;
  state.figures.Done = done;
  state.count = state.first = 0;
  state.began = Now();
  Show(state.began);
}

void Progress_Advance(uint64_t done) {
  if (!state.sink || !state.active) return;
  state.figures.Done = done;
  Maybe_Show();
}

void Progress_Add(uint64_t count) {
  if (!state.sink || !state.active) return;
  state.figures.Done += count;
  Maybe_Show();
}

void Progress_End() {
  if (!state.sink || !state.active) return;
  // The last figures are told even when they came sooner than the interval after the ones before.
  if (state.figures.Done != state.done_shown) Show(Now());
  state.active = false;
  state.sink->Clear();
}

void Progress_Hide() {
  if (state.sink && state.active) state.sink->Hide();
}

Progress_Figures Progress_Now() {
  if (state.active) Update_Figures(Now());
  return state.active ? state.figures : Progress_Figures{};
}

namespace {
constexpr double Mega = 1048576.0;  // as 1x = 150 KB/s counts kilobytes of 1024

const char* Unit_Name(Progress_Unit unit, uint64_t total) {
  switch (unit) {
    case Progress_Unit::Blocks: return total == 1 ? "block" : "blocks";
    case Progress_Unit::Files: return total == 1 ? "file" : "files";
    default: return "";
  }
}

std::string Format(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Bytes a second of a rate in the stage's unit, or -1 for a unit without bytes.
double Bytes_Rate(const Progress_Figures& f) {
  if (f.Unit == Progress_Unit::Blocks) return f.Rate * Progress_Block_Bytes;
  if (f.Unit == Progress_Unit::Bytes) return f.Rate;
  return -1;
}
}  // namespace

std::string Progress_Count_Text(const Progress_Figures& f) {
  if (f.Unit == Progress_Unit::None) return "";
  std::string text;
  if (f.Unit == Progress_Unit::Bytes) {
    text = f.Total > 0 ? Format("%.1f of %.1f MB", double(f.Done) / Mega, double(f.Total) / Mega)
                       : Format("%.1f MB", double(f.Done) / Mega);
  } else {
    text = std::to_string(f.Done);
    if (f.Total > 0) text += " of " + std::to_string(f.Total);
    text += std::string(" ") + Unit_Name(f.Unit, f.Total > 0 ? f.Total : f.Done);
  }
  if (f.Total > 0) {
    const uint64_t percent = (f.Done >= f.Total ? f.Total : f.Done) * 100 / f.Total;
    text += " (" + std::to_string(percent) + "%)";
  }
  return text;
}

std::string Progress_Rate_Text(const Progress_Figures& f) {
  if (f.Rate <= 0) return "";
  const double bytes = Bytes_Rate(f);
  if (bytes < 0) return f.Unit == Progress_Unit::Files ? Format("%.0f files/s", f.Rate) : "";
  return Format("%.1fx, %.2f MB/s", bytes / CD_Speed_Bytes, bytes / Mega);
}

std::string Progress_Left_Text(const Progress_Figures& f) {
  if (f.Seconds_Left < 0) return "";
  const uint64_t s = uint64_t(f.Seconds_Left + 0.5);
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", (unsigned long long)(s / 3600),
                  (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu left", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  return text;
}

std::string Progress_Figures_Text(const Progress_Figures& f) {
  std::string text;
  if (f.Unit == Progress_Unit::None) return text;
  for (const std::string& part : {Progress_Count_Text(f), Progress_Rate_Text(f), Progress_Left_Text(f)}) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string Progress_Line(const Progress_Figures& f) {
  const std::string figures = Progress_Figures_Text(f);
  return figures.empty() ? f.Stage : f.Stage + ": " + figures;
}

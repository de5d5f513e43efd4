#pragma once
// Recording stand-ins for the two user-facing sinks: the status report list and the error display.
#include <string>
#include <vector>

#include "support/error_queue.h"
#include "support/status_report.h"

class RecordingList final : public ReportList {
public:
  int Add_Line(const char* text) override {
    lines.emplace_back(text);
    return 0;
  }
  int Count() const override { return int(lines.size()); }
  void Select(int index) override { selected = index; }
  int Get_Line(int index, std::string& out) const override {
    if (index < 0 || index >= Count()) return -1;
    out = lines[size_t(index)];
    return 0;
  }
  void Clear() override {
    lines.clear();
    selected = -1;
  }
  std::vector<std::string> lines;
  int selected = -1;
};

// Records what Show_Errors would have shown: each display as its list of lines (a message box as
// its text then its caption).
class RecordingDisplay final : public ErrorDisplay {
public:
  struct Shown {
    bool box;
    std::vector<std::string> lines;
  };
  void Message_Box(WindowHandle, const char* text, const char* caption) override {
    shown.push_back({true, {std::string(text), std::string(caption)}});
  }
  void List_Dialog(WindowHandle, const char* const* l, int n) override {
    shown.push_back({false, std::vector<std::string>(l, l + n)});
  }
  std::vector<Shown> shown;
};

// Installs a recording display and report for one test and restores the defaults after it.
struct ReportingFixture {
  ReportingFixture() {
    Set_Error_Display(&display);
    ErrQ.Status_Hook = &report;
    Drain();  // nothing an earlier test left behind
  }
  ~ReportingFixture() {
    ErrQ.Status_Hook = nullptr;
    Set_Error_Display(nullptr);
  }
  // Drains the queue into a list of "headline|detail" texts, newest first.
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char h[512], d[512];
    while (!ErrQ.Empty()) {
      ErrQ.Get(h, d);
      out.push_back(std::string(h) + "|" + d);
    }
    return out;
  }
  // The same, one "headline|detail" a line: a failure's explanation in an assertion message.
  std::string Drain_Text() {
    std::string all;
    for (const std::string& m : Drain()) all += m + "\n";
    return all;
  }
  RecordingList list;
  Report_C report{&list};
  RecordingDisplay display;
};

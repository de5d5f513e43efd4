#pragma once
// The status report: where progress lines and the echo of every queued message go.
#include <string>

// The list control a Report_C writes into. The dialog kit provides the Qt list box; tests use a
// recording list; the command-line tools one that prints each line as it arrives.
class ReportList {
public:
  virtual ~ReportList() = default;
  virtual int Add_Line(const char* text) = 0;          // 0 / -1
  virtual int Count() const = 0;
  virtual void Select(int index) = 0;
  virtual int Get_Line(int index, std::string& out) const = 0;  // 0 / -1
  virtual void Clear() = 0;
};

class Report_C {
public:
  explicit Report_C(ReportList* list = nullptr) : List(list) {}
  ReportList* List;
};

// Adds the line, and the detail indented by two spaces when given, then selects the last line.
void Put_Status(Report_C* report, const char* line, const char* detail = nullptr);

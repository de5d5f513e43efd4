#pragma once
// The status report of the command-line front end: every line goes to standard output as it arrives.
#include <string>
#include <vector>

#include "support/status_report.h"

class StdoutReport final : public ReportList {
public:
  int Add_Line(const char* text) override;
  int Count() const override { return int(lines.size()); }
  void Select(int) override {}
  int Get_Line(int index, std::string& out) const override;
  void Clear() override { lines.clear(); }

private:
  std::vector<std::string> lines;
};

#include "app/cli/stdout_report.h"

#include <cstdio>

int StdoutReport::Add_Line(const char* text) {
  lines.emplace_back(text);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int StdoutReport::Get_Line(int index, std::string& out) const {
  if (index < 0 || index >= Count()) return -1;
  out = lines[size_t(index)];
  return 0;
}

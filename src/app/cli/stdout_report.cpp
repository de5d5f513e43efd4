#include "app/cli/stdout_report.h"

#include <cstdio>

#include "support/progress.h"
#include "support/text_utils.h"

int StdoutReport::Add_Line(const char* text) {
  lines.emplace_back(text);
  Progress_Hide();  // standard output and error may share the terminal the progress line is on
  // Lines name files and disc texts: a terminal shows their control characters, never obeys them.
  std::fputs(Visible_Text(text).c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int StdoutReport::Get_Line(int index, std::string& out) const {
  if (index < 0 || index >= Count()) return -1;
  out = lines[size_t(index)];
  return 0;
}

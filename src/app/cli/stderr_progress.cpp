#include "app/cli/stderr_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// The columns of the terminal out is on, or 0 when it is none. A line as wide as the terminal
// would wrap, and "\r" would then rewrite only its last row.
size_t Columns(std::FILE* out) {
  winsize size = {};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
}  // namespace

void StderrProgress::Show(const ProgressFigures& figures) {
  std::string line = Progress_Line(figures);
  const size_t columns = Columns(out_);
  if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);  // the texts are ASCII
  std::string text = "\r" + line;
  // A shorter line leaves no end of the longer one before it.
  if (line.size() < shown_) text += std::string(shown_ - line.size(), ' ') + "\r" + line;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shown_ = line.size();
}

void StderrProgress::Blank() {
  if (shown_ == 0) return;
  std::fputs(("\r" + std::string(shown_, ' ') + "\r").c_str(), out_);
  std::fflush(out_);
  shown_ = 0;
}

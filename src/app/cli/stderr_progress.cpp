#include "app/cli/stderr_progress.h"

void StderrProgress::Show(const Progress_Figures& figures) {
  const std::string line = Progress_Line(figures);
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

#pragma once
// The command line's progress: one line on standard error, rewritten in place ("\r") as the figures
// move on and blanked when the stage ends or other output comes.
#include <cstdio>
#include <string>

#include "support/progress.h"

class StderrProgress final : public ProgressSink {
public:
  explicit StderrProgress(std::FILE* out = stderr) : out_(out) {}
  void Show(const ProgressFigures& figures) override;
  void Clear() override { Blank(); }
  void Hide() override { Blank(); }

private:
  void Blank();

  std::FILE* out_;
  size_t shown_ = 0;  // characters of the line on the terminal now
};

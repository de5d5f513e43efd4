#pragma once
// The main window's progress band: the stage's name over a bar, and the figures under it (done of
// total, speed, time left), as the job's stages report them.
#include "support/progress.h"

class TDialog;

class ProgressBand final : public ProgressSink {
public:
  // The bar's range: figures of any size fit an int.
  static constexpr int Bar_Steps = 1000;

  explicit ProgressBand(TDialog* dialog) : dialog_(dialog) {}
  void Show(const ProgressFigures& figures) override;
  void Clear() override;

private:
  TDialog* dialog_;
};

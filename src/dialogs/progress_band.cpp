#include "dialogs/progress_band.h"

#include "app/main_state.h"
#include "platform/dialogkit/controls.h"

void ProgressBand_C::Show(const Progress_Figures& f) {
  TStatic(dialog_, Id_Progress_Stage).Set_Text(f.Stage.c_str());
  TStatic(dialog_, Id_Progress_Figures).Set_Text(Progress_Figures_Text(f).c_str());
  const TProgressBar bar(dialog_, Id_Progress_Bar);
  if (f.Total == 0) {
    bar.Set_Range(0, 0);  // nothing to count: a busy bar
    return;
  }
  bar.Set_Range(0, Bar_Steps);
  const uint64_t done = f.Done < f.Total ? f.Done : f.Total;
  bar.Set_Pos(int(done * Bar_Steps / f.Total));
}

void ProgressBand_C::Clear() {
  TStatic(dialog_, Id_Progress_Stage).Set_Text("");
  TStatic(dialog_, Id_Progress_Figures).Set_Text("");
  const TProgressBar bar(dialog_, Id_Progress_Bar);
  bar.Set_Range(0, Bar_Steps);
  bar.Set_Pos(0);
}

#include "dialogs/progress_band.h"

#include <QWidget>

#include "app/main_state.h"
#include "platform/dialogkit/controls.h"

void ProgressBand::Show(const ProgressFigures& f) {
  TStatic(dialog_, Id_Progress_Stage).Set_Text(f.stage.c_str());
  TStatic(dialog_, Id_Progress_Figures).Set_Text(Progress_Figures_Text(f).c_str());
  const TProgressBar bar(dialog_, Id_Progress_Bar);
  if (f.total == 0) {
    bar.Set_Range(0, 0);  // nothing to count: a busy bar
  } else {
    bar.Set_Range(0, Bar_Steps);
    const uint64_t done = f.done < f.total ? f.done : f.total;
    bar.Set_Pos(int(done * Bar_Steps / f.total));
  }
  // The band paints now, at most ten times a second, whether or not the job's loop lets the
  // window's events through just then.
  for (int id : {Id_Progress_Stage, Id_Progress_Bar, Id_Progress_Figures})
    if (QWidget* w = TControl(dialog_, id).Widget()) w->repaint();
}

void ProgressBand::Clear() {
  TStatic(dialog_, Id_Progress_Stage).Set_Text("");
  TStatic(dialog_, Id_Progress_Figures).Set_Text("");
  const TProgressBar bar(dialog_, Id_Progress_Bar);
  bar.Set_Range(0, Bar_Steps);
  bar.Set_Pos(0);
}

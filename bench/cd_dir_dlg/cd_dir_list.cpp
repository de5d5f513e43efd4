// Opens the CD directory dialog offscreen on the last session of a virtual writer's disc, expands
// the directory on the given row of the root, and tells how long the listing took, per entry, and
// the longest stretch it went without serving messages. Checks that every entry is there, in order.
//   bench_cd_dir_dlg DISC_IMAGE BLOCKS [ROW] [RUNS]
// With BENCH_NO_QT set the pumps are only counted, not served: what the view itself costs shows
// as the difference.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/virtual_bus.h"
#include "dialogs/cd_dir_dlg.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/qt_message_pump.h"
#include "support/message_pump.h"

namespace {
using Clock = std::chrono::steady_clock;
std::vector<Clock::time_point> pumps;
void Pump() {
  pumps.push_back(Clock::now());
  if (!std::getenv("BENCH_NO_QT")) Qt_Message_Pump();
}
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_cd_dir_dlg DISC_IMAGE BLOCKS [ROW] [RUNS]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  VirtualWriterConfig config = Test_Writer_Config(argv[1]);
  config.blocks = uint32_t(std::strtoul(argv[2], nullptr, 10));
  auto drive = std::make_shared<VirtualWriter>(config);
  if (!Start_Virtual_Bus(drive)) return 1;
  const int row = argc > 3 ? std::atoi(argv[3]) : 2;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  DeviceInfo_C writer = Test_Writer_Entry();
  Set_Message_Pump(Pump);
  int status = 0;
  for (int run = 0; run < runs; ++run) {
    QWidget parent;
    parent.show();
    CDDirDlg_C dialog(&parent, writer, 1);
    // Once the dialog shows its root: the root's own listing serves messages, timers included.
    QTimer start;
    start.setInterval(1);
    QObject::connect(&start, &QTimer::timeout, &dialog, [&] {
      if (!dialog.isVisible() || dialog.Filling()) return;
      start.stop();
      const TListBox list(&dialog, 101);
      list.Set_Sel_Index(row);
      pumps.clear();
      const Clock::time_point begin = Clock::now();
      dialog.CmDirExpand();
      while (list.Get_Count() <= 2 || dialog.Filling()) QApplication::processEvents(QEventLoop::AllEvents, 5);
      const Clock::time_point end = Clock::now();
      // The view lays the rows out when it next paints: a stretch of its own without messages.
      QApplication::processEvents();
      if (QWidget* w = list.Widget()) w->repaint();
      const Clock::time_point painted = Clock::now();
      Clock::duration longest{};
      Clock::time_point last = begin;
      for (Clock::time_point t : pumps) longest = std::max(longest, t - last), last = t;
      longest = std::max(longest, end - last);
      const int n = list.Get_Count() - 2;  // without "." and ".."
      std::string prev, line;
      int out_of_order = 0;
      for (int i = 2; i < list.Get_Count(); ++i) {
        list.Get_String(i, line);
        if (!prev.empty() && line.substr(32) <= prev.substr(32)) ++out_of_order;
        prev = line;
      }
      std::printf("entries %d  list %.1f ms  %.2f us/entry  longest gap %.1f ms  pumps %zu  then paint %.1f ms"
                  "  out of order %d\n",
                  n, Ms(end - begin), Ms(end - begin) * 1000 / std::max(n, 1), Ms(longest), pumps.size(),
                  Ms(painted - end), out_of_order);
      if (out_of_order) status = 1;
      dialog.Destroy(0);
    });
    start.start();
    dialog.Execute();
  }
  Set_Message_Pump(nullptr);
  Aspi::Shutdown();
  return status;
}

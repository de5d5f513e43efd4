/*
 * Builds the surroundings a dialog test runs in and watches the windows it opens. A test starts
 * the bus first, then the device layer over it, either through the main dialog or directly. While
 * a job runs, message boxes and status lists are recorded and closed from a timer in the Qt event
 * loop, so the job's own modal loops can return. Layout checks and waits work on the live widgets.
 */
#include "dialog_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "device/aspi_transport.h"
#include "dialog_driver.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/dialogkit/qt_message_pump.h"
#include "scsi/opcodes.h"
#include "support/message_pump.h"

namespace Op = scsi::op;

ScsiReply CdRomTarget::Execute(const uint8_t* cdb, uint8_t, uint8_t* data, uint32_t length) {
  ScsiReply reply;
  // Byte 4 counts the bytes after itself: 36 - 5 = 31. A caller asking for 5 bytes gets 5, one
  // asking for 255 gets 36.
  if (cdb[0] == 0x12 && data) {
    uint8_t answer[36] = {5, 0x80, 2, 2, 31};
    std::memcpy(answer + 8, "STARLOOM", 8);
    std::memcpy(answer + 16, "TEST CD-ROM     ", 16);
    std::memcpy(answer + 32, "1.0 ", 4);
    const uint32_t n = std::min<uint32_t>(length, sizeof answer);
    std::memcpy(data, answer, n);
    reply.transferred = n;
  }
  return reply;
}

TestBus::TestBus() = default;

// The body runs before the members are destroyed, so the bus goes down while the disc's folder
// still exists.
TestBus::~TestBus() { Aspi::Shutdown(); }

void TestBus::Start(const Options& options) {
  Aspi::Shutdown();
  writer.reset();
  std::vector<Aspi::AdapterSpec> adapters(1);
  adapters[0].name = "VIRTUAL";
  if (options.writer) {
    VirtualWriterConfig config;
    config.disc_path = Disc_Path();
    config.settle_ms = options.settle_ms;
    config.speed = options.speed;
    config.faults = options.faults;
    writer = std::make_shared<VirtualWriter>(config);
    adapters[0].targets.push_back({4, 0, writer});
  }
  if (options.cd_rom) adapters[0].targets.push_back({5, 0, std::make_shared<CdRomTarget>()});
  Aspi::Configure(std::move(adapters));
}

bool TestBus::Start_Device_Layer() { return Init_ASPI() == 0; }

// Goes straight to the target, not through Aspi, so it needs no started device layer; without a
// writer it does nothing.
void TestBus::Close_Tray() {
  const uint8_t close[10] = {Op::Tray, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (writer) writer->Execute(close, sizeof close, nullptr, 0);
}

QtDisplay::QtDisplay() {
  Set_Error_Display(&display_);
  Set_Message_Pump(Qt_Message_Pump);
  // Empties the queue so that messages left by an earlier test are not shown in this one.
  char h[512], d[512];
  while (!ErrQ.Empty()) ErrQ.Get(h, d);
}

QtDisplay::~QtDisplay() {
  Set_Message_Pump(nullptr);
  Set_Error_Display(nullptr);
  ErrQ.Status_Hook = nullptr;
}

Dismisser::Dismisser() { QTimer::singleShot(10, this, [this] { Poll(); }); }

Dismisser::~Dismisser() { active_ = false; }

void Dismisser::Poll() {
  if (!active_) return;
  // Modal loops still deliver timers, which is how this runs while a job waits. Other kinds of
  // modal window stay open for the test to handle.
  if (QWidget* w = QApplication::activeModalWidget()) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      // Recorded before the click, since closing may take the texts away.
      shown.push_back({true, {Box_Text(w), Window_Title(w)}});
      Click(box, IDOK);
    } else if (TDialog* d = As_Dialog(w); d && d->Template_Name() == "STATUSDLG") {
      shown.push_back({false, List_Lines(w, 101)});
      Click(w, IDOK);
    }
  }
  QTimer::singleShot(10, this, [this] { Poll(); });
}

std::vector<std::string> Dismisser::All_Lines() const {
  std::vector<std::string> out;
  for (const Shown& s : shown) out.insert(out.end(), s.lines.begin(), s.lines.end());
  return out;
}

void Expect_Layout(const TDialog& dialog, int width, int height, const std::vector<Place>& places) {
  const BaseUnits b = dialog.Base_Units();
  EXPECT_EQ(dialog.size(), Units_To_Pixels(QRect(0, 0, width, height), b).size()) << dialog.Template_Name();
  for (const Place& p : places) {
    SCOPED_TRACE(dialog.Template_Name() + " control " + std::to_string(p.id));
    QWidget* w = dialog.Control(p.id);
    // A missing control ends the whole check; later places are not compared.
    ASSERT_NE(w, nullptr);
    const QRect want = Units_To_Pixels(QRect(p.x, p.y, p.w, p.h), b);
    QRect got = w->geometry();
    if (qobject_cast<QComboBox*>(w)) got.setHeight(want.height());  // the field keeps its own height
    EXPECT_EQ(got, want);
  }
}

bool Wait_For(const std::function<bool()>& done, int timeout_ms) {
  return QTest::qWaitFor(done, timeout_ms);
}

#pragma once
// What the dialog tests share: a SCSI bus with the virtual writer (its disc in a TempDir) and, when
// asked, a CD-ROM drive; the program's own message display and message pump; a scope in which every
// modal window that opens is recorded and dismissed (for jobs, which show what they queued); and a
// check that controls sit at their places in dialog units.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "scsi/scsi_target.h"
#include "platform/dialogkit/dialog.h"
#include "platform/dialogkit/error_display.h"
#include "virtual_writer/virtual_writer.h"

// A CD-ROM drive: device type 5, answers INQUIRY, takes every other command.
class CdRomTarget final : public ScsiTarget {
public:
  uint8_t Device_Type() override { return 5; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) override;
};

// The bus, rebuilt for each test; the device layer is started over it by the main dialog's set-up
// (or by Start_Device_Layer for a dialog tested alone).
class TestBus {
public:
  struct Options {
    bool writer = true;   // the virtual writer at adapter 0, target 4
    bool cd_rom = false;  // a CD-ROM drive at adapter 0, target 5
    int settle_ms = 0;
    int speed = 0;        // the writer's write speed (STARLOOM_VIRTUAL_SPEED); 0 unthrottled
    std::string faults;   // the writer's fault rules, in their text form
  };
  TestBus();
  ~TestBus();
  void Start(const Options& options);
  void Start() { Start(Options()); }
  // Init_ASPI over the bus; false when it failed.
  bool Start_Device_Layer();
  // Pushes the tray in, as a user does after the program ejected it.
  void Close_Tray();
  std::string Disc_Path() const { return (dir / "disc.img").string(); }

  TempDir dir;
  std::shared_ptr<VirtualWriter> writer;  // null without one
};

// The Qt message box and list dialog for Show_Errors and the Qt message pump, for one test.
class QtDisplay {
public:
  QtDisplay();
  ~QtDisplay();

private:
  DialogErrorDisplay display_;
};

// Records and closes every modal window that appears while it exists (a message box by its OK, the
// list dialog by its OK), so a job runs through to its end.
class Dismisser : public QObject {
public:
  struct Shown {
    bool box = false;               // a message box; else the list dialog
    std::vector<std::string> lines; // box: its text then its title; list dialog: its lines
  };
  Dismisser();
  ~Dismisser() override;
  std::vector<Shown> shown;
  // Every line of every display, in the order shown.
  std::vector<std::string> All_Lines() const;

private:
  void Poll();
  bool active_ = true;
};

// Where a control must be, in dialog units (a combo box: its field's left, top and width).
struct Place {
  int id;
  int x, y, w, h;
};
// The dialog's size and each control's place, against the dialog's own base units.
void Expect_Layout(const TDialog& dialog, int width, int height, const std::vector<Place>& places);

// Pumps the Qt loop until done() holds or timeout_ms pass; done() once more at the end.
bool Wait_For(const std::function<bool()>& done, int timeout_ms = 5000);

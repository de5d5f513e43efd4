// starloom-screenshots OUT_DIR SCRATCH_DIR: starts the program on the writer the environment names
// (the virtual writer, its disc in SCRATCH_DIR), writes a first session of two items as a user would,
// and renders the main window and every dialog, filled as the user then sees them, into PNG files
// in OUT_DIR; then writes a second session straight to the CD and renders the main window mid-write.
// Nothing waits for a user: queued messages go to standard error.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/my_app.h"
#include "device/discovery.h"
#include "dialogs/cd_dir_dlg.h"
#include "dialogs/input_dlg.h"
#include "dialogs/item_dlg.h"
#include "dialogs/main_dlg.h"
#include "dialogs/sessions_dlg.h"
#include "dialogs/setup_dlg.h"
#include "dialogs/utilities_dlg.h"
#include "dialogs/vol_desc_dlg.h"
#include "platform/dialogkit/controls.h"
#include "platform/dialogkit/error_display.h"
#include "platform/dialogkit/render_png.h"
#include "support/progress.h"
#include "support/text_utils.h"

namespace fs = std::filesystem;

namespace {

// Messages are written out, never shown: a modal box would wait for a click that never comes.
class LogDisplay final : public ErrorDisplay {
public:
  void Message_Box(WindowHandle, const char* text, const char* caption) override {
    std::fprintf(stderr, "message: %s: %s\n", text, caption);
  }
  void List_Dialog(WindowHandle, const char* const* lines, int count) override {
    for (int i = 0; i < count; ++i) std::fprintf(stderr, "message: %s\n", lines[i]);
  }
};

class Shooter {
public:
  explicit Shooter(fs::path out) : out_(std::move(out)) {}

  // Shows the window as a user would see it, renders it, and hides it again.
  void Shoot(QWidget* w, const char* name) {
    w->show();
    QApplication::processEvents();
    Render(w, name);
    w->hide();
  }

  // A dialog built and set up as its modal run would, without running it.
  void Shoot(TDialog& d, const char* name) {
    if (d.Build() != 0) {
      std::fprintf(stderr, "could not build %s\n", name);
      failed_ = true;
      return;
    }
    d.SetupWindow();
    Shoot(static_cast<QWidget*>(&d), name);
  }

  // Renders the window as it stands, leaving it shown (a job is running in it).
  void Render(QWidget* w, const char* name) {
    const std::string path = (out_ / (std::string(name) + ".png")).string();
    if (Render_To_Png(w, path.c_str()) == 0) {
      std::printf("%s\n", path.c_str());
    } else {
      std::fprintf(stderr, "could not render %s\n", path.c_str());
      failed_ = true;
    }
  }

  bool Failed() const { return failed_; }

private:
  fs::path out_;
  bool failed_ = false;
};

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void Add_Item(MainState& state, size_t slot, const std::string& source, const char* cd_name) {
  auto item = std::make_unique<PathItem_T>();
  Copy_Text(item->Source_Name, source.c_str(), sizeof item->Source_Name);
  Copy_Text(item->CD_Name, cd_name, sizeof item->CD_Name);
  (*state.Items)[slot] = std::move(item);
}

// Passes the figures on to the main window's band, and renders the window once, when the write is
// well under way and its speed is known.
class MidWrite final : public ProgressSink {
public:
  MidWrite(ProgressSink* band, Shooter& shoot, QWidget* window) : band_(band), shoot_(shoot), window_(window) {}
  void Show(const ProgressFigures& f) override {
    band_->Show(f);
    if (shot_ || f.stage != "Writing to the CD" || f.total == 0 || f.rate <= 0 || f.done * 5 < f.total * 2) return;
    shot_ = true;
    shoot_.Render(window_, "progress_mid_write");
  }
  void Clear() override { band_->Clear(); }
  bool Shot() const { return shot_; }

private:
  ProgressSink* band_;
  Shooter& shoot_;
  QWidget* window_;
  bool shot_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: starloom-screenshots OUT_DIR SCRATCH_DIR\n");
    return 2;
  }
  const fs::path out = argv[1], scratch = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);
  QApplication qt(argc, argv);
  TMyApp app;
  LogDisplay log;
  Set_Error_Display(&log);
  if (app.InitMainWindow() != 0) {
    std::fprintf(stderr, "the main window did not open\n");
    return 1;
  }
  MainDiag_C& main = *app.Main_Dialog();
  MainState& state = main.State();
  Shooter shoot(out);

  // A first session: a file and a folder, through a new image file.
  const fs::path src = scratch / "src";
  Write(src / "readme.txt", "STARLOOM first session\n");
  Write(src / "docs" / "guide.txt", std::string(12000, 'g'));
  Write(src / "docs" / "notes.txt", "notes\n");
  Add_Item(state, 0, (src / "readme.txt").string(), "\\README.TXT");
  Add_Item(state, 1, (src / "docs").string(), "\\DOCS");
  main.Fill_Path_List();
  state.Setup->Image_Mode = CDSetup_T::Mode_New_Image;
  Copy_Text(state.Setup->Work_Dir, (scratch / "STARLOOM.WRK").c_str(), sizeof state.Setup->Work_Dir);
  main.CmAddSession();
  main.CmLockUnlock();  // lock again: the disc is queried with its new session
  shoot.Shoot(app.MainWindow(), "main");

  {
    DeviceInfo_C* devices[Max_Devices + 1] = {};
    {
      CDSetupDlg_C d(&main, *state.Setup, devices, state.Tray_Locked, *state.Info);
      shoot.Shoot(d, "setup");
    }
    Free_Device_List(devices);
  }
  {
    CDSetVolDescDlg_C d(&main, *state.Setup);
    shoot.Shoot(d, "set_vol_desc");
  }
  {
    CDItemDlg_C d(&main, *(*state.Items)[1]);
    shoot.Shoot(d, "item");
  }
  {
    char answer[256] = "/home/user/restored";
    MyInputDialog_C d(&main, "Directory to copy the files into", answer, 255, Input_Required | Input_Preset);
    shoot.Shoot(d, "input");
  }
  {
    CDUtilitiesDlg_C d(&main, state.Setup->Writer, state.Tray_Locked, *state.Info, state.Report.get());
    shoot.Shoot(d, "utilities");
  }
  {
    PriVolDescDlg_C d(&main, *state.Info);
    shoot.Shoot(d, "pri_vol_desc");
  }
  {
    SessionsDlg_C d(&main, state.Setup->Writer);
    shoot.Shoot(d, "sessions");
  }
  {
    CDDirDlg_C d(&main, state.Setup->Writer, 1);
    shoot.Shoot(d, "cd_directory");
  }
  {
    PWerrorDlg_C d(&main, {"Program Error", "   Unable to add item", "User Error", "   Max items already entered, sorry"});
    shoot.Shoot(d, "status_dialog");
  }
  {
    const auto box = Make_Message_Box(&main, "User Message", "A CD Writer has not been selected in setup");
    shoot.Shoot(box.get(), "message_box");
  }

  // A second session straight to the CD, the window shown mid-write with its progress band.
  {
    for (auto& slot : *state.Items) slot.reset();
    std::string data(8u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 2654435761u >> 24);
    Write(src / "video" / "take1.mov", data);
    Add_Item(state, 0, (src / "video").string(), "\\VIDEO");
    main.Fill_Path_List();
    state.Setup->Image_Mode = CDSetup_T::Mode_Direct;
    Copy_Text(state.Setup->Work_Dir, (scratch / "STARLOOM2.WRK").c_str(), sizeof state.Setup->Work_Dir);
    if (!state.Tray_Locked) main.CmLockUnlock();
    app.MainWindow()->show();
    ProgressSink* band = Installed_Progress_Sink();
    MidWrite mid(band, shoot, app.MainWindow());
    if (band) Set_Progress_Sink(&mid);
    main.CmAddSession();
    Set_Progress_Sink(band);
    if (!mid.Shot()) {
      std::fprintf(stderr, "the write ended before the progress band could be shown mid-write\n");
      return 1;
    }
  }
  return shoot.Failed() ? 1 : 0;
}

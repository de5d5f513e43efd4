// starloom-cli: the session job, the verify, the disc display, the disc repair, image writing, and
// listing and copying back a session's files, without a display.
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "app/cli/cli_options.h"
#include "app/cli/stderr_progress.h"
#include "app/cli/stdout_report.h"
#include "app/disc_report.h"
#include "app/main_setup.h"
#include "app/session_job.h"
#include "app/setup_checks.h"
#include "app/tray.h"
#include "device/aspi_transport.h"
#include "device/copy_from_cd.h"
#include "device/disc_blank.h"
#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "device/discovery.h"
#include "device/disc_tree.h"
#include "device/device_wait.h"
#include "device/write_engine.h"
#include "device/writer_commands.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/host/drive_table.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/stop_request.h"
#include "support/text_utils.h"

namespace {
constexpr int Exit_Ok = 0, Exit_Failed = 1, Exit_Usage = 2;

// Ctrl-C during a job acts as "Terminate": the next message pump sets the builder's cancel flag and
// asks the device layer to stop waiting.
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t in_job = 0;
MainState* job_state = nullptr;
uint8_t* extract_cancel = nullptr;  // the copy of extract, while it runs

void On_Interrupt(int) {
  if (!in_job) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  interrupted = 1;
}

void Pump() {
  if (interrupted && extract_cancel) {
    interrupted = 0;
    *extract_cancel = 1;
    Request_Stop();
    return;
  }
  if (interrupted && job_state && job_state->Job_Running) {
    interrupted = 0;
    job_state->Image.Request_Cancel();
    Request_Stop();
    Put_Status(job_state->Report.get(), "Cancel requested");
  }
}

struct DeviceList {
  DeviceInfo_C* slots[Max_Devices + 1] = {};
  ~DeviceList() { Free_Device_List(slots); }
};

int Devices() {
  if (Init_ASPI() == -1) {
    User_Message(ErrQ, "Unable to initialize the SCSI tools");
    Show_Errors(nullptr);
    return Exit_Failed;
  }
  DeviceList list;
  const int r = Scan_Bus(list.slots);
  std::puts("Adapter   SCSI ID   LUN   Dev Tp   Device Name");
  for (int i = 0; list.slots[i]; ++i) std::puts(list.slots[i]->List_Line);
  Show_Errors(nullptr);
  return r == 0 ? Exit_Ok : Exit_Failed;
}

// The writer named by --writer as the bus scan lists it, else the setup's own; chosen stays empty when
// there is none. false (with the setup's text queued) when the bus could not be scanned.
bool Choose_Writer(const CliOptions& o, const CDSetup_T& setup, std::optional<DeviceInfo_C>& chosen) {
  chosen.reset();
  if (!o.writer) {
    if (setup.Writer.Valid) chosen = setup.Writer;
    return true;
  }
  DeviceList list;
  int adapter, target, lun;
  Parse_Writer_Address(*o.writer, adapter, target, lun);
  if (Scan_Bus(list.slots) == -1) {
    User_Message(ErrQ, "Unable to get device names in setup for setup");
    return false;
  }
  for (int i = 0; list.slots[i]; ++i) {
    const DeviceInfo_C& d = *list.slots[i];
    if (d.Adapter == adapter && d.Scsi_Id == target && d.Lun == lun) chosen = d;
  }
  return true;
}

// Makes the chosen writer the setup's; false, with the messages shown, when there is none.
bool Take_Writer(const CliOptions& o, CDSetup_T& setup) {
  std::optional<DeviceInfo_C> chosen;
  if (!Choose_Writer(o, setup, chosen) || !chosen) {
    if (!chosen) User_Error(ErrQ, "Must select a valid device");
    Show_Errors(nullptr);
    return false;
  }
  setup.Writer = *chosen;
  return true;
}

// The volume descriptor dialog's limits; a longer text is refused, never cut. 0 / -1.
int16_t Put_Identifiers(const CliOptions& o, CDSetup_T& s) {
  auto given = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  return Store_Identifiers({given(o.system_id), given(o.volume_id), given(o.publisher_id), given(o.preparer_id)}, s);
}

// The setup dialog's Ok over the options: 0, or -1 with the dialog's complaints shown.
int16_t Apply_Setup(const CliOptions& o, MainState& state) {
  CDSetup_T& setup = *state.Setup;
  SetupChoice c = {};
  // A longer directory is still longer than the checks allow once it fills the field: refused.
  Copy_Text(c.Work_Dir, o.work ? o.work->c_str() : setup.Work_Dir, sizeof c.Work_Dir);
  const bool verify = o.command == "verify";
  c.Verify_CD = verify;
  c.Image_Mode = int16_t(verify ? CDSetup_T::Mode_Existing_Image : o.mode);
  c.Last_Session = o.last_session;
  c.Ignore_Previous = o.ignore_previous;
  c.Cleanup = o.cleanup;
  c.CD_Format = CDSetup_T::Format_ISO9660;
  c.Long_Names = o.long_names;
  c.Drive_Number = o.drive ? int16_t(*o.drive - 'A') : int16_t(setup.CD_Drive);
  if (o.drive && !DriveTable::From_Mounts().Exists(c.Drive_Number)) {
    User_Error(ErrQ, "Drive letter does not name a drive on this machine");
    Show_Errors(nullptr);
    return -1;
  }
  std::optional<DeviceInfo_C> chosen;
  if (!Choose_Writer(o, setup, chosen)) {
    Show_Errors(nullptr);
    return -1;
  }
  c.Device = chosen ? &*chosen : nullptr;
  c.Device_Is_Terminator = !chosen;
  int16_t r = Validate_Setup_Choice(c, setup);
  if (r == 0) r = Put_Identifiers(o, setup);
  Show_Errors(nullptr);
  return r;
}

// The main window's "Add Path" for each item, with the item dialog's checks.
int16_t Add_Items(const CliOptions& o, MainState& state) {
  Item_Table& table = *state.Items;
  size_t slot = 0;
  for (const auto& [source, cd] : o.items) {
    if (state.Setup->Image_Mode == CDSetup_T::Mode_Existing_Image) {
      User_Error(ErrQ, "Can not add files to existing image");
      Program_Error(ErrQ, "Unable to add item");
    } else if (slot >= table.size()) {
      User_Error(ErrQ, "Max items already entered, sorry");
      Program_Error(ErrQ, "Unable to add item");
    } else {
      PathItem_T item = {};
      if (Validate_Item_Texts(source.c_str(), cd.c_str(), item) == 0) {
        table[slot++] = std::make_unique<PathItem_T>(item);
        continue;
      }
    }
    Show_Errors(nullptr);
    return -1;
  }
  return 0;
}

int Run_Job(MainState& state, HeadlessUi& ui) {
  Lock_Tray(state, ui);
  if (!state.Tray_Locked) return Exit_Failed;
  job_state = &state;
  in_job = 1;
  const int16_t r = Session_Job(state, ui);
  in_job = 0;
  job_state = nullptr;
  return r == 0 ? Exit_Ok : Exit_Failed;
}

// Locks the tray of the setup's writer, which queries the disc; false, with the messages shown,
// when there is no writer or the lock failed.
bool Lock_Setup_Writer(MainState& state, HeadlessUi& ui) {
  if (!state.Setup->Writer.Valid) {
    User_Message(ErrQ, "A CD Writer has not been selected in setup");
    Show_Errors(nullptr);
    return false;
  }
  Lock_Tray(state, ui);
  return state.Tray_Locked != 0;
}

int Disc(MainState& state, HeadlessUi& ui) {
  const DeviceInfo_C& w = state.Setup->Writer;
  if (!Lock_Setup_Writer(state, ui)) return Exit_Failed;
  int result = Exit_Ok;
  const int32_t blocks = Space_Left(w);
  const int16_t sessions = Session_Count(w);
  if (blocks == -1 || sessions == -1) result = Exit_Failed;
  std::printf("%s\n%s\n", Bytes_Available_Line(blocks == -1 ? 0 : blocks).c_str(), Session_Header);
  for (int16_t s = 1; s <= sessions && result == Exit_Ok; ++s) {
    int16_t first = 0, tracks = 0;
    int32_t first_start = 0, total = 0;
    if (Session_Info(w, s, first, first_start, tracks, total) == -1) {
      User_Message(ErrQ, "Unable to query device tracks report");
      result = Exit_Failed;
      break;
    }
    std::string track_lines;
    int32_t start = 0, length = 0, unwritten = 0;
    for (int t = first; t < first + tracks; ++t) {
      if (Track_Info(w, int16_t(t), start, length, unwritten) == -1) {
        User_Message(ErrQ, "Unable to query device in tracks report");
        result = Exit_Failed;
        break;
      }
      char line[128];
      std::snprintf(line, sizeof line, "      track %d: start %ld, length %ld blocks%s\n", t, long(start),
                    long(length), unwritten ? ", not complete" : "");
      track_lines += line;
    }
    bool incomplete = false;
    if (s == sessions && result == Exit_Ok) {
      const int16_t complete = Last_Session_Complete(w, int16_t(first + tracks - 1), uint32_t(first_start + total),
                                                     blocks != -1);
      if (complete == -1) {
        User_Message(ErrQ, "Unable to query device in tracks report");
        result = Exit_Failed;
      }
      incomplete = complete == 0;
    }
    std::printf("%s\n%s", Session_Line(s, tracks, start, length, incomplete).c_str(), track_lines.c_str());
  }
  const CDInfo_C& info = *state.Info;
  // Texts read from the disc are shown, never acted on, by the terminal.
  auto shown = [](const char* field, size_t width) { return Visible_Text(field, width); };
  std::printf("Bar Code: %s\n", shown(info.Bar_Code, sizeof info.Bar_Code).c_str());
  if (info.Descriptor_Session > 0) {
    std::printf("Primary Volume Descriptor of session %d\n", int(info.Descriptor_Session));
    std::printf("  System Id          %s\n  Volume Id          %s\n", shown(info.System_Id, 32).c_str(),
                shown(info.Volume_Id, 32).c_str());
    std::printf("  Volume Space Size  %s\n", Volume_Space_Text(info).c_str());
    std::printf("  Publisher Id       %s\n  Data Preparer Id   %s\n", shown(info.Publisher_Id, 128).c_str(),
                shown(info.Preparer_Id, 128).c_str());
    std::printf("  Volume Creation    %s\n", Creation_Time_Text(info).c_str());
  }
  std::fflush(stdout);
  Unlock_Tray(state, ui);
  Show_Errors(nullptr);
  return result;
}

// The utilities dialog's "Fix CD" over the disc as the lock of the tray queried it.
int Fix(MainState& state, HeadlessUi& ui) {
  if (!Lock_Setup_Writer(state, ui)) return Exit_Failed;
  const int16_t r = Fix_CD(state.Setup->Writer, *state.Info, state.Report.get());
  if (r == -1) User_Message(ErrQ, "Possiable error fixing the CD");
  Show_Errors(nullptr);
  Unlock_Tray(state, ui);
  return r == 0 ? Exit_Ok : Exit_Failed;
}

// Erases the CD-RW in the setup's writer; the tray stays locked while the drive erases.
int Blank(const CliOptions& o, MainState& state, HeadlessUi& ui) {
  if (!Lock_Setup_Writer(state, ui)) return Exit_Failed;
  Put_Status(state.Report.get(), o.full_blank ? "Blanking the whole CD-RW" : "Blanking the CD-RW");
  const int16_t r = Blank_CD(state.Setup->Writer, o.full_blank);
  if (r == 0) Put_Status(state.Report.get(), "The CD-RW is blank");
  Unlock_Tray(state, ui);
  Show_Errors(nullptr);
  return r == 0 ? Exit_Ok : Exit_Failed;
}

// "drwxr-xr-x" of ls -l; a record without a Rock Ridge mode shows what Linux shows for it.
std::string Mode_Text(const DiscEntry& e) {
  const uint32_t mode = e.has_mode ? e.mode : e.record.Is_Dir() ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b"
                   : S_ISFIFO(mode) ? "p" : S_ISSOCK(mode) ? "s" : "-";
  const char* const rwx = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? rwx[bit] : '-';
  if (mode & S_ISUID) text[3] = text[3] == 'x' ? 's' : 'S';
  if (mode & S_ISGID) text[6] = text[6] == 'x' ? 's' : 'S';
  if (mode & S_ISVTX) text[9] = text[9] == 'x' ? 't' : 'T';
  return text;
}

// Runs act over the entry CDPATH names in the session --session names (the last by default) on the
// disc in the writer, the tray locked meanwhile; the exit status act gives, or failed when the
// session or the path cannot be found.
template <typename Act>
int On_Path(const CliOptions& o, MainState& state, HeadlessUi& ui, Act act) {
  if (!Lock_Setup_Writer(state, ui)) return Exit_Failed;
  int result = Exit_Failed;
  DiscTree tree;
  DiscEntry entry;
  if (tree.Open(state.Setup->Writer, int16_t(o.session)) == 0) {
    const int16_t found = tree.Find(o.cd_path, entry);
    if (found == 0) User_Message(ErrQ, "No such file or directory on the CD");
    if (found == 1) result = act(tree, entry);
  }
  Unlock_Tray(state, ui);
  Show_Errors(nullptr);
  return result;
}

// One line per entry of a directory of the session (or for the file named): mode, size, date, the
// long name and the level 1 name beside it in parentheses (the level 1 name alone where the session
// has no long name).
int List(const CliOptions& o, MainState& state, HeadlessUi& ui) {
  return On_Path(o, state, ui, [](const DiscTree& tree, const DiscEntry& found) {
    // Printed as read, so a directory of any size takes the room of one entry.
    const auto print = [](const DiscEntry& e) {
      if (e.record.Name[0] == 0 || e.record.Name[0] == 1) return true;
      const std::tm t = iso9660::To_Local(int32_t(e.mtime));
      char date[32];
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &t);
      const std::string level1 = Visible_Text(e.Level1_Name().c_str());
      const std::string name = e.long_name.empty()
                                   ? level1
                                   : Visible_Text(e.long_name.c_str(), e.long_name.size()) + "  (" + level1 + ")";
      std::printf("%s %10lu %s  %s\n", Mode_Text(e).c_str(), static_cast<unsigned long>(e.record.Data_Len), date,
                  name.c_str());
      return true;
    };
    if (!found.record.Is_Dir()) print(found);
    else if (tree.Each(found.record, print) != 0) {
      std::fflush(stdout);
      return Exit_Failed;
    }
    std::fflush(stdout);
    return Exit_Ok;
  });
}

// Copies a file or directory tree of the session into DEST with its long names, modes and times;
// Ctrl-C stops it as it stops a job.
int Extract(const CliOptions& o, MainState& state, HeadlessUi& ui) {
  return On_Path(o, state, ui, [&](const DiscTree& tree, const DiscEntry& found) {
    struct stat st;
    if (stat(o.dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      User_Message(ErrQ, "The destination is not a directory");
      return Exit_Failed;
    }
    uint8_t cancel = 0;
    Clear_Stop_Request();
    extract_cancel = &cancel;
    in_job = 1;
    CopyCount copied;
    Put_Status(state.Report.get(), "Copying from the CD");
    const int16_t r = Copy_From_CD(state.Setup->Writer, found.record, o.dest.c_str(), cancel, &copied, &tree);
    if (r != 0) User_Message(ErrQ, "Failure in copying the files from CD to disk");
    else Put_Status(state.Report.get(), Copied_Text(copied).c_str());
    in_job = 0;
    extract_cancel = nullptr;
    Clear_Stop_Request();
    return r == 0 ? Exit_Ok : Exit_Failed;
  });
}

int Write_Image(const CliOptions& o, MainState& state, HeadlessUi& ui) {
  CDSetup_T& setup = *state.Setup;
  CDImage_C& image = state.Image;
  if (Check_Fits("Image file path", o.image_file, sizeof image.State().Image_Path - 1) != 0) {
    Show_Errors(nullptr);
    return Exit_Usage;
  }
  if (!Take_Writer(o, setup)) return Exit_Usage;
  Lock_Tray(state, ui);
  if (!state.Tray_Locked) return Exit_Failed;
  if (state.Info->Last_Session_Complete == 0) {
    User_Message(ErrQ, Incomplete_Session_Text);
    Unlock_Tray(state, ui);
    return Exit_Failed;
  }
  image.Set_Image_Path(o.image_file.c_str());
  CDInfo_C descriptor;
  int result = Exit_Failed;
  // Ctrl-C stops the cut as it stops a session job.
  Clear_Stop_Request();
  job_state = &state;
  state.Job_Running = 1;
  in_job = 1;
  Put_Status(state.Report.get(), "Cutting the CD");
  if (image.Get_Image_Pri(*state.Info, descriptor) == -1) {
    User_Message(ErrQ, "Unable to get primary vol descr from image");
  } else if (Cut_Image_File(image.State().Image_Path, setup.Writer, descriptor, o.last_session ? 1 : 0, 0) == -1) {
    Program_Error(ErrQ, "Unable to cut the compact disk");
  } else {
    Put_Status(state.Report.get(), "CD has been cut");
    result = Exit_Ok;
  }
  in_job = 0;
  state.Job_Running = 0;
  job_state = nullptr;
  Clear_Stop_Request();
  Unlock_Tray(state, ui);
  Show_Errors(nullptr);
  return result;
}
}  // namespace

int main(int argc, char** argv) {
  CliOptions o;
  std::string error;
  if (!Parse_Cli(argc, argv, o, error)) {
    std::fprintf(stderr, "starloom-cli: %s\nTry 'starloom-cli --help'.\n", error.c_str());
    return Exit_Usage;
  }
  if (o.help) {
    std::fputs(Cli_Usage, stdout);
    return Exit_Ok;
  }
  struct sigaction sa = {};
  sa.sa_handler = On_Interrupt;
  sigaction(SIGINT, &sa, nullptr);
  Set_Message_Pump(Pump);
  StderrProgress progress;
  if (o.progress == 1 || (o.progress == -1 && isatty(STDERR_FILENO))) Set_Progress_Sink(&progress);
  struct Sink_Off {
    ~Sink_Off() { Set_Progress_Sink(nullptr); }
  } sink_off;

  if (o.command == "devices") return Devices();

  StdoutReport report;
  MainState state;
  HeadlessUi ui;
  if (Main_Setup(state, &report, ui, false) == -1) return Exit_Failed;
  // A writer another program has is not there for this one: a failed job, not a wrong argument.
  if (Aspi::Devices_In_Use() > 0) {
    std::optional<DeviceInfo_C> chosen;
    if (!Choose_Writer(o, *state.Setup, chosen) || !chosen) {
      User_Message(ErrQ, "A CD Writer has not been selected in setup");
      Show_Errors(nullptr);
      return Exit_Failed;
    }
  }
  if (o.command == "disc" || o.command == "fix" || o.command == "blank" || o.command == "ls" ||
      o.command == "extract") {
    if (o.writer && !Take_Writer(o, *state.Setup)) return Exit_Usage;
    if (o.command == "blank") return Blank(o, state, ui);
    if (o.command == "ls") return List(o, state, ui);
    if (o.command == "extract") return Extract(o, state, ui);
    return o.command == "disc" ? Disc(state, ui) : Fix(state, ui);
  }
  if (o.command == "write-image") return Write_Image(o, state, ui);
  if (Apply_Setup(o, state) == -1 || Add_Items(o, state) == -1) return Exit_Usage;
  return Run_Job(state, ui);
}

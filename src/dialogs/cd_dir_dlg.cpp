#include "dialogs/cd_dir_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/writer_commands.h"
#include "device/copy_from_cd.h"
#include "dialogs/input_dlg.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/stop_request.h"

namespace {

enum : int { Id_List = 101, Id_Copy = 102, Id_Expand = 103, Id_Done = 104 };

// Date, time, length and name of one record, in the columns of the header above the list: the long
// name (a directory's in brackets) and the level 1 name beside it in parentheses when the session
// has one, else the level 1 name alone.
std::string List_Line(const DiscEntry& entry) {
  const DirRec& record = entry.record;
  const std::tm t = iso9660::To_Local(int32_t(entry.mtime));
  std::string name;
  if (record.Name[0] == 0) {
    name = ".";
  } else if (record.Name[0] == 1) {
    name = "..";
  } else if (!entry.long_name.empty()) {
    name = (record.Is_Dir() ? "[" + entry.long_name + "]" : entry.long_name) + "  (" + record.Name + ")";
  } else if (record.Is_Dir()) {
    name = std::string("[") + record.Name + "]";
  } else {
    name = record.Name;
  }
  char line[320];
  // The year in full: years since 1900 would show 2026 as 126.
  std::snprintf(line, sizeof line, "%2.2d/%2.2d/%4.4d %2.2d:%2.2d:%2.2d %10ld  %s", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, long(record.Data_Len), name.c_str());
  return line;
}

}  // namespace

CDDirDlg_C::CDDirDlg_C(QWidget* parent, DeviceInfo_C& device, int16_t session)
    : TDialog(parent, "CDDIR"),
      device_(device),
      session_(session),
      list_(this, Id_List),
      done_(this, Id_Done),
      expand_(this, Id_Expand),
      copy_(this, Id_Copy) {
  On_Command(Id_Done, [this] { CmDirDone(); });
  On_Command(Id_Expand, [this] { CmDirExpand(); });
  On_Command(Id_Copy, [this] { CmDirCopy(); });
  On_Command(IDCANCEL, [this] { Close_Or_Cancel(); });
}

void CDDirDlg_C::SetupWindow() {
  TDialog::SetupWindow();
  Copy_Running = 0;
  auto fail = [this](void (*report)(ErrQ_C&, const char*), const char* text) {
    report(ErrQ, text);
    Show_Errors(HWindow());
    Post_Close(IDCANCEL);
  };
  int16_t first_track = 0, tracks = 0;
  int32_t start = 0, total = 0;
  if (Session_Info(device_, session_, first_track, start, tracks, total) != 0) {
    fail(User_Message, "Unable to query device tracks report");
    return;
  }
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[Sector_Size]);
  if (!sector) {
    errno = ENOMEM;
    fail(Problem_Occurred, "Unable to allocate memory in query device");
    return;
  }
  if (Read_Blocks(device_, sector.get(), start + 16, 1) != 0) {
    fail(User_Message, "Unable to read device in query");
    return;
  }
  PriVolDesc descriptor;
  descriptor.Parse(sector.get());
  Current_Dir = descriptor.Root;
  // The listing of the root tells the tree whether the session carries Rock Ridge.
  const DeviceInfo_C device = device_;
  tree_.Start([device](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    return Read_Blocks(device, data, int32_t(address), count);
  }, descriptor.Root);
  if (Fill_Dir_List() != 0) fail(User_Message, "Failure getting the root directory information");
}

bool CDDirDlg_C::CanClose() { return Copy_Running == 0 && !filling_; }

int16_t CDDirDlg_C::Fill_Dir_List() {
  list_.Clear_List();
  if (Current_Dir.Open_Dir(device_) != 0) {
    User_Message(ErrQ, "Unable to open cd dir in fill list box");
    return -1;
  }
  // A directory of a full CD holds hundreds of thousands of records: they are read with the window
  // served between them, and go into the list a chunk at a time, each chunk in one step.
  filling_ = true;
  fill_stop_ = false;
  ProgressStage stage("Reading the CD directory", 0, ProgressUnit::Files);
  std::vector<std::string> lines;
  lines.reserve(Fill_Chunk_Least);
  uint64_t listed = 0;
  int16_t result = 0;
  const auto flush = [&] {
    if (lines.empty() || result != 0) return;
    if (list_.Append_Strings(lines) < 0) {
      User_Message(ErrQ, "List Box Full");
      result = 1;
    }
    listed += lines.size();
    lines.clear();
    Progress_Advance(listed);
  };
  DirRec entry;
  for (bool first = true, end = false; !end && result == 0; first = false) {
    if (Current_Dir.Next_Entry(entry) != 0) {
      User_Message(ErrQ, "Failure reading first dir in fill list box");
      result = -1;
      break;
    }
    if (first && Current_Dir.Extent == tree_.Root().Extent) tree_.Take_Root_Self(entry);
    // A record whose Rock Ridge fields are bad data is listed by its level 1 name, the fault shown.
    DiscEntry described;
    if (tree_.Describe(entry, described) != 0) {
      described = DiscEntry();
      described.record = entry;
      described.mtime = entry.Date.Time;
    }
    lines.push_back(List_Line(described));
    end = Current_Dir.End_Of_Dir();
    // The view lays out every line it has after each chunk: chunks that grow with the list keep
    // that work in proportion to the list's length.
    if (lines.size() >= std::min(Fill_Chunk_Most, std::max(Fill_Chunk_Least, size_t(listed)))) flush();
    Service_Messages_If_Due();
    if (fill_stop_) break;
  }
  flush();
  Current_Dir.Close_Dir();
  filling_ = false;
  Show_Errors(HWindow());
  if (fill_stop_) Destroy(fill_result_);  // Done or a close while the records were read
  return result < 0 ? -1 : 0;
}

void CDDirDlg_C::CmDirDone() {
  if (filling_) {
    Stop_Fill(IDOK);
    return;
  }
  if (Copy_Running) {
    Cancel_Copy();
    return;
  }
  Post_Close(IDOK);
}

// Escape and the window's close button: a cancel while a copy runs, which must not end the
// dialog under it.
void CDDirDlg_C::Close_Or_Cancel() {
  if (filling_) {
    Stop_Fill(IDCANCEL);
    return;
  }
  if (Copy_Running) {
    Cancel_Copy();
    return;
  }
  Destroy(IDCANCEL);
}

// The copy stops at its next chunk; a read the drive holds is aborted, as Terminate does to a job.
void CDDirDlg_C::Cancel_Copy() {
  Copy_Cancel = 1;
  Request_Stop();
}

// The dialog ends once the reading stopped: the list and the open directory are the fill's until then.
void CDDirDlg_C::Stop_Fill(int result) {
  fill_stop_ = true;
  fill_result_ = result;
}

int16_t CDDirDlg_C::Find_Selection(DirRec& found) {
  const int sel = list_.Get_Sel_Index();  // -1, none, never matches
  if (Current_Dir.Open_Dir(device_) != 0) {
    User_Message(ErrQ, "Unable to open cd dir in expand");
    return -1;
  }
  int i = -1;
  do {
    Service_Messages_If_Due();
    ++i;
    if (Current_Dir.Next_Entry(found) != 0) {
      User_Message(ErrQ, "Failure reading first dir in fill list box");
      Current_Dir.Close_Dir();
      return -1;
    }
  } while (!Current_Dir.End_Of_Dir() && i != sel);
  Current_Dir.Close_Dir();
  if (i != sel) {
    Program_Error(ErrQ, "Unable to find selection in expand session");
    return -1;
  }
  return 0;
}

void CDDirDlg_C::CmDirExpand() {
  // The walk pumps messages: a second press meanwhile must not start a walk of the same directory.
  if (walking_ || filling_ || Copy_Running) return;
  DirRec found;
  walking_ = true;
  const int16_t result = Find_Selection(found);
  walking_ = false;
  if (result == 0 && found.Is_Dir()) {
    Current_Dir = found;
    if (Fill_Dir_List() != 0) User_Error(ErrQ, "Unable to fill the list box");
  }
  Show_Errors(HWindow());
}

void CDDirDlg_C::CmDirCopy() {
  if (walking_ || filling_ || Copy_Running) return;
  DirRec found;
  walking_ = true;
  const int16_t found_it = Find_Selection(found);
  walking_ = false;
  if (found_it != 0) {
    Show_Errors(HWindow());
    return;
  }
  char destination[Max_Copy_Path + 1] = {};
  if (Ask_Input(this, "Directory to place file(s) into", destination, 254, Input_Required) != 1) {
    Show_Errors(HWindow());
    return;
  }
  Copy_Running = 1;
  Copy_Cancel = 0;
  Clear_Stop_Request();
  done_.Set_Text("Cancel");
  expand_.Enable(false);
  copy_.Enable(false);
  CopyCount copied;
  if (Copy_From_CD(device_, found, destination, Copy_Cancel, &copied, &tree_) != 0) {
    User_Message(ErrQ, "Failure in copying the files from CD to disk");
  } else {
    // Said here, where the user waits for it, not only in the status report behind.
    User_Message(ErrQ, Copied_Text(copied).c_str());
  }
  Copy_Running = 0;
  Clear_Stop_Request();  // the drive is waited for again by whatever the user does next
  done_.Set_Text("Done");
  expand_.Enable(true);
  copy_.Enable(true);
  Show_Errors(HWindow());
}

/*
 * Opens the directory tree of one session through a block reader, then lists directories and
 * resolves paths in it. The device form of Open finds where the session starts and passes a reader
 * on to the form that parses the volume descriptor, which passes the root record to the form that
 * reads the root's first entry. What that entry says about Rock Ridge is kept and steers how
 * Describe reads later records, so opening comes before any lookup. Each does the walking; List
 * and Find only supply visitors to it.
 */
#include "device/disc_tree.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "device/writer_commands.h"
#include "iso9660/dir_record_tree.h"
#include "iso9660/rock_ridge.h"
#include "support/error_queue.h"

namespace {

// "." (byte 0x00) and ".." (byte 0x01) are a directory's own records.
bool Is_Self_Or_Parent(const DirRec& record) { return record.Name[0] == 0 || record.Name[0] == 1; }

// Folds ASCII letters only, so the result does not depend on the locale. Lengths must agree, so a
// prefix never matches.
bool Same_Level1(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Whether a path component names entry: its long name exactly, else its level 1 name with or
// without the version, in any case.
int Match(const DiscEntry& entry, std::string_view component) {
  // The numbers are ranks that Find compares: an exact long name (2) beats a level 1 match (1),
  // and 0 is no match.
  if (!entry.long_name.empty() && entry.long_name == component) return 2;
  if (Same_Level1(entry.Level1_Name(), component) || Same_Level1(entry.record.Name, component)) return 1;
  return 0;
}

}  // namespace

std::string DiscEntry::Level1_Name() const {
  if (record.Name[0] == 0) return ".";
  if (record.Name[0] == 1) return "..";
  std::string name = record.Name;
  // A file "README.TXT" of version 1 becomes "README.TXT;1"; a directory, or a record with version
  // 0, stays bare.
  if (!record.Is_Dir() && record.Version != 0) name += ";" + std::to_string(record.Version);
  return name;
}

std::string DiscEntry::Shown_Name() const { return long_name.empty() ? Level1_Name() : long_name; }

bool Safe_Disk_Name(std::string_view name) {
  // The explicit length 3 keeps the zero byte in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

int16_t DiscTree::Open(const DeviceInfo_C& device, int16_t session) {
  const int16_t sessions = Session_Count(device);
  if (sessions == -1) {
    User_Message(ErrQ, "Unable to query device tracks report");
    return -1;
  }
  // On a disc without sessions this leaves 0, which the range check below refuses.
  if (session == 0) session = sessions;
  if (session <= 0 || session > sessions) {
    User_Message(ErrQ, "No such session on the CD");
    return -1;
  }
  int16_t first_track = 0, tracks = 0;
  int32_t start = 0, total = 0;
  if (Session_Info(device, session, first_track, start, tracks, total) != 0) {
    User_Message(ErrQ, "Unable to query device tracks report");
    return -1;
  }
  const int16_t r = Open(
      [device](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
        return Read_Blocks(device, data, int32_t(address), count);
      },
      uint32_t(start));
  // Set only after the nested Open, which resets session_ to 0.
  session_ = session;
  return r;
}

int16_t DiscTree::Open(BlockReader read, uint32_t session_start) {
  read_ = std::move(read);
  rock_ridge_ = false;
  skip_ = 0;
  session_ = 0;
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[iso9660::Block_Size]);
  if (!sector) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate memory in query device");
    return -1;
  }
  if (read_(session_start + 16, 1, sector.get()) != 0) {
    User_Message(ErrQ, "Unable to read device in query");
    return -1;
  }
  PriVolDesc descriptor;
  descriptor.Parse(sector.get());
  if (descriptor.Type != 1 || std::strcmp(descriptor.Std_Id, "CD001") != 0) {
    User_Message(ErrQ, "No ISO 9660 volume descriptor in the session");
    return -1;
  }
  return Open(read_, descriptor.Root);
}

int16_t DiscTree::Open(BlockReader read, const DirRec& root) {
  Start(std::move(read), root);
  // Walks a copy, so root_ keeps no walk state. The directory is closed before the result is
  // checked, on success and failure alike.
  DirRec dir = root_;
  DirRec self;
  if (dir.Open_Dir(read_) != 0) return -1;
  const int16_t next = dir.Next_Entry(self);
  dir.Close_Dir();
  if (next != 0) return -1;
  Take_Root_Self(self);
  return 0;
}

void DiscTree::Start(BlockReader read, const DirRec& root) {
  read_ = std::move(read);
  rock_ridge_ = false;
  skip_ = 0;
  root_ = root;
}

// The root's own "." record says whether the session carries Rock Ridge, and how many bytes every
// other record's system use area starts with.
void DiscTree::Take_Root_Self(const DirRec& self) {
  // Has_SP is not reached when the record is not the root's own, so skip_ must already be 0.
  skip_ = 0;
  rock_ridge_ = self.Name[0] == 0 && self.Extent == root_.Extent &&
                rock_ridge::Has_SP(self.System_Use, self.System_Use_Len, skip_);
}

int16_t DiscTree::Describe(const DirRec& record, DiscEntry& out) const {
  // Each passes the same entry for record after record; the reset stops a long name or mode
  // carrying over to the next.
  out = DiscEntry();
  out.record = record;
  out.mtime = record.Date.Time;
  if (!rock_ridge_) return 0;
  rock_ridge::Attrs attrs;
  // The root's "." holds SP itself, so no bytes are skipped there.
  const bool root_self = record.Name[0] == 0 && record.Extent == root_.Extent;
  if (rock_ridge::Parse(record.System_Use, record.System_Use_Len, root_self ? 0 : skip_, read_, attrs) != 0)
    return -1;
  if (attrs.has_nm && !Is_Self_Or_Parent(record)) out.long_name = attrs.name;
  if (attrs.has_px) {
    out.mode = attrs.mode;
    out.has_mode = true;
  }
  // A zero Rock Ridge time counts as none, and the record's own date stays.
  if (attrs.has_tf && attrs.mtime != 0) out.mtime = attrs.mtime;
  return 0;
}

int16_t DiscTree::Each(const DirRec& dir_record, const std::function<bool(const DiscEntry&)>& visit) const {
  DirRec dir = dir_record;  // the walk's state is its own
  if (dir.Open_Dir(read_) != 0) return -1;
  DirRec child;
  DiscEntry entry;
  for (;;) {
    if (dir.Next_Entry(child) != 0) break;
    if (Describe(child, entry) != 0) break;
    // The end is tested after the visit, so the last record is still delivered and a failing
    // Next_Entry always means an error.
    if (!visit(entry) || dir.End_Of_Dir()) {
      dir.Close_Dir();
      return 0;
    }
  }
  dir.Close_Dir();
  return -1;
}

int16_t DiscTree::List(const DirRec& dir, std::vector<DiscEntry>& out) const {
  out.clear();
  const int16_t r = Each(dir, [&out](const DiscEntry& entry) {
    out.push_back(entry);
    return true;
  });
  // A walk that fails half way leaves an empty list, not a partial one.
  if (r != 0) out.clear();
  return r;
}

// Only the entry that matches best so far is held, so a path through a huge directory costs the
// room of two entries.
int16_t DiscTree::Find(std::string_view path, DiscEntry& found) const {
  DiscEntry current;
  bool have_root = false;
  if (Each(root_, [&](const DiscEntry& self) {
        current = self;  // the root's "."
        have_root = true;
        return false;
      }) != 0)
    return -1;
  if (!have_root) return 0;
  size_t at = 0;
  for (int depth = 0;; ++depth) {
    while (at < path.size() && (path[at] == '/' || path[at] == '\\')) ++at;
    if (at >= path.size()) break;
    size_t end = at;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const std::string_view component = path.substr(at, end - at);
    at = end;
    // A path that goes on below a file, or deeper than Max_Walk_Depth, counts as not found, not as
    // an error.
    if (!current.record.Is_Dir() || depth >= Max_Walk_Depth) return 0;
    // A long name beats a level 1 name; of several versions of one file the highest counts.
    DiscEntry best;
    int best_match = 0;
    if (Each(depth == 0 ? root_ : current.record, [&](const DiscEntry& e) {
          // Components "." and ".." therefore never match, and a path such as "A/../B" is not
          // found.
          if (Is_Self_Or_Parent(e.record)) return true;
          const int m = Match(e, component);
          // With FOO.TXT in versions 1 and 3 and no long names, "foo.txt" matches both with rank 1
          // and version 3 wins, while "foo.txt;1" matches only the first.
          if (m > best_match || (m != 0 && m == best_match && e.record.Version > best.record.Version)) {
            best = e;
            best_match = m;
          }
          return true;
        }) != 0)
      return -1;
    if (best_match == 0) return 0;
    current = std::move(best);
  }
  // Assigned only here, so the caller's entry is untouched when the result is 0 or -1.
  found = current;
  return 1;
}

// Bringing in the files of the previous session, and finishing the database.
#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/cd_info.h"
#include "device/writer_commands.h"
#include "image/cd_image.h"
#include "image/collect_names.h"
#include "iso9660/dir_record_tree.h"
#include "iso9660/prev_session_check.h"
#include "iso9660/dir_record_check.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

using iso9660::Blocks_For;

namespace {

// A file no CD path of this session can hold: named, with the way to write the session anyway.
int16_t Too_Deep(const char* path) {
  User_Message(ErrQ, "Use Ignore Previous Sessions (--ignore-previous) to leave them out");
  const std::string shown = std::string("\\") + path;
  File_Message(ErrQ, "A file of the previous session is deeper than 8 levels", shown.c_str());
  return -1;
}

BlockReader Reader_Of(const DeviceInfo_C& writer) {
  return [&writer](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    return Read_Blocks(writer, data, int32_t(address), count);
  };
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string Upper_Of(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

// The name a Linux reader shows for a level 1 identifier (its version already split off): lower
// case, without the dot of an empty extension.
std::string Reader_Name(const char* identifier) {
  std::string out(identifier);
  for (char& c : out) c = Lower(c);
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

// A file given again keeps the name it had on the disc when the new source's name tells no more:
// the same name apart from case, or a name that is its own level 1 form.
bool Keeps_Disc_Name(const std::string& new_name, const std::string& disc_name) {
  const std::string upper = Upper_Of(new_name);
  return upper == Upper_Of(disc_name) || upper == Level1_Name(new_name, false);
}

}  // namespace

int16_t CDImage_C::Add_CD_Dir(const DirRec& dir, const char* cd_path, std::unordered_set<uint32_t>* entered) {
  if (!Names) {
    Program_Error(ErrQ, "Source added after the database was finished");
    return -1;
  }
  if (entered) entered->insert(dir.Extent);
  // Mapped CD path of every directory entered so far, by its path as recorded on the disc.
  std::unordered_map<std::string, std::string> mapped_dirs;
  mapped_dirs.emplace(std::string(), std::string(cd_path));

  const BlockReader reader = Reader_Of(Writer);
  // Without Rock Ridge, the names a Linux reader shows are the Joliet tree's, when there is one.
  std::unordered_map<uint32_t, std::string> joliet_names;
  JolietSubdirs joliet_subdirs;
  if (Long && !Prev_RR) Read_Joliet_Names(joliet_names, joliet_subdirs);
  // The Joliet directory of every level 1 directory entered, by its path as recorded: a
  // subdirectory is the one of its Joliet parent's whose level 1 form is its level 1 name.
  std::unordered_map<std::string, uint32_t> joliet_dirs{{std::string(), Prev_Joliet_Extent}};
  // A Joliet directory's subdirectories by their level 1 form, made when the level 1 walk first
  // enters it, so a directory of many subdirectories is not searched once per subdirectory; null
  // where two share a form, so neither is taken.
  using Level1_Subdirs = std::unordered_map<std::string, const std::pair<std::string, uint32_t>*>;
  std::unordered_map<uint32_t, Level1_Subdirs> joliet_by_level1;
  auto joliet_dir = [&](const std::string& recorded_parent, const char* level1, std::string& name) -> uint32_t {
    const auto parent = joliet_dirs.find(recorded_parent);
    if (parent == joliet_dirs.end()) return 0;
    const auto subs = joliet_subdirs.find(parent->second);
    if (subs == joliet_subdirs.end()) return 0;
    auto [by_level1, made] = joliet_by_level1.try_emplace(parent->second);
    if (made) {
      for (const auto& sub : subs->second) {
        const auto [at, added] = by_level1->second.emplace(Level1_Name(sub.first, true), &sub);
        if (!added) at->second = nullptr;
      }
    }
    const auto sub = by_level1->second.find(Upper_Of(level1));
    if (sub == by_level1->second.end() || !sub->second) return 0;
    name = sub->second->first;
    return sub->second->second;
  };

  auto visit = [&](const DirRec& entry, const char* path, int depth) -> int16_t {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    // Everything of an earlier session lies before the new one; anything else would point the
    // new directories into this session's own data.
    const uint64_t end = uint64_t(entry.Extent) + Blocks_For(entry.Data_Len);
    if (entry.Extent >= Layout.Session_Start || end > Layout.Session_Start) return Structure_Error();
    // An extended attribute record ahead of the data, or an interleaved file, would be carried
    // as other bytes than the file's: the new records can describe neither.
    if (entry.Ext_Attr_Len != 0 || entry.Unit_Size != 0 || entry.Gap_Size != 0) return Structure_Error();
    if (entry.Is_Dir() && entered) entered->insert(entry.Extent);
    // Below the eighth level only directories without files can be left behind; they are
    // walked to be sure of that.
    if (depth > Max_CD_Depth) return entry.Is_Dir() ? 0 : Too_Deep(path);
    const std::string recorded(path);
    const size_t cut = recorded.rfind('\\');
    const std::string recorded_parent = cut == std::string::npos ? std::string() : recorded.substr(0, cut);
    const auto parent = mapped_dirs.find(recorded_parent);
    if (parent == mapped_dirs.end()) return -1;  // cannot happen: parents are visited first
    rock_ridge::Attrs attrs;
    if (Long) {
      if (Prev_RR && rock_ridge::Parse(entry.System_Use, entry.System_Use_Len, Prev_Skip, reader, attrs) != 0)
        return -1;
      if (!attrs.has_nm || attrs.name.empty()) {
        std::string joliet;
        if (entry.Is_Dir()) {
          const uint32_t extent = joliet_dir(recorded_parent, entry.Name, joliet);
          if (extent != 0) joliet_dirs.emplace(recorded, extent);
        } else if (const auto file = joliet_names.find(entry.Extent); file != joliet_names.end()) {
          joliet = file->second;
        }
        attrs.name = !joliet.empty() ? joliet : Reader_Name(entry.Name);
      }
      if (!attrs.has_px) {
        attrs.mode = entry.Is_Dir() ? (S_IFDIR | 0555) : (S_IFREG | 0444);
        attrs.links = entry.Is_Dir() ? 2 : 1;
        attrs.uid = attrs.gid = attrs.serial = 0;
      }
      if (!attrs.has_tf) attrs.mtime = attrs.atime = attrs.ctime = entry.Date.Time;
    }
    if (Seeding) {
      const std::string cd_name = Level1_Name(entry.Name, entry.Is_Dir(), true);
      Names->Seed(parent->second, attrs.name, cd_name);
      if (entry.Is_Dir()) mapped_dirs.emplace(recorded, parent->second.empty() ? cd_name : parent->second + "\\" + cd_name);
      return 0;
    }
    // A long name this session's sources give again is the same file or directory, whatever
    // level 1 name the source took; otherwise the recorded level 1 name decides.
    std::string name = Long ? Names->Find(parent->second, attrs.name) : std::string();
    if (name.empty()) name = Names->Map(parent->second, entry.Name, entry.Is_Dir(), NameOrigin::Disc);
    const std::string full = parent->second.empty() ? name : parent->second + "\\" + name;
    if (entry.Is_Dir()) {
      mapped_dirs.emplace(recorded, full);
      if (Long) Set_Dir_Attrs(full, std::move(attrs), DirSource::Disc);
      return 0;
    }

    Dir_Key key;
    Make_Key(key, full.c_str());
    // Other recorders may leave the version out; ISO 9660 counts versions from 1.
    const uint16_t version = entry.Version == 0 ? 1 : entry.Version;
    const int16_t found = Exists(key);
    if (found < 0) return -1;
    // One name in one directory is one file: another record of it (a changed byte, or a file
    // recorded in sections) would take the first one's place unseen.
    if (found == 1 && Rec.New_File == 0) return Structure_Error();
    if (found == 1) {
      // A file of this session takes the old file's place with the next version.
      Rec.Set_Version(uint16_t(version + 1));
      if (Long && Keeps_Disc_Name(std::string(Long_Names->Name(Rec.Ext_Index())), attrs.name))
        Long_Names->Set_Name(Rec.Ext_Index(), attrs.name);
      if (Replace() != 0) {
        User_Message(ErrQ, "Unable to put record back");
        return -1;
      }
      return 0;
    }
    Rec.Clear();
    Rec.Key = key;
    Rec.Kind = Image_Rec::Kind_File;
    Rec.Set_Extent(entry.Extent);
    Rec.Set_Data_Length(entry.Data_Len);
    const uint32_t blocks = Blocks_For(entry.Data_Len);
    Rec.Set_Blocks(blocks == 0 ? 1 : blocks);
    Rec.Set_Date(uint32_t(entry.Date.Time));
    Rec.Set_Version(version);
    Rec.New_File = 0;
    if (Long) Rec.Set_Ext_Index(Long_Names->Add(attrs));
    if (Insert() != 0) {
      Program_Error(ErrQ, "Unable to insert cd dir rec in Add_CD_Dir");
      return -1;
    }
    return 0;
  };
  return Walk_CD_Tree(dir, reader, visit);
}

int16_t CDImage_C::Finish_DB(const PriVolDesc& previous, uint8_t ignore_previous) {
  if (ignore_previous == 0 && Layout.Session_Start != 0 && Add_Previous_Session(previous) != 0) return -1;
  // Every name is in the database now: the table of CD names given is let go before the layout,
  // which needs memory of its own.
  Names.reset();
  if (Create_Directories() != 0) return -1;
  if (Create_Path_Tables() != 0) return -1;
  if (Long && Build_Joliet() != 0) return -1;
  return 1;
}

int16_t CDImage_C::Read_Previous_Root(const DirRec& root, bool& has_sp, uint8_t& skip, rock_ridge::Attrs* attrs) {
  has_sp = false;
  skip = 0;
  DirRec dir = root;
  const BlockReader reader = Reader_Of(Writer);
  if (dir.Open_Dir(reader) != 0) return -1;
  DirRec self;
  const int16_t read = dir.Next_Entry(self);
  dir.Close_Dir();
  if (read != 0) return -1;
  has_sp = rock_ridge::Has_SP(self.System_Use, self.System_Use_Len, skip);
  // The root's own record holds SP itself, so nothing of it is skipped.
  if (has_sp && attrs && rock_ridge::Parse(self.System_Use, self.System_Use_Len, 0, reader, *attrs) != 0) return -1;
  return 0;
}

void CDImage_C::Seed_Previous_Names(const CDInfo_C& previous) {
  const int16_t top = ErrQ.Top();
  if (Read_Previous_Root(previous.Root, Prev_RR, Prev_Skip, nullptr) == 0) {
    Seeding = true;
    Add_CD_Dir(previous.Root, "");
    Seeding = false;
  }
  std::vector<char> headline(size_t(ErrQ.Width()) + 1), detail(size_t(ErrQ.Width()) + 1);
  while (ErrQ.Top() > top) ErrQ.Get(headline.data(), detail.data());
}

bool CDImage_C::Previous_Has_SP(const DirRec& root) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[iso9660::Block_Size]);
  if (!block || Reader_Of(Writer)(root.Extent, 1, block.get()) != 0) return false;
  if (!Record_Sane(block.get(), iso9660::Block_Size)) return false;
  DirRec self;
  self.Parse(block.get(), iso9660::Block_Size);
  uint8_t skip = 0;
  return self.Name[0] == 0 && rock_ridge::Has_SP(self.System_Use, self.System_Use_Len, skip);
}

int16_t CDImage_C::Add_Previous_Session(const PriVolDesc& previous) {
  if (!Previous_Descriptor_Sane(previous, Layout.Session_Start)) return Structure_Error();
  const BlockReader reader = Reader_Of(Writer);
  if (Long) {
    rock_ridge::Attrs root;
    if (Read_Previous_Root(previous.Root, Prev_RR, Prev_Skip, &root) != 0) return -1;
    if (Prev_RR) {
      root.name.clear();
      Set_Dir_Attrs("", std::move(root), DirSource::Disc);
    }
  }
  std::unordered_set<uint32_t> listed, entered;
  if (Path_Table_Extents(previous, reader, listed) != 0) return -1;
  if (Add_CD_Dir(previous.Root, "", &entered) != 0) return -1;
  // A directory the path table lists but the walk never met was lost on the way: a record that
  // no longer says it is a directory, or one that another record's length swallowed.
  if (listed != entered) return Structure_Error();
  return 0;
}

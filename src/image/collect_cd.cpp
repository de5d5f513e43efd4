// Bringing in the files of the previous session, and finishing the database.
#include <string>
#include <unordered_map>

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

}  // namespace

int16_t CDImage_C::Add_CD_Dir(const DirRec& dir, const char* cd_path, std::unordered_set<uint32_t>* entered) {
  if (entered) entered->insert(dir.Extent);
  // Mapped CD path of every directory entered so far, by its path as recorded on the disc.
  std::unordered_map<std::string, std::string> mapped_dirs;
  mapped_dirs.emplace(std::string(), std::string(cd_path));

  const BlockReader reader = Reader_Of(Writer);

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
    const std::string name = Names->Map(parent->second, entry.Name, entry.Is_Dir(), NameOrigin::Disc);
    const std::string full = parent->second.empty() ? name : parent->second + "\\" + name;
    if (entry.Is_Dir()) {
      mapped_dirs.emplace(recorded, full);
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
  if (Create_Directories() != 0) return -1;
  if (Create_Path_Tables() != 0) return -1;
  return 1;
}

int16_t CDImage_C::Add_Previous_Session(const PriVolDesc& previous) {
  if (!Previous_Descriptor_Sane(previous, Layout.Session_Start)) return Structure_Error();
  const BlockReader reader = Reader_Of(Writer);
  std::unordered_set<uint32_t> listed, entered;
  if (Path_Table_Extents(previous, reader, listed) != 0) return -1;
  if (Add_CD_Dir(previous.Root, "", &entered) != 0) return -1;
  // A directory the path table lists but the walk never met was lost on the way: a record that
  // no longer says it is a directory, or one that another record's length swallowed.
  if (listed != entered) return Structure_Error();
  return 0;
}

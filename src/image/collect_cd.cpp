// Bringing in the files of the previous session, and finishing the database.
#include <string>
#include <unordered_map>

#include "device/writer_commands.h"
#include "image/cd_image.h"
#include "image/collect_names.h"
#include "image/dir_record_tree.h"
#include "support/error_queue.h"

using iso9660::Blocks_For;

int16_t CDImage_C::Add_CD_Dir(const DirRec& dir, const char* cd_path) {
  // Mapped CD path of every directory entered so far, by its path as recorded on the disc.
  std::unordered_map<std::string, std::string> mapped_dirs;
  mapped_dirs.emplace(std::string(), std::string(cd_path));

  const BlockReader reader = [this](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    return Read_Blocks(Writer, data, int32_t(address), count);
  };

  auto visit = [&](const DirRec& entry, const char* path, int) -> int16_t {
    if (Cancel) return -1;
    // Everything of an earlier session lies before the new one; anything else would point the
    // new directories into this session's own data.
    const uint64_t end = uint64_t(entry.Extent) + Blocks_For(entry.Data_Len);
    if (entry.Extent >= Layout.Session_Start || end > Layout.Session_Start) {
      User_Message(ErrQ, "The CD Directory structure is in error");
      return -1;
    }
    const std::string recorded(path);
    const size_t cut = recorded.rfind('\\');
    const std::string recorded_parent = cut == std::string::npos ? std::string() : recorded.substr(0, cut);
    const auto parent = mapped_dirs.find(recorded_parent);
    if (parent == mapped_dirs.end()) return -1;  // cannot happen: parents are visited first
    const std::string name = Names->Map(parent->second, entry.Name, entry.Is_Dir(), Name_Origin::Disc);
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
  if (ignore_previous == 0 && Layout.Session_Start != 0 && Add_CD_Dir(previous.Root, "") != 0) return -1;
  if (Create_Directories() != 0) return -1;
  if (Create_Path_Tables() != 0) return -1;
  return 1;
}

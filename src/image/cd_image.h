#pragma once
// The image builder: its keyed database of the new volume's entries, the work files, the layout
// counters and the cancel flag. One instance lives in the main dialog for the whole run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "device/device_info.h"
#include "image/long_names.h"
#include "iso9660/iso9660_types.h"
#include "iso9660/rock_ridge.h"
#include "support/byte_order.h"

namespace kit {
class Database;
}
struct CDSetup_T;
class CDInfo_C;
class ImageFile_C;
class Report_C;
class CDNames;
class CDFileReader;
struct CDNamesDeleter {
  void operator()(CDNames* names) const;  // collect_names.cpp
};

// The path key: depth, then up to eight upper-case 8.3 components of 13 bytes, zero padded. Compared
// bytewise unsigned, so shallower entries come first and siblings sort by name.
struct Dir_Key {
  static constexpr int Max_Depth = 8;
  static constexpr int Name_Size = 13;
  uint8_t Depth;
  char Names[Max_Depth][Name_Size];
};
static_assert(sizeof(Dir_Key) == 105 && alignof(Dir_Key) == 1);
static_assert(std::is_trivially_copyable_v<Dir_Key> && std::is_standard_layout_v<Dir_Key>);

// One entry of the new volume as the database stores it: 407 bytes, numbers little-endian. Every
// member is a byte or byte array, so the layout has no padding and the accessors fix the byte order.
struct Image_Rec {
  static constexpr uint8_t Kind_Dir = 1;
  static constexpr uint8_t Kind_File = 2;

  Dir_Key Key;             // 0: path key
  uint8_t Kind;            // 105: Kind_Dir or Kind_File
  uint8_t extent_le[4];    // 106: first block, absolute disc address (the location key)
  uint8_t dir_num_le[2];   // 110: place in the path tables, directories only
  uint8_t blocks_le[4];    // 112: length in blocks, at least 1 for a file
  uint8_t data_len_le[4];  // 116: data length in bytes
  char Reserved1[21];      // 120: bytes 0-3 the number of its long name entry (LongNames), 0 none
  uint8_t Reserved2;       // 141
  uint8_t New_File;        // 142: 1 when this session copies the data from a disk source
  uint8_t date_le[4];      // 143: seconds since 1 January 1970
  uint8_t version_le[2];   // 147: the N of the identifier's ";N"
  uint8_t pad_le[2];       // 149: zero bytes after this entry's directory record
  char Source_Path[256];   // 151: source on disk, empty for directories and previous-session files

  uint32_t Extent() const { return byte_order::Get_LE32(extent_le); }
  void Set_Extent(uint32_t v) { byte_order::Put_LE32(extent_le, v); }
  uint16_t Dir_Number() const { return byte_order::Get_LE16(dir_num_le); }
  void Set_Dir_Number(uint16_t v) { byte_order::Put_LE16(dir_num_le, v); }
  uint32_t Blocks() const { return byte_order::Get_LE32(blocks_le); }
  void Set_Blocks(uint32_t v) { byte_order::Put_LE32(blocks_le, v); }
  uint32_t Data_Length() const { return byte_order::Get_LE32(data_len_le); }
  void Set_Data_Length(uint32_t v) { byte_order::Put_LE32(data_len_le, v); }
  uint32_t Date() const { return byte_order::Get_LE32(date_le); }
  void Set_Date(uint32_t v) { byte_order::Put_LE32(date_le, v); }
  uint16_t Version() const { return byte_order::Get_LE16(version_le); }
  void Set_Version(uint16_t v) { byte_order::Put_LE16(version_le, v); }
  uint16_t Pad() const { return byte_order::Get_LE16(pad_le); }
  void Set_Pad(uint16_t v) { byte_order::Put_LE16(pad_le, v); }
  uint32_t Ext_Index() const { return byte_order::Get_LE32(reinterpret_cast<const uint8_t*>(Reserved1)); }
  void Set_Ext_Index(uint32_t v) { byte_order::Put_LE32(reinterpret_cast<uint8_t*>(Reserved1), v); }
  void Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
static_assert(sizeof(Image_Rec) == 407 && alignof(Image_Rec) == 1);
static_assert(std::is_trivially_copyable_v<Image_Rec> && std::is_standard_layout_v<Image_Rec>);
static_assert(offsetof(Image_Rec, Kind) == 105 && offsetof(Image_Rec, extent_le) == 106);
static_assert(offsetof(Image_Rec, dir_num_le) == 110 && offsetof(Image_Rec, blocks_le) == 112);
static_assert(offsetof(Image_Rec, data_len_le) == 116 && offsetof(Image_Rec, Reserved1) == 120);
static_assert(offsetof(Image_Rec, Reserved2) == 141 && offsetof(Image_Rec, New_File) == 142);
static_assert(offsetof(Image_Rec, date_le) == 143 && offsetof(Image_Rec, version_le) == 147);
static_assert(offsetof(Image_Rec, pad_le) == 149 && offsetof(Image_Rec, Source_Path) == 151);

// The layout counters, in this order. Every block number is an absolute disc address.
struct Layout_T {
  uint32_t Next_Block;       // next free block
  uint32_t Path_L_Block;     // first block of the type L path table
  uint32_t Path_M_Block;     // first block of the type M path table
  uint32_t Path_Table_Size;  // bytes of the type L path table
  uint32_t Dir_Bytes;        // all directories, whole blocks x 2048
  uint32_t Root_Extent;      // first block of the root directory
  uint32_t Root_Length;      // data length of the root directory
  uint32_t Session_Start;    // the disc's next writable address when the build started
};
static_assert(sizeof(Layout_T) == 32);

// The image file's name in the work directory, when the image is not written straight to the CD.
inline constexpr const char* Image_File_Name = "IMAGE.FIL";

// The builder's state, in this order. CDImage_C holds it as a private base: only the builder's
// own files write it, everyone reads it through State().
struct CDImageState {
  uint8_t DB_Open = 0;                   // 1 while the database is open
  std::unique_ptr<kit::Database> DB;     // the open database, null when closed
  int16_t Key_Index = 0;                 // Path_Key; the key Move_File, Read and Set_Pos use
  char Data_File_Name[256] = {};         // full name of the .DAT file
  Image_Rec Rec = {};                    // every read lands here; inserts and replaces write from here
  std::unique_ptr<ImageFile_C> Image_File;  // the image output, or null
  DeviceInfo_C Writer;                   // copy of the chosen writer's entry
  char Image_Path[256] = {};             // work directory + "IMAGE.FIL"
  char Work_Dir[256] = {};               // copy of the setup's work directory
  std::FILE* Path_L_File = nullptr;      // "PATHTBLL"
  std::FILE* Path_M_File = nullptr;      // "PATHTBLM"
  std::FILE* Dir_File = nullptr;         // "DIRFILE"
  std::unique_ptr<uint8_t[]> IO_Buffer;  // one Sector
  int16_t Work_Files_Open = 0;           // 1 while Start has the work files open
  Layout_T Layout = {};
  uint8_t Cancel = 0;                    // set by Request_Cancel to stop a running job
  // With long names only (absent from a plain build's work directory):
  std::FILE* Cont_File = nullptr;        // "CONTAREA": the Rock Ridge continuation areas
  std::FILE* Joliet_Dir_File = nullptr;  // "JDIRFILE": the Joliet directories
  std::FILE* Joliet_Path_L_File = nullptr;  // "JPATHL"
  std::FILE* Joliet_Path_M_File = nullptr;  // "JPATHM"
  uint32_t Cont_Block = 0;               // first block of the continuation areas, after the directories
  uint32_t Cont_Blocks = 0;              // their blocks
  uint32_t Joliet_Block = 0;             // first block of the Joliet directories, after the path tables
};

class CDImage_C : private CDImageState {
public:
  // Key numbers of the database.
  static constexpr int16_t Path_Key = 0;
  static constexpr int16_t Loc_Key = 2;
  static_assert(Path_Key == 0, "CDImageState starts Key_Index on the path key");
  // Directions of Move_File.
  static constexpr int16_t Move_Prev = 1;
  static constexpr int16_t Move_Next = 2;
  static constexpr int16_t Move_First = 3;
  static constexpr int16_t Move_Last = 4;
  // A record position; No_Pos is "no current record".
  static constexpr uint32_t No_Pos = 0;

  CDImage_C();
  ~CDImage_C();
  CDImage_C(const CDImage_C&) = delete;
  CDImage_C& operator=(const CDImage_C&) = delete;

  // --- The image database (image_db.cpp). Every operation works on Rec. ---
  int16_t Create_Data_Files(const char* base);  // a new, empty database named base + ".DAT"
  int16_t Open_Data_Files(const char* base);    // opens it and takes the exclusive lock
  int16_t Close_Data_Files();  // also ends a Close_Data_Files_Behind, answering for it
  // Starts writing the database back on a thread of its own, for the builder to go on with work
  // that needs no record; nothing may use the database until Close_Data_Files has ended it.
  void Close_Data_Files_Behind();
  int16_t Delete_DB();                          // only after closing
  int16_t Move_File(int16_t direction);         // on Key_Index: 1 record read, 0 none, -1
  int16_t Insert();                             // Rec as a new record; a duplicate path key fails
  int16_t Replace();                            // Rec over the current record
  int16_t Read(const Dir_Key& key);             // search on Key_Index and read; not found fails
  int16_t Exists(const Dir_Key& key);           // search the path key: 1 found and read, 0, -1
  int16_t Get_Pos(uint32_t& pos);               // No_Pos when there is no current record
  int16_t Set_Pos(uint32_t pos);                // No_Pos leaves no current record
  bool On_Record() const;
  // For callers outside the builder: the key the walk uses, and Rec given whole before its write.
  void Set_Key_Index(int16_t key) { Key_Index = key; }
  int16_t Insert(const Image_Rec& rec) {
    Rec = rec;
    return Insert();
  }
  int16_t Replace(const Image_Rec& rec) {
    Rec = rec;
    return Replace();
  }

  // --- Implemented by the builder's other files. ---
  // Volume descriptors.
  void Fill_Pri_Desc(const CDSetup_T& setup, const CDInfo_C& info, PriVolDesc& desc);
  int16_t Get_Image_Pri(const CDInfo_C& info, PriVolDesc& desc);
  // Collecting sources. previous: the descriptor of the session whose files the build carries, null
  // for a disc without sessions or when they are left out; it decides whether a setup of
  // Names_As_Disc writes long names (the root's "." record of that session begins with SP).
  int16_t Start(const CDSetup_T& setup, int16_t reopen, const CDInfo_C* previous = nullptr);
  int16_t Add_File(const char* source, const char* cd_path);
  // Adds the extent of every directory it enters to entered, when given.
  int16_t Add_CD_Dir(const DirRec& dir, const char* cd_path, std::unordered_set<uint32_t>* entered = nullptr);
  // The last session's descriptor and path table checked, then Add_CD_Dir from its root.
  int16_t Add_Previous_Session(const PriVolDesc& previous);
  int16_t Finish_DB(const PriVolDesc& previous, uint8_t ignore_previous);  // 1 / -1
  int16_t Close_Image(const CDSetup_T& setup);
  // An image file outside the work directory for Get_Image_Pri to read (cut short to Image_Path).
  void Set_Image_Path(const char* path);
  int16_t Delete_Image();
  static void Make_Key(Dir_Key& key, const char* cd_path);
  // Components 1 to n joined by backslashes into text (size bytes, always terminated).
  static void Key_Path(const Dir_Key& key, int16_t n, char* text, size_t size);
  static const char* Work_Path(const char* directory, const char* name);
  // Directory layout.
  int16_t Create_Directories();
  int16_t Get_Dir_Locs();
  int16_t Output_Directories();
  int16_t Create_Path_Tables();
  // Image writing.
  bool Check_Image_Size(const CDSetup_T& setup, const CDInfo_C& info);
  // -1 also when cancelled (no message of the build's own; a write to the CD says it was stopped).
  int16_t Create_Image(const CDSetup_T& setup, const CDInfo_C& info);
  int16_t Create_Audio_Image(const CDSetup_T& setup, const CDInfo_C& info);
  int16_t Write_Data_Image(const CDSetup_T& setup, const CDInfo_C& info);
  int16_t Write_Audio_Image(const CDSetup_T& setup, const CDInfo_C& info);
  int16_t Ended_By_Cancel(int16_t result);  // the output told to stop when Cancel ended the build
  // name: the source file the stream reads, so that a failure names it, a short file fails rather
  // than being padded and a file that grew is told; null for the work files.
  int16_t Copy_File(std::FILE* source, uint32_t count, const char* name = nullptr);
  int16_t Copy_File(int source, uint32_t count, const char* name);  // the same from an open descriptor
  // Verify.
  int16_t Verify_Files(int16_t cd_drive, Report_C* report);
  int16_t Verify_File(int16_t cd_drive, const char* cd_path, const char* disk_path, uint8_t* buf1,
                      uint8_t* buf2);
  // The same with the CD file named by drive letter ("D:\DOCS\README.TXT") and read through cd,
  // so one pass keeps one reader (verify_reader.h).
  int16_t Verify_File(CDFileReader& cd, const char* cd_name, const char* disk_path, uint8_t* buf1,
                      uint8_t* buf2);

  // The builder's state, for reading; only the builder's own operations change it.
  const CDImageState& State() const { return *this; }
  // Asks a running collect, build or verify to stop at its next check; Start clears the request.
  void Request_Cancel() { Cancel = 1; }
  // Whether this build writes Rock Ridge and Joliet beside the level 1 tree (decided by Start).
  bool Long_Names_On() const { return Long; }

private:
  friend struct AddWalk;            // collect_add.cpp
  friend struct CDImageTestAccess;   // tests/image: states no single operation sets up

  // Who described a directory: a host directory outranks the previous session's record, which
  // outranks a directory only a typed CD path implies.
  enum class DirSource : uint8_t { Implied, Disc, Host };
  void Set_Dir_Attrs(const std::string& cd_path, rock_ridge::Attrs attrs, DirSource source);
  // The first record of the previous session's root directory: whether its system use begins with
  // SP (skip its LEN_SKP), and when it does and attrs is given, the root's own Rock Ridge fields.
  int16_t Read_Previous_Root(const DirRec& root, bool& has_sp, uint8_t& skip, rock_ridge::Attrs* attrs);
  // The same question asked quietly: a root that cannot be read or parsed answers false, and the
  // collect's own read of that session tells what is wrong with it.
  bool Previous_Has_SP(const DirRec& root);
  // The attributes a record's Rock Ridge fields carry: its entry, or defaults when it has none.
  rock_ridge::Attrs Dir_Attrs(const std::string& cd_path) const;
  rock_ridge::Attrs File_Attrs(const Image_Rec& rec) const;
  // Gives rec its system use area for place; the overflow goes to the next continuation area
  // (written into Cont_File when write is set). Both layout passes call it in the same order.
  struct ContPlacer;
  int16_t Dress(DirRec& rec, rock_ridge::Place place, rock_ridge::Attrs attrs, ContPlacer& cont);
  // The "." and ".." records of the directory at cd_path, dressed when long names are on.
  int16_t Dress_Dots(const std::string& cd_path, DirRec& self, DirRec& parent, ContPlacer& cont);
  int16_t Build_Joliet();
  // Reserves the CD names of the session that previous describes (CDNames::Seed) before any source
  // is mapped; quiet, as Finish_DB's own walk of that session tells what is wrong with it.
  void Seed_Previous_Names(const CDInfo_C& previous);
  // The root of the Joliet tree of the session that info's descriptor came from, when it has one
  // (collect_joliet.cpp); quiet, as Previous_Has_SP is.
  bool Previous_Joliet(const CDInfo_C& info, uint32_t& extent, uint32_t& length);
  // The names of the previous session's Joliet tree, the names a Linux reader shows for a session
  // without Rock Ridge: its files' by the extent they describe (an extent two names share is left
  // out), and every directory's subdirectories as (name, extent) by the directory's extent, since
  // the two trees' directories lie apart.
  using JolietSubdirs = std::unordered_map<uint32_t, std::vector<std::pair<std::string, uint32_t>>>;
  void Read_Joliet_Names(std::unordered_map<uint32_t, std::string>& files, JolietSubdirs& subdirs);

  bool Long = false;                     // Rock Ridge and Joliet are written
  // Threads that list and read sources beside the builder (and write the database back); -1: as
  // many as the host's cores call for (SourceReader::Threads_For_Host).
  int Helper_Threads = -1;
  unsigned Helpers() const;
  int64_t Job_Time = 0;                  // the time of directories no source describes
  bool Prev_RR = false;                  // the previous session has Rock Ridge (Add_Previous_Session)
  uint8_t Prev_Skip = 0;                 // its LEN_SKP
  bool Seeding = false;                  // Add_CD_Dir only reserves the names it meets
  uint32_t Prev_Joliet_Extent = 0;       // the previous session's Joliet root (Start), 0 none
  uint32_t Prev_Joliet_Length = 0;
  std::unique_ptr<LongNames> Long_Names;  // made by Start
  std::unordered_map<uint32_t, DirSource> Dir_Sources;  // by entry number, directories only
  std::unordered_map<std::string, uint32_t> Subdirs;   // subdirectories by CD path (Get_Dir_Locs)
  // Where Finish_DB laid out the Joliet tree (written into its work files then), for Create_Image.
  struct JolietPlace {
    uint32_t root_extent = 0, root_length = 0, dir_bytes = 0, path_l = 0, path_m = 0, path_size = 0;
  } Joliet;

  // The CD names given out by this build (collect_names.h); made by Start, let go by Finish_DB.
  std::unique_ptr<CDNames, CDNamesDeleter> Names;
  // The database's write-back started by Close_Data_Files_Behind (image_db.cpp), or null.
  struct BehindClose;
  std::unique_ptr<BehindClose> Closing;
};

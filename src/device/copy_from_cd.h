#pragma once
// Copying a file or a whole directory tree of a session on the CD to a directory on disk. No Qt:
// the CD directory dialog and starloom-cli extract run it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/device_info.h"
#include "device/disc_tree.h"
#include "iso9660/iso9660_types.h"

inline constexpr uint32_t Copy_Chunk = 24576;  // bytes of one read from the CD: 12 blocks
inline constexpr size_t Max_Copy_Path = 255;   // longest path on disk the copy makes

// Copies what record describes into the directory destination: a file as destination/NAME, a
// named directory as destination/NAME with everything below it, the contents of a "." or ".."
// record straight into destination. Existing directories are used as they are; an existing file
// is replaced only once its new content is complete.
//
// The whole tree is looked over before anything is made: a name on the CD that would lead
// outside its directory ("/", "\", "." or "..") or a path on disk longer than Max_Copy_Path
// refuses the copy with a message and nothing is made.
//
// Messages are pumped once per directory record and once per chunk; cancel is looked at each
// time and stops the copy (with no message of its own) leaving what was copied so far. 0, or -1
// with the messages queued.
//
// copied, when given, counts the files completed and their bytes, also of a copy that failed later.
//
// tree, when given and its session carries Rock Ridge, gives every file and directory made its
// Rock Ridge name (refused like a level 1 name when it would lead outside its directory), its
// permission bits and its modification time; a record without a Rock Ridge name keeps its level 1
// name. A directory that already existed keeps its own mode and time.
struct CopyCount {
  uint32_t files = 0;
  uint64_t bytes = 0;
};
// "Copied 2 files (30006 bytes) from CD to disk".
std::string Copied_Text(const CopyCount& copied);

int16_t Copy_From_CD(const DeviceInfo_C& device, const DirRec& record, const char* destination,
                     const uint8_t& cancel, CopyCount* copied = nullptr, const DiscTree* tree = nullptr);

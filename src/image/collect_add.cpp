// Adding the sources of one path item: every regular file below it becomes one record, with its
// place on the disc given in the order added.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/cd_image.h"
#include "image/dir_scanner.h"
#include "image/layout_walk.h"
#include "image/collect_names.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

namespace {

// One directory on the way down, to tell a link back to an ancestor from a real subdirectory.
struct DirId {
  dev_t dev;
  ino_t ino;
};

constexpr uint64_t Max_File_Bytes = 0xFFFFFFFFu;

std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

// What the host says of a file or directory, under the name it goes by on the disc.
rock_ridge::Attrs Attrs_Of(const struct stat& st, const std::string& name) {
  rock_ridge::Attrs a;
  a.name = name;
  a.mode = uint32_t(st.st_mode);
  a.links = uint32_t(st.st_nlink);
  a.uid = uint32_t(st.st_uid);
  a.gid = uint32_t(st.st_gid);
  a.serial = uint32_t(st.st_ino);
  a.mtime = int64_t(st.st_mtime);
  a.atime = int64_t(st.st_atime);
  a.ctime = int64_t(st.st_ctime);
  return a;
}

// The last component of a source path, trailing slashes left off.
std::string Base_Name(const std::string& source) {
  size_t end = source.size();
  while (end > 1 && source[end - 1] == '/') --end;
  const size_t slash = source.rfind('/', end - 1);
  return slash == std::string::npos ? source.substr(0, end) : source.substr(slash + 1, end - slash - 1);
}

}  // namespace

// The walk below one path item. The CD path is kept in its mapped form, so every level maps
// only its own name.
struct AddWalk {
  CDImage_C& image;
  std::vector<DirId> chain;
  DirScanner* scanner = nullptr;  // lists the directories below a directory item ahead of the walk

  // A record keeps 255 bytes of source path; a longer one would be read from elsewhere.
  static int16_t Path_Fits(const std::string& source) {
    if (source.size() < sizeof(Image_Rec::Source_Path)) return 0;
    File_Message(ErrQ, "Source path is longer than 255 bytes", source.c_str());
    return -1;
  }

  // What a failed stat is told as: err its number, dangling when the name is a link to nothing.
  static int16_t Stat_Failed(const std::string& source, int err, bool dangling) {
    if (dangling) {
      User_Message(ErrQ, "Source file is not a regular file");
      File_Message(ErrQ, "A symbolic link that leads nowhere", source.c_str());
    } else {
      File_Message(ErrQ, "Unable to stat source file", source.c_str(), err);
    }
    return -1;
  }

  int16_t Stat(const std::string& source, struct stat& st) {
    if (Path_Fits(source) != 0) return -1;
    if (stat(source.c_str(), &st) != 0) {
      const int err = errno;
      struct stat link;
      return Stat_Failed(source, err, err == ENOENT && lstat(source.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    }
    return 0;
  }

  // name: the long name of the entry (its host name, or the name the user typed for it). listed: the
  // entry as its directory's listing found it, null for a path item itself; place: where it lies in
  // the walk.
  int16_t Add(const std::string& source, const struct stat& st, const std::string& cd_path, const std::string& name,
              const DirScanner::Entry* listed = nullptr, const DirScanner::Place& place = {}) {
    if (S_ISDIR(st.st_mode)) return Add_Dir(source, st, cd_path, name, place);
    if (S_ISREG(st.st_mode)) return Add_Regular(source, st, cd_path, name, listed);
    User_Message(ErrQ, "Source file is not a regular file");
    File_Message(ErrQ, Kind_Text(st.st_mode), source.c_str());
    return -1;
  }

  static const char* Kind_Text(mode_t mode) {
    if (S_ISFIFO(mode)) return "A named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "A socket";
    if (S_ISCHR(mode)) return "A character device";
    if (S_ISBLK(mode)) return "A block device";
    return "Not a file or directory";
  }

  int16_t Add_Dir(const std::string& source, const struct stat& st, const std::string& cd_path,
                  const std::string& long_name, const DirScanner::Place& place) {
    for (const DirId& d : chain) {
      // A link back up the tree would make it endless.
      if (d.dev == st.st_dev && d.ino == st.st_ino) {
        File_Message(ErrQ, "Loop: a link leads back up the source tree", source.c_str());
        return -1;
      }
    }
    const DirScanner::Listing listing = scanner ? scanner->Take(source, place) : DirScanner::List(source);
    if (listing.open_error != 0) {
      errno = listing.open_error;
      Problem_Occurred(ErrQ, "Unable to open the directory specified");
      return -1;
    }
    if (image.Long) image.Set_Dir_Attrs(cd_path, Attrs_Of(st, long_name), CDImage_C::DirSource::Host);
    chain.push_back(DirId{st.st_dev, st.st_ino});
    const std::string prefix = source.back() == '/' ? source : source + "/";
    const std::vector<DirScanner::Entry>& entries = listing.entries;
    DirScanner::Place inner = place;
    inner.push_back(0);
    // The subdirectories are listed ahead while this directory's entries go in.
    for (uint32_t i = 0; scanner && i < entries.size(); ++i) {
      if (entries[i].stat_error != 0 || !S_ISDIR(entries[i].st.st_mode)) continue;
      inner.back() = i;
      scanner->Request(prefix + entries[i].name, inner);
    }
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (image.Cancel) return -1;
      const DirScanner::Entry& e = entries[i];
      const std::string child = prefix + e.name;
      if (Path_Fits(child) != 0) return -1;
      if (e.stat_error != 0) return Stat_Failed(child, e.stat_error, e.dangling);
      const std::string name = image.Names->Map(cd_path, e.name, S_ISDIR(e.st.st_mode), NameOrigin::Listing);
      inner.back() = i;
      if (Add(child, e.st, Join(cd_path, name), e.name, &e, inner) != 0) return -1;
    }
    chain.pop_back();
    if (listing.end_error != 0) {
      errno = listing.end_error;
      Problem_Occurred(ErrQ, "Unable to close directory");
      return -1;
    }
    return 0;
  }

  int16_t Add_Regular(const std::string& source, const struct stat& st, const std::string& cd_path,
                      const std::string& long_name, const DirScanner::Entry* listed) {
    Image_Rec& rec = image.Rec;
    rec.Clear();
    CDImage_C::Make_Key(rec.Key, cd_path.c_str());
    // The one depth check of a file, wherever it came from: the key counts every component.
    if (rec.Key.Depth > Dir_Key::Max_Depth) {
      User_Error(ErrQ, "The maximum depth of 8 has been exceeded");
      return -1;
    }
    // A data length has 32 bits.
    if (uint64_t(st.st_size) > Max_File_Bytes) {
      File_Message(ErrQ, "Source file over the limit of 4294967295 bytes", source.c_str());
      return -1;
    }
    // A source that cannot be read is found now, before anything is written; asked of the system
    // without opening it, as the effective user opens it (by the listing, for a file it found).
    const int unreadable = listed ? listed->access_error
                                  : (faccessat(AT_FDCWD, source.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : errno);
    if (unreadable != 0) {
      File_Message(ErrQ, "Unable to open source file", source.c_str(), unreadable);
      return -1;
    }
    const Dir_Key key = rec.Key;
    switch (image.Exists(key)) {
      case 0: break;
      case 1: return Given_Twice(source);  // the other file's record is in Rec now
      default: return -1;
    }
    const uint32_t size = uint32_t(st.st_size);
    const uint32_t blocks = size == 0 ? 1 : iso9660::Blocks_For(size);
    rec.Kind = Image_Rec::Kind_File;
    rec.Set_Extent(image.Layout.Next_Block);
    rec.Set_Data_Length(size);
    rec.Set_Blocks(blocks);
    rec.New_File = 1;
    rec.Set_Date(uint32_t(st.st_mtime));
    rec.Set_Version(1);
    Copy_Text(rec.Source_Path, source.c_str(), sizeof rec.Source_Path);
    if (image.Long) rec.Set_Ext_Index(image.Long_Names->Add(Attrs_Of(st, long_name)));
    if (image.Insert() != 0) {
      Program_Error(ErrQ, "Unable to insert cd dir rec in Add_File");
      return -1;
    }
    image.Layout.Next_Block += blocks;
    return 0;
  }

  // Two sources for one CD name: both are named, and the CD path they share.
  int16_t Given_Twice(const std::string& source) {
    const Image_Rec& other = image.Rec;
    const std::string cd = std::string("\\") + Path_Of(other.Key).text;
    File_Message(ErrQ, "CD destination file specified twice", cd.c_str());
    File_Message(ErrQ, "First source", other.Source_Path);
    File_Message(ErrQ, "Second source", source.c_str());
    return -1;
  }
};

int16_t CDImage_C::Add_File(const char* source, const char* cd_path) {
  if (!Names) {
    Program_Error(ErrQ, "Source added after the database was finished");
    return -1;
  }
  struct stat st;
  AddWalk walk{*this, {}};
  if (walk.Stat(source, st) != 0) return -1;
  std::unique_ptr<DirScanner> scanner;
  if (S_ISDIR(st.st_mode) && Helpers() > 0) {
    scanner = std::make_unique<DirScanner>(Helpers());
    walk.scanner = scanner.get();
  }
  // The components of a typed CD path: all but the last are directories.
  std::vector<std::string> parts;
  for (const char* p = cd_path; *p;) {
    while (*p == '\\' || *p == '/') ++p;
    const char* end = p;
    while (*end && *end != '\\' && *end != '/') ++end;
    if (end != p) parts.emplace_back(p, end);
    p = end;
  }
  std::string mapped;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool dir = i + 1 < parts.size() || S_ISDIR(st.st_mode);
    mapped = Join(mapped, Names->Map(mapped, parts[i], dir, NameOrigin::Typed));
    if (Long && i + 1 < parts.size()) {
      // A directory only the typed path names: the typed name, and what a new directory would have.
      rock_ridge::Attrs a;
      a.name = parts[i];
      a.mode = S_IFDIR | 0755;
      a.links = 2;
      a.mtime = a.atime = a.ctime = Job_Time;
      Set_Dir_Attrs(mapped, std::move(a), DirSource::Implied);
    }
  }
  return walk.Add(source, st, mapped, parts.empty() ? Base_Name(source) : parts.back());
}

void CDImage_C::Set_Dir_Attrs(const std::string& cd_path, rock_ridge::Attrs attrs, DirSource source) {
  const uint32_t had = Long_Names->Dir(cd_path);
  if (had != 0) {
    const DirSource was = Dir_Sources[had];
    // The same directory again from a host source takes its newer description; otherwise the
    // better-informed description stays.
    if (source < was || (source == was && source != DirSource::Host)) return;
    Long_Names->Set(had, attrs);
    Dir_Sources[had] = source;
    return;
  }
  const uint32_t number = Long_Names->Add(attrs);
  Long_Names->Set_Dir(cd_path, number);
  Dir_Sources[number] = source;
}

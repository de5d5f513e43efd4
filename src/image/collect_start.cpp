// The life of the work files: Start opens them, Close_Image closes them, Delete_Image removes them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "setup/cd_setup.h"
#include "device/image_file.h"
#include "device/writer_commands.h"
#include "image/cd_image.h"
#include "image/collect_names.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

namespace {

constexpr const char* DB_Name = "IMAGEDB";
constexpr size_t Image_Stream_Buffer = 8000;

// One row of this table drives opening in Start, closing in Close_Image and removal in
// Delete_Image. The stream is a pointer to member, so the rows are constant and each builder
// applies them to its own streams.
struct WorkFile {
  const char* name;
  std::FILE* CDImageState::*stream;
  const char* open_failure;
  const char* close_failure;
  const char* delete_failure;  // null for a file that leaves no name behind
  // Only a build with long names makes it, and only for itself: its name is removed once it is
  // open, so the work directory holds what it always held and a later job never looks for it.
  bool long_only = false;
};

constexpr WorkFile Work_Files[] = {
    {"PATHTBLL", &CDImageState::Path_L_File, "Unable to open the type L path table file in start",
     "Failure closing path table L", "Unable to delete the type L path table file"},
    {"PATHTBLM", &CDImageState::Path_M_File, "Unable to open the type M path table file in start",
     "Failure closing path table M", "Unable to delete the type M path table file"},
    {"DIRFILE", &CDImageState::Dir_File, "Unable to open the directories file in start",
     "Failure closing directories Fd", "Unable to delete the directories file"},
    {"CONTAREA", &CDImageState::Cont_File, "Unable to open the continuation areas file in start",
     "Failure closing the continuation areas file", nullptr, true},
    {"JDIRFILE", &CDImageState::Joliet_Dir_File, "Unable to open the Joliet directories file in start",
     "Failure closing the Joliet directories file", nullptr, true},
    {"JPATHL", &CDImageState::Joliet_Path_L_File, "Unable to open the Joliet type L path table file in start",
     "Failure closing Joliet path table L", nullptr, true},
    {"JPATHM", &CDImageState::Joliet_Path_M_File, "Unable to open the Joliet type M path table file in start",
     "Failure closing Joliet path table M", nullptr, true},
};

}  // namespace

// Opens everything a job needs and answers 0, or -1 with all of it closed again. Failures after
// the work directory is made are only noted in `failed`, so that one call of Close_Image at the
// end releases whatever was opened.
int16_t CDImage_C::Start(const CDSetup_T& setup, int16_t reopen, const PriVolDesc* previous) {
  const bool building = setup.Image_Mode != CDSetup_T::Mode_Existing_Image && reopen == 0;
  Writer = setup.Writer;
  Key_Index = Path_Key;
  Cancel = 0;
  Copy_Text(Work_Dir, setup.Work_Dir, sizeof Work_Dir);
  // Fresh tables for each job: names given out in an earlier one would otherwise count as taken
  // and push this job's files to numbered names.
  Names.reset(new (std::nothrow) CDNames);
  Long_Names.reset(new (std::nothrow) LongNames);
  Dir_Sources.clear();
  Subdirs.clear();
  Joliet = JolietPlace();
  Cont_Block = Cont_Blocks = Joliet_Block = 0;
  Prev_RR = false;
  Prev_Skip = 0;
  Job_Time = int64_t(std::time(nullptr));
  Long = false;

  // An existing directory fails here too, so a build never mixes its files with those of another
  // job. Nothing is open yet, which is why this return needs no Close_Image.
  if (building && mkdir(Work_Dir, 0777) != 0) {
    Problem_Occurred(ErrQ, "Unable to create work directory in cd image start");
    return -1;
  }

  bool failed = false;
  IO_Buffer.reset(new (std::nothrow) uint8_t[Sector_Size]);
  if (!IO_Buffer || !Names || !Long_Names) {  // the table of CD names is working memory of the build, as the buffer is
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate I/O buffer space in start");
    failed = true;
  }

  Image_File.reset();
  // A verify uses only the database and the buffer. Close_Image makes the same distinction, so a
  // stream opened outside these branches would not be closed there.
  if (!setup.Verify_CD) {
    Image_File.reset(new (std::nothrow) ImageFile_C);
    if (!Image_File) {
      errno = ENOMEM;
      Problem_Occurred(ErrQ, "Unable to allocate space for image file object");
      failed = true;
    }
  }

  char db_base[sizeof Work_Dir + 16];
  // Work_Path answers a static buffer that its next call overwrites, so the database's base name
  // is copied before it is used twice.
  std::snprintf(db_base, sizeof db_base, "%s", Work_Path(Work_Dir, DB_Name));
  if (building && Create_Data_Files(db_base) != 0) {
    Program_Error(ErrQ, "Unable to create directory DB in Start");
    failed = true;
  }
  if (Open_Data_Files(db_base) != 0) {
    Program_Error(ErrQ, "Unable to open directory DB in Start");
    failed = true;
  }

  if (!setup.Verify_CD) {
    if (setup.Image_Mode != CDSetup_T::Mode_Direct) {
      const char* path = Work_Path(Work_Dir, Image_File_Name);
      std::FILE* image = nullptr;
      if (std::strlen(path) >= sizeof Image_Path) {
        errno = ENAMETOOLONG;  // the name would be cut short, and another file written
      } else {
        Copy_Text(Image_Path, path, sizeof Image_Path);
        image = std::fopen(Image_Path, building ? "wb" : "rb");
      }
      if (!image) {
        Program_Error(ErrQ, "Unable to open image file");
        failed = true;
      } else {
        // The C library allows setvbuf only before any other operation on the stream, so it comes
        // ahead of handing the stream over.
        if (std::setvbuf(image, nullptr, _IOFBF, Image_Stream_Buffer) != 0) {
          Problem_Occurred(ErrQ, "Unable to set the write buffer for the image file");
          failed = true;
        }
        // Without an ImageFile_C nobody would own the stream, so it is closed on the spot.
        if (Image_File)
          Image_File->Set_File(image);
        else
          std::fclose(image);
      }
    } else if (Image_File) {
      // The device is this object's own copy of the writer, so the pointer does not depend on how
      // long the caller's setup lives.
      Image_File->Set_Device(&Writer);
    }

    // Decided before the work files: a plain build makes none of the long names' files.
    if (building && setup.CD_Format == CDSetup_T::Format_ISO9660 && !failed) {
      if (setup.Long_Names == CDSetup_T::Names_Long) {
        Long = true;
      } else if (setup.Long_Names != CDSetup_T::Names_Plain) {
        // With neither long nor plain names demanded, a first session gets long names, and a later
        // one follows what Previous_Has_SP finds in the previous root.
        Long = !previous || Previous_Has_SP(previous->Root);
      }
    }

    for (const WorkFile& f : Work_Files) {
      std::FILE*& stream = this->*f.stream;
      if (f.long_only && (reopen != 0 || !Long)) continue;
      stream = std::fopen(Work_Path(Work_Dir, f.name), reopen == 0 ? "w+b" : "rb");
      // The open stream keeps the unlinked file's data until fclose. If the name cannot be
      // removed, the file is given up and handled as a failed open.
      if (stream && f.long_only && std::remove(Work_Path(Work_Dir, f.name)) != 0) {
        std::fclose(stream);
        stream = nullptr;
      }
      if (!stream) {
        Problem_Occurred(ErrQ, f.open_failure);
        failed = true;
        Image_File.reset();
        // The whole table is gone through, and each pointer is nulled so that Close_Image, which
        // still runs, does not close a stream twice.
        for (const WorkFile& g : Work_Files) {
          std::FILE*& opened = this->*g.stream;
          if (opened) std::fclose(opened);
          opened = nullptr;
        }
        break;
      }
    }

    if (setup.Image_Mode != CDSetup_T::Mode_Existing_Image) {
      const int32_t next = First_Writable_Address(Writer);
      if (next == -1) {
        User_Message(ErrQ, "Unable to get the next writable area.");
        failed = true;
      }
      Layout.Session_Start = uint32_t(next);
      // The primary descriptor at 16, Joliet's at 17 with long names, then the terminator.
      const uint32_t descriptors = Long ? 19 : 18;
      // A session starting at block 1000 goes on at 1019 with long names, blocks 1016 to 1018
      // holding the descriptors, and at 1018 without. Other formats reserve nothing and go on at
      // 1000.
      Layout.Next_Block = Layout.Session_Start + (setup.CD_Format == CDSetup_T::Format_ISO9660 ? descriptors : 0);
    }
  }

  // Set even after a failure, because Close_Image does nothing while this is 0.
  Work_Files_Open = 1;
  if (failed) {
    Close_Image(setup);
    return -1;
  }
  return 0;
}

// A Start that works with an image file writes Image_Path itself, so a path set before it is lost.
void CDImage_C::Set_Image_Path(const char* path) { Copy_Text(Image_Path, path, sizeof Image_Path); }

// A second call finds the flag cleared and answers 0, so closing twice does no harm.
int16_t CDImage_C::Close_Image(const CDSetup_T& setup) {
  if (!Work_Files_Open) return 0;
  Work_Files_Open = 0;
  // Everything is released even when one close fails, so no stream or output outlives the job.
  int16_t result = 0;
  // Close_Data_Files also waits for a close already running on the background thread and brings
  // back its result.
  if (DB_Open && Close_Data_Files() != 0) result = -1;
  IO_Buffer.reset();
  if (setup.Verify_CD) return result;
  Image_File.reset();
  for (const WorkFile& f : Work_Files) {
    std::FILE*& stream = this->*f.stream;
    if (!stream) continue;
    const int closed = std::fclose(stream);
    // After fclose the stream is gone even when it reports an error, so the pointer is dropped
    // before the result is looked at. An error can mean that buffered data never reached the disk,
    // hence the -1.
    stream = nullptr;
    if (closed != 0) {
      Problem_Occurred(ErrQ, f.close_failure);
      result = -1;
    }
  }
  return result;
}

// Works on the directory and database named by the last Start, and stops at the first failure with
// the remaining files left in place.
int16_t CDImage_C::Delete_Image() {
  // The result is ignored because a job in direct mode has no image file.
  std::remove(Work_Path(Work_Dir, Image_File_Name));
  if (Delete_DB() != 0) {
    Program_Error(ErrQ, "Unable to delete directory DB");
    return -1;
  }
  for (const WorkFile& f : Work_Files) {
    // These names went when the files were opened: removing them again would fail, and their rows
    // have no message for it.
    if (f.long_only) continue;
    if (std::remove(Work_Path(Work_Dir, f.name)) != 0) {
      Problem_Occurred(ErrQ, f.delete_failure);
      return -1;
    }
  }
  // rmdir takes only an empty directory, so it comes last and fails if anything else was put
  // there.
  if (rmdir(Work_Dir) != 0) {
    Problem_Occurred(ErrQ, "Unable to remove work directory in delete image");
    return -1;
  }
  return 0;
}

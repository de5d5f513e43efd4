// Writing the ISO 9660 image through the image output: system area, descriptors, the new files in
// the order of their extents, the directories and the two path tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setup/cd_setup.h"
#include "device/cd_info.h"
#include "device/image_file.h"
#include "image/cd_image.h"
#include "image/source_reader.h"
#include "iso9660/joliet.h"
#include "platform/host/free_space.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/status_report.h"

namespace {
constexpr uint32_t Block = 2048;
constexpr uint32_t Chunk = 30720;
constexpr int System_Area_Blocks = 16;

// Fills and commits one whole block.
template <class Fill>
bool Put_Block(ImageFile_C& out, Fill fill) {
  uint16_t granted = 0;
  uint8_t* at = out.Get_Buffer(Block, granted);
  if (!at || granted < Block) return false;
  fill(at);
  return out.CDWrite(Block) == int32_t(Block);
}

bool Put_Zero_Block(ImageFile_C& out) {
  return Put_Block(out, [](uint8_t* at) { std::memset(at, 0, Block); });
}

// The output position as a block of the disc, or a message and false.
bool Output_Block(ImageFile_C& out, uint32_t session_start, uint32_t& block) {
  const int64_t pos = out.Tell();
  if (pos < 0) {
    Problem_Occurred(ErrQ, "tell failed in create image");
    return false;
  }
  if (pos % Block != 0) {
    Program_Error(ErrQ, "File not at a multiple of 2048 in create image");
    return false;
  }
  block = session_start + uint32_t(pos / Block);
  return true;
}

// Ends the output once everything is in it; 0 or -1.
int16_t Finish(ImageFile_C& out) { return out.Close_Output() == 0 && out.Finish_Output() == 0 ? 0 : -1; }

// The image output counts the blocks as they go in.
ProgressStage Image_Stage(const CDSetup_T& setup, const Layout_T& layout) {
  return ProgressStage(setup.Image_Mode == CDSetup_T::Mode_Direct ? "Building the image" : "Building the image file",
                        layout.Next_Block - layout.Session_Start, ProgressUnit::Blocks);
}
}  // namespace

unsigned CDImage_C::Helpers() const {
  return Helper_Threads >= 0 ? unsigned(Helper_Threads) : SourceReader::Threads_For_Host();
}

bool CDImage_C::Check_Image_Size(const CDSetup_T& setup, const CDInfo_C& info) {
  const uint32_t blocks = Layout.Next_Block - Layout.Session_Start;
  const int64_t bytes = int64_t(blocks) * Block;
  if (int64_t(info.Blocks_Left) < int64_t(blocks)) {
    User_Message(ErrQ, "Image file would be to large to fit onto the CD");
    char text[64];
    std::snprintf(text, sizeof text, "Image would be %" PRId64 " bytes", bytes);
    User_Message(ErrQ, text);
    return false;
  }
  if (setup.Image_Mode == CDSetup_T::Mode_Direct) return true;
  const int64_t free_bytes = Free_Space(setup.Work_Dir);
  if (free_bytes < 0) {
    User_Message(ErrQ, "Unable to determine free disk space on work drive");
    return false;
  }
  if (bytes > free_bytes) {
    User_Message(ErrQ, "Not enough free space on disk to create image file");
    return false;
  }
  return true;
}

namespace {
// Its place on the disc was given for the length it had; the rest is left off, and said so.
void Tell_Grown(uint32_t count, const char* name) {
  const std::string line = "File grew since it was added: its first " + std::to_string(count) + " bytes are written";
  Put_Status(ErrQ.Status_Hook, line.c_str(), name);
}

// The last block is filled with zeros, so the next file starts on a block; 0 or -1.
int16_t Pad_Last_Block(ImageFile_C& out, uint64_t written, uint32_t count) {
  const uint64_t target = uint64_t(count == 0 ? 1 : iso9660::Blocks_For(count)) * Block;
  while (written < target) {
    const uint32_t want = target - written < Chunk ? uint32_t(target - written) : Chunk;
    uint16_t granted = 0;
    uint8_t* at = out.Get_Buffer(want, granted);
    if (at && granted > 0) std::memset(at, 0, granted);
    if (!at || granted == 0 || out.CDWrite(granted) != int32_t(granted)) {
      if (!out.Stop_Told) User_Message(ErrQ, "Failure in CDWrite in Copy_File");
      return -1;
    }
    written += granted;
  }
  return 0;
}

// Copies count bytes of a source into the output, chunk by chunk straight into its buffer. read(at,
// n, error) answers the bytes it placed (fewer at the end or on a failure, with its number in error);
// size() answers the source's length now, or -1. name as Copy_File's.
template <class ReadFn, class SizeFn>
int16_t Copy_Chunks(CDImage_C& image, uint32_t count, const char* name, ReadFn read, SizeFn size) {
  ImageFile_C& out = *image.State().Image_File;
  // 64 bits: a file of 4 GiB - 1 bytes ends at 4 GiB once padded.
  uint64_t written = 0;
  for (bool more = count > 0; more;) {
    const uint32_t want = count - written < Chunk ? uint32_t(count - written) : Chunk;
    uint16_t granted = 0;
    uint8_t* at = out.Get_Buffer(want, granted);
    if (!at || granted == 0) {
      User_Message(ErrQ, "Failure in CDWrite in Copy_File");
      return -1;
    }
    // The source is read straight into the output's own buffer.
    int read_error = 0;
    const size_t got = read(at, granted, read_error);
    if (got > 0 && out.CDWrite(uint16_t(got)) != int32_t(got)) {
      if (!out.Stop_Told) User_Message(ErrQ, "Failure in CDWrite in Copy_File");
      return -1;
    }
    if (image.State().Cancel) return -1;  // a large file is left in the middle, not at its end
    written += got;
    if (got < granted) {
      if (read_error != 0) {
        if (!name) {
          errno = read_error;
          Problem_Occurred(ErrQ, "Unable to read from file");
        } else {
          File_Message(ErrQ, "Unable to read from file", name, read_error);
        }
        return -1;
      }
      more = false;
    }
    if (written >= count) more = false;
  }
  if (name && written < count) {
    // Padding would put zeros on the disc in place of the file's bytes.
    File_Message(ErrQ, "Source file is shorter than when it was added", name);
    return -1;
  }
  if (name && size() > int64_t(count)) Tell_Grown(count, name);
  return Pad_Last_Block(out, written, count);
}
}  // namespace

int16_t CDImage_C::Copy_File(std::FILE* source, uint32_t count, const char* name) {
  return Copy_Chunks(
      *this, count, name,
      [source](uint8_t* at, size_t n, int& error) {
        const size_t got = std::fread(at, 1, n, source);
        if (got < n && std::ferror(source)) error = errno != 0 ? errno : EIO;
        return got;
      },
      [source]() -> int64_t {
        struct stat st;
        return fstat(fileno(source), &st) == 0 ? int64_t(st.st_size) : -1;
      });
}

int16_t CDImage_C::Copy_File(int fd, uint32_t count, const char* name) {
  return Copy_Chunks(
      *this, count, name,
      [fd](uint8_t* at, size_t n, int& error) { return SourceReader::Read_Up_To(fd, at, n, error); },
      [fd]() -> int64_t {
        struct stat st;
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
      });
}

namespace {
// Copies an opened source into the image and closes it; 0 or -1.
int16_t Copy_Source(CDImage_C& image, std::FILE* source, uint32_t count, const char* name) {
  const int16_t copied = image.Copy_File(source, count, name);
  const int closed = std::fclose(source);
  if (copied != 0) return -1;
  if (closed != 0) {
    Problem_Occurred(ErrQ, "Close file failure in create image");
    return -1;
  }
  return 0;
}

// What became of a close: 0, or the message and -1.
int16_t Closed(int error) {
  if (error == 0) return 0;
  errno = error;
  Problem_Occurred(ErrQ, "Close file failure in create image");
  return -1;
}

// Bytes already read go into the output; false once it failed (said here).
bool Put_Bytes(ImageFile_C& out, const uint8_t* from, size_t n) {
  while (n > 0) {
    uint16_t granted = 0;
    uint8_t* at = out.Get_Buffer(uint32_t(n < Chunk ? n : Chunk), granted);
    if (!at || granted == 0) {
      User_Message(ErrQ, "Failure in CDWrite in Copy_File");
      return false;
    }
    std::memcpy(at, from, granted);
    if (out.CDWrite(granted) != int32_t(granted)) {
      if (!out.Stop_Told) User_Message(ErrQ, "Failure in CDWrite in Copy_File");
      return false;
    }
    from += granted;
    n -= granted;
  }
  return true;
}

// A source the readers took, into the image: as Copy_Source, with its bytes, its failure or its
// open file descriptor from the reading threads.
int16_t Copy_Taken(CDImage_C& image, SourceReader::Result& r, uint32_t count, const char* name) {
  if (r.open_error != 0) {
    // Zeros in its place would pass for the file: the job stops, naming it.
    File_Message(ErrQ, "Unable to open source file", name, r.open_error);
    return -1;
  }
  if (r.fd >= 0) {
    const int fd = r.fd;
    r.fd = -1;
    const int16_t copied = image.Copy_File(fd, count, name);
    const int closed = close(fd) == 0 ? 0 : errno;
    return copied != 0 ? -1 : Closed(closed);
  }
  ImageFile_C& out = *image.State().Image_File;
  const size_t got = r.data.size();
  if (!Put_Bytes(out, r.data.data(), got < count ? got : count)) return -1;
  if (image.State().Cancel) return -1;
  if (r.read_error != 0) {
    File_Message(ErrQ, "Unable to read from file", name, r.read_error);
    return -1;
  }
  if (got < count) {
    File_Message(ErrQ, "Source file is shorter than when it was added", name);
    return -1;
  }
  if (got > count) Tell_Grown(count, name);
  if (Pad_Last_Block(out, count, count) != 0) return -1;
  return Closed(r.close_error);
}

}  // namespace

int16_t CDImage_C::Ended_By_Cancel(int16_t result) {
  if (result != 0 && Cancel && Image_File) Image_File->Stop();
  return result;
}

int16_t CDImage_C::Create_Image(const CDSetup_T& setup, const CDInfo_C& info) {
  return Ended_By_Cancel(Write_Data_Image(setup, info));
}

int16_t CDImage_C::Create_Audio_Image(const CDSetup_T& setup, const CDInfo_C& info) {
  return Ended_By_Cancel(Write_Audio_Image(setup, info));
}

int16_t CDImage_C::Write_Data_Image(const CDSetup_T& setup, const CDInfo_C& info) {
  if (!Check_Image_Size(setup, info)) return -1;
  if (!Image_File || Image_File->Open_Output(setup.Last_Session, Layout.Session_Start, 0) != 0) {
    Program_Error(ErrQ, "Failure while starting create image");
    return -1;
  }
  ImageFile_C& out = *Image_File;
  const ProgressStage stage = Image_Stage(setup, Layout);
  for (int i = 0; i < System_Area_Blocks; ++i) {
    if (!Put_Zero_Block(out)) {
      Problem_Occurred(ErrQ, "Failure while writing to image in start");
      out.Close_Output();
      return -1;
    }
  }
  Key_Index = Loc_Key;

  PriVolDesc desc;
  Fill_Pri_Desc(setup, info, desc);
  if (!Put_Block(out, [&desc](uint8_t* at) { desc.Serialize(at); })) {
    Problem_Occurred(ErrQ, "Write primary descriptor failure in create image");
    return -1;
  }
  if (Long) {
    if (!Put_Block(out, [&](uint8_t* at) {
          joliet::Write_Svd(desc, Joliet.root_extent, Joliet.root_length, Joliet.path_l, Joliet.path_m,
                            Joliet.path_size, at);
        })) {
      Problem_Occurred(ErrQ, "Write Joliet descriptor failure in create image");
      return -1;
    }
  }
  const VolDescTerm term;
  if (!Put_Block(out, [&term](uint8_t* at) { term.Serialize(at); })) {
    Problem_Occurred(ErrQ, "Write secondary descriptor failure in create image");
    return -1;
  }

  if (Move_File(Move_First) < 0) {
    Program_Error(ErrQ, "Failure going to first record in DB in create image");
    return -1;
  }
  // The new files in the order of their extents, for the readers to open and read ahead.
  std::vector<SourceReader::Item> items;
  std::vector<uint32_t> extents;
  while (On_Record()) {
    Service_Messages_If_Due();
    if (Cancel) return -1;
    if (Rec.Kind == Image_Rec::Kind_File && Rec.New_File) {
      items.push_back(SourceReader::Item{Rec.Source_Path, Rec.Data_Length()});
      extents.push_back(Rec.Extent());
    }
    if (Move_File(Move_Next) < 0) {
      Program_Error(ErrQ, "Next record failure in create image");
      return -1;
    }
  }
  SourceReader sources(std::move(items), Helpers());
  for (size_t i = 0; i < sources.Count(); ++i) {
    Service_Messages_If_Due();  // many small files: the copy loop may never run long enough
    if (Cancel) return -1;
    uint32_t block = 0;
    if (!Output_Block(out, Layout.Session_Start, block)) return -1;
    if (block != extents[i]) {
      Program_Error(ErrQ, "Image file not a proper loc for file");
      return -1;
    }
    SourceReader::Result taken = sources.Take();
    const SourceReader::Item& item = sources.At(i);
    if (Copy_Taken(*this, taken, item.length, item.path.c_str()) != 0) return -1;
  }

  // Every record has been read: the database is written back while the rest goes out, where a
  // core is free for it.
  if (Helpers() > 0) Close_Data_Files_Behind();
  if (std::fseek(Dir_File, 0, SEEK_SET) != 0) {
    Problem_Occurred(ErrQ, "fseek failure in create image");
    return -1;
  }
  if (Copy_File(Dir_File, Layout.Dir_Bytes) != 0) return -1;
  // Each work file starts at the block the layout gave it.
  auto copy_at = [&](std::FILE* file, uint32_t at_block, uint32_t bytes, const char* wrong_place) -> int16_t {
    uint32_t block = 0;
    if (!Output_Block(out, Layout.Session_Start, block)) return -1;
    if (block != at_block) {
      Program_Error(ErrQ, wrong_place);
      return -1;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
      Problem_Occurred(ErrQ, "fseek failure in create image");
      return -1;
    }
    return Copy_File(file, bytes);
  };
  if (Long && Cont_Blocks != 0 &&
      copy_at(Cont_File, Cont_Block, Cont_Blocks * Block, "Image file not a proper loc for continuation areas") != 0)
    return -1;
  const char* const table_place = "Image file not a proper loc for path table";
  if (copy_at(Path_L_File, Layout.Path_L_Block, Layout.Path_Table_Size, table_place) != 0) return -1;
  if (copy_at(Path_M_File, Layout.Path_M_Block, Layout.Path_Table_Size, table_place) != 0) return -1;
  if (Long) {
    const char* const joliet_place = "Image file not a proper loc for the Joliet tree";
    if (copy_at(Joliet_Dir_File, Joliet_Block, Joliet.dir_bytes, joliet_place) != 0) return -1;
    if (copy_at(Joliet_Path_L_File, Joliet.path_l, Joliet.path_size, joliet_place) != 0) return -1;
    if (copy_at(Joliet_Path_M_File, Joliet.path_m, Joliet.path_size, joliet_place) != 0) return -1;
  }
  return Finish(out);
}

int16_t CDImage_C::Write_Audio_Image(const CDSetup_T& setup, const CDInfo_C& info) {
  if (!Check_Image_Size(setup, info)) return -1;
  if (!Image_File || Image_File->Open_Output(setup.Last_Session, Layout.Session_Start, 1) != 0) {
    Program_Error(ErrQ, "Failure while starting create image");
    return -1;
  }
  ImageFile_C& out = *Image_File;
  const ProgressStage stage = Image_Stage(setup, Layout);
  Key_Index = Loc_Key;
  // The audio file is the first one added: the lowest extent.
  if (Move_File(Move_First) != 1) {
    Program_Error(ErrQ, "Failure going to first record in DB in create image");
    return -1;
  }
  std::FILE* source = std::fopen(Rec.Source_Path, "rb");
  if (!source) {
    File_Message(ErrQ, "Unable to open audio file", Rec.Source_Path, errno);
    return -1;
  }
  if (Copy_Source(*this, source, Rec.Data_Length(), Rec.Source_Path) != 0) return -1;
  return Finish(out);
}

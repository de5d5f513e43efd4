#include "device/write_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/aspi_transport.h"
#include "device/device_wait.h"
#include "device/scsi_cmd.h"
#include "device/writer_commands.h"
#include "iso9660/iso9660_types.h"
#include "scsi/opcodes.h"
#include "support/error_queue.h"
#include "support/low_memory.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/stop_request.h"

namespace {
constexpr uint16_t Chunk_Size = 20480;  // 10 blocks per WRITE
constexpr uint16_t Chunk_Blocks = Chunk_Size / Sector_Size;
constexpr uint16_t Srb_Size = 92;
constexpr off_t Descriptor_Area = 36864;  // system area, primary volume descriptor, terminator
constexpr int System_Area_Blocks = 16;

// The image file, closed on every way out.
class SourceFile {
public:
  explicit SourceFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {
    // Read once from start to end: let the kernel read ahead while the writer works.
    if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~SourceFile() { Close(); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  bool Is_Open() const { return fd >= 0; }
  int Fd() const { return fd; }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

private:
  int fd;
};

ssize_t Read_Chunk(int fd, uint8_t* buffer) {
  ssize_t r;
  do r = ::read(fd, buffer, Chunk_Size);
  while (r < 0 && errno == EINTR);
  return r;
}

// WRITE(10) of length bytes from the transfer buffer at address, through the engine's own SRB.
// Returns the status the hand-over left.
uint8_t Send_Write(const DeviceInfo_C& writer, LowMemory_C& srb, const LowMemory_C& buffer, uint32_t address,
                   uint16_t length) {
  uint8_t cdb[10] = {scsi::op::Write_10};
  Put_BE32(address, cdb + 2);
  cdb[8] = uint8_t(length / Sector_Size);
  Fill_Execute_Srb(srb.Address, Srb_Size, writer, cdb, sizeof cdb, &buffer, length);
  return Call_ASPI_Past_Busy(srb);
}

// Reads the block at pos into data: true when it is a volume descriptor other than a primary one
// or the terminator.
bool Supplementary_At(int fd, off_t pos, uint8_t* data) {
  constexpr int Max_Descriptors = 16;  // a set this long is not an image this program made or reads
  if (pos >= Descriptor_Area - Sector_Size + Max_Descriptors * Sector_Size) return false;
  if (::pread(fd, data, Sector_Size, pos) != ssize_t(Sector_Size)) return false;
  return std::memcmp(data + 1, "CD001", 5) == 0 && data[0] != 1 && data[0] != 255;
}

// No further WRITE: the blocks written stay an open session, as a cut write leaves it, for Fix CD.
int16_t Stopped_With_Blocks_Written() {
  User_Message(ErrQ, Writing_Stopped_Text);
  User_Message(ErrQ, Incomplete_Session_Text);
  return -1;
}
}  // namespace

int16_t Cut_Image_File(const char* image_path, const DeviceInfo_C& writer, const PriVolDesc& descriptor,
                       uint8_t last_session, uint8_t audio) {
  SourceFile file(image_path);
  if (!file.Is_Open()) {
    Problem_Occurred(ErrQ, "Unble to open source file");
    Show_Errors(nullptr);
    return -1;
  }
  struct stat status_buffer;
  if (::fstat(file.Fd(), &status_buffer) != 0) {
    Problem_Occurred(ErrQ, "Unable to fstat the file");
    Show_Errors(nullptr);
    return -1;
  }

  LowMemory_C buffer;
  LowMemory_C srb;
  if (buffer.Allocate(Chunk_Size) != 0 || srb.Allocate(Srb_Size) != 0) return -1;
  uint8_t* data = buffer.Address;

  // A stop asked for before the writer is readied leaves the disc as it was.
  if (Stop_Requested()) {
    User_Message(ErrQ, Writing_Stopped_Text);
    return -1;
  }
  int32_t address = 0;
  const ProgressStage stage("Cutting the CD", (uint64_t(status_buffer.st_size) + Sector_Size - 1) / Sector_Size,
                             ProgressUnit::Blocks);
  if (Prepare_Writer(writer, address, audio) == -1) {
    Program_Error(ErrQ, "Unable to start the cd cuting process");
    return -1;
  }
  if (Stop_Requested()) {
    User_Message(ErrQ, Writing_Stopped_Text);  // an open track that holds nothing is not on the disc
    return -1;
  }

  if (!audio) {
    // The descriptor area comes from the given descriptor, not from the file. A failed write leaves
    // its messages queued; the data writes that follow will tell.
    for (int i = 0; i < System_Area_Blocks; ++i) Write_Blocks(writer, data, address++, 1);
    descriptor.Serialize(data);
    Write_Blocks(writer, data, address++, 1);
    // The image's own descriptors between the primary and the terminator (Joliet's supplementary
    // descriptor) go out as the file holds them.
    off_t next = Descriptor_Area - Sector_Size;
    while (Supplementary_At(file.Fd(), next, data)) {
      Write_Blocks(writer, data, address++, 1);
      next += Sector_Size;
    }
    VolDescTerm().Serialize(data);
    Write_Blocks(writer, data, address++, 1);
    next += Sector_Size;
    Progress_Advance(uint64_t(next) / Sector_Size);
    if (::lseek(file.Fd(), next, SEEK_SET) != next) Problem_Occurred(ErrQ, "Unable to seek past descriptors");
  }

  bool short_read = false;
  bool read_failed = false;
  for (;;) {
    const ssize_t r = Read_Chunk(file.Fd(), data);
    if (short_read && r != 0) {
      User_Message(ErrQ, "A read, not at EOF, returned less that asked");
      read_failed = true;
      break;
    }
    if (r < 0) {
      Problem_Occurred(ErrQ, "Read from file failed.");
      read_failed = true;
      break;
    }
    if (r == 0) break;
    uint16_t blocks = Chunk_Blocks;
    if (r < Chunk_Size) {
      blocks = uint16_t((r + Sector_Size - 1) / Sector_Size);
      std::memset(data + r, 0, size_t(blocks) * Sector_Size - size_t(r));
      short_read = true;
    }
    // A fast writer ends each WRITE inside the hand-over's own wait, where no messages are served.
    Service_Messages_If_Due();
    if (Stop_Requested()) return Stopped_With_Blocks_Written();
    const uint8_t handed = Send_Write(writer, srb, buffer, uint32_t(address), uint16_t(blocks * Sector_Size));
    const SteadyTime handed_over = std::chrono::steady_clock::now();
    if (handed != scsi::srb::Status_Pending && handed != scsi::srb::Status_Done) {
      Report_Write_Failure(writer, srb.Address);
      return -1;
    }
    if (Wait_For_Srb(srb, handed_over, Poll::Spin) != scsi::srb::Status_Done) {
      Report_Write_Failure(writer, srb.Address);
      return -1;
    }
    address += Chunk_Blocks;
    Progress_Add(blocks);
  }

  file.Close();
  if (Finish_CD(writer, last_session) == -1) {
    Program_Error(ErrQ, "Failure finishing the CD");
    return -1;
  }
  Show_Errors(nullptr);
  return read_failed ? -1 : 0;
}

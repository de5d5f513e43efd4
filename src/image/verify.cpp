// Comparing every file this build added, as read back through the CD drive, with its source.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/cd_image.h"
#include "image/layout_walk.h"
#include "image/verify_reader.h"
#include "platform/host/drive_table.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/progress.h"
#include "support/status_report.h"

namespace {
// The bytes taken from each side per round. Both buffers handed to Verify_File must hold at least
// this many.
constexpr uint32_t Compare_Size = 32768;
constexpr int Listed_Mismatches = 10;

void Pump_Twice() {
  Service_Messages();
  Service_Messages();
}

// "D:\DOCS\README.TXT" for drive 3 and the CD path DOCS\README.TXT.
void CD_Name(int16_t cd_drive, const char* cd_path, char* out, size_t size) {
  std::snprintf(out, size, "%c:%c%s", char('A' + cd_drive), '\\', cd_path);
}
}  // namespace

// Returns 1 when the files match, 0 when they differ or either cannot be opened, and -1 on a
// cancel or a failed close. Whatever was opened is closed again on each way out, so the caller can
// reuse cd for the next file.
int16_t CDImage_C::Verify_File(CDFileReader& cd, const char* cd_name, const char* disk_path, uint8_t* buf1,
                               uint8_t* buf2) {
  if (cd.Open(cd_name) != 0) return 0;
  std::FILE* disk = std::fopen(disk_path, "rb");
  if (!disk) {
    cd.Close();
    return 0;
  }
  bool mismatch = false;
  for (;;) {
    Pump_Twice();
    if (Cancel) {
      cd.Close();
      std::fclose(disk);
      return -1;
    }
    const int32_t on_cd = cd.Read(buf1, Compare_Size);
    const size_t on_disk = std::fread(buf2, 1, Compare_Size, disk);
    // The order matters: a negative count is caught before the cast, and equal counts are known
    // before memcmp looks at the buffers. A source one byte longer than its copy fails here on the
    // counts alone.
    if (on_cd < 0 || std::ferror(disk) || size_t(on_cd) != on_disk ||
        std::memcmp(buf1, buf2, on_disk) != 0) {
      mismatch = true;
      break;
    }
    // The counts are equal by now, so both files have ended together. A file of 40000 bytes takes
    // rounds of 32768, 7232 and 0.
    if (on_cd == 0) break;
    Progress_Add(on_disk);
  }
  if (cd.Close() != 0) {
    Problem_Occurred(ErrQ, "CD file close failure in verify file");
    std::fclose(disk);
    return -1;
  }
  if (std::fclose(disk) != 0) {
    Problem_Occurred(ErrQ, "Disk file close failure in verify file");
    return -1;
  }
  return mismatch ? 0 : 1;
}

int16_t CDImage_C::Verify_File(int16_t cd_drive, const char* cd_path, const char* disk_path, uint8_t* buf1,
                               uint8_t* buf2) {
  const std::unique_ptr<CDFileReader> cd = Make_CD_Reader(cd_drive, DriveTable::From_Mounts(), Writer);
  char name[sizeof(CDPath::text) + 8];
  CD_Name(cd_drive, cd_path, name, sizeof name);
  return Verify_File(*cd, name, disk_path, buf1, buf2);
}

int16_t CDImage_C::Verify_Files(int16_t cd_drive, Report_C* report) {
  const std::unique_ptr<uint8_t[]> buf1(new (std::nothrow) uint8_t[Compare_Size]);
  if (!buf1) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Failure in allocating memory in verify cd");
    return -1;
  }
  const std::unique_ptr<uint8_t[]> buf2(new (std::nothrow) uint8_t[Compare_Size]);
  if (!buf2) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, " Failure in allocating memory in verify cd");
    return -1;
  }
  // One reader serves the whole pass, because it keeps the directory listings it has made for the
  // files that follow.
  const std::unique_ptr<CDFileReader> cd = Make_CD_Reader(cd_drive, DriveTable::From_Mounts(), Writer);

  int16_t result = 1;
  int mismatches = 0;
  uint64_t total = 0;  // the bytes to compare, for the progress shown
  // Summing the lengths costs an extra walk over the records, so it is done only when progress is
  // shown.
  if (Installed_Progress_Sink()) {
    for (int16_t r = Move_File(Move_First); r == 1; r = Move_File(Move_Next))
      if (Rec.Kind == Image_Rec::Kind_File && Rec.New_File) total += Rec.Data_Length();
  }
  const ProgressStage stage("Verifying the files", total, ProgressUnit::Bytes);
  uint64_t verified = 0;
  // The walk runs from the last record to the first; the writer drive's read-ahead follows that
  // direction.
  if (Move_File(Move_Last) != 1) {
    Program_Error(ErrQ, "Unable to go to last in output directories");
    return -1;
  }
  do {
    Pump_Twice();
    if (Rec.Kind == Image_Rec::Kind_File && Rec.New_File) {
      char name[sizeof(CDPath::text) + 8];
      CD_Name(cd_drive, Path_Of(Rec.Key).text, name, sizeof name);
      const int16_t same = Verify_File(*cd, name, Rec.Source_Path, buf1.get(), buf2.get());
      // Must come before same is looked at: a cancel also gives -1 and would otherwise be reported
      // as a program error.
      if (Cancel) return -1;
      // The full length counts even if the comparison stopped early, keeping the sum in step with
      // total.
      verified += Rec.Data_Length();
      Progress_Advance(verified);
      if (same == 0) {
        result = 0;
        ++mismatches;
        char line[sizeof name + sizeof Rec.Source_Path + 32];
        // Mismatches 1 to 10 get two lines each, the 11th gets the closing line, and later ones
        // only count.
        if (mismatches <= Listed_Mismatches) {
          std::snprintf(line, sizeof line, "File Did Not Verify, CD: %s", name);
          Put_Status(report, line);
          std::snprintf(line, sizeof line, "   Disk: %s", Rec.Source_Path);
          Put_Status(report, line);
        } else if (mismatches == Listed_Mismatches + 1) {
          Put_Status(report, "More than 10 files did not verify");
        }
      } else if (same < 0) {
        Program_Error(ErrQ, "Failure while verifying the files");
        return -1;
      }
    }
    // Only a negative result is an error; On_Record decides whether the walk is over.
    if (Move_File(Move_Prev) < 0) {
      Program_Error(ErrQ, "Unable to go next in output Directories.");
      return -1;
    }
  } while (On_Record());
  return result;
}

/*
 * Fills a session setup record with defaults, among them a work directory under the user's home
 * and a writer found by scanning the bus. Set_Default_Setup runs the helpers and carries on after
 * a failed scan, so the identifiers are still set and only its result becomes -1. The scan's
 * failure message is left in ErrQ.
 */
#include "setup/cd_setup.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device/discovery.h"
#include "platform/host/drive_table.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

namespace {
std::string Home_Directory() {
  // An unset, empty or relative HOME is passed over for the password entry, then for the root.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string Default_Work_Dir() {
  std::string home = Home_Directory();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  // Both "/home/u" and "/home/u/" give "/home/u/STARLOOM.WRK"; a home of "/" becomes an empty
  // prefix, which avoids a double slash.
  return (home == "/" ? "" : home) + "/STARLOOM.WRK";
}

// The last write-once device of a fresh bus scan; false when the scan failed.
bool Choose_Writer(DeviceInfo_C& writer) {
  // The extra slot and the zero fill give the loop below its null end, even with Max_Devices
  // entries.
  std::unique_ptr<DeviceInfo_C*[]> list(new (std::nothrow) DeviceInfo_C*[Max_Devices + 1]());
  if (!list) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate memory in setup");
    Show_Errors(nullptr);
    return true;
  }
  bool listed = true;
  if (Scan_Bus(list.get()) == -1) {
    User_Message(ErrQ, "Unable to get device names in main setup");
    listed = false;
  } else {
    const DeviceInfo_C* last = nullptr;
    for (int i = 0; list[i]; ++i)
      if (Is_CD_Writer(*list[i])) last = list[i];
    // Copied by value, since last points into entries that are released below.
    if (last) writer = *last;
  }
  Free_Device_List(list.get());
  return listed;
}
}  // namespace

int16_t Set_Default_Setup(CDSetup_T* setup) {
  Copy_Text(setup->Work_Dir, Default_Work_Dir().c_str(), sizeof setup->Work_Dir);
  setup->Verify_CD = setup->Pause_Verify = setup->Pause_Write = 0;
  setup->Last_Session = setup->Ignore_Previous = setup->Cleanup = 0;
  setup->Image_Mode = CDSetup_T::Mode_Direct;
  setup->CD_Format = CDSetup_T::Format_ISO9660;
  setup->Long_Names = CDSetup_T::Names_As_Disc;
  // The highest drive that exists: the current drive is never changed on this host.
  setup->CD_Drive = uint8_t(DriveTable::From_Mounts().Highest());
  const bool listed = Choose_Writer(setup->Writer);
  Copy_Text(setup->System_Id, "System Identifier Field", sizeof setup->System_Id);
  Copy_Text(setup->Volume_Id, "Volume Identifier Field", sizeof setup->Volume_Id);
  Copy_Text(setup->Publisher_Id, "Publisher Identifier Field", sizeof setup->Publisher_Id);
  Copy_Text(setup->Preparer_Id, "Data Preparer Id Field", sizeof setup->Preparer_Id);
  return listed ? 0 : -1;
}

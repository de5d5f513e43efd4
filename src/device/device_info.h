#pragma once
// One SCSI device entry as the bus scan finds it. Copied whole (106 bytes) into the session setup and
// into every command object, so it stays a plain record without virtual operations.
#include <cstdint>

class DeviceInfo_C {
public:
  uint8_t Adapter = 0;       // host adapter number
  uint8_t Scsi_Id = 0;       // target id, 0 to 7
  uint8_t Lun = 0;           // logical unit; the scan only uses 0
  uint8_t Dev_Type = 0;      // peripheral device type as the ASPI manager reports it
  uint8_t Valid = 0;         // 1 in every scanned entry of a device that opened; 0 in a setup while no
                             // writer is chosen, and in the entry of a drive this user may not open
  char List_Line[101] = {};  // display line, at most 100 characters, always NUL-terminated
};
static_assert(sizeof(DeviceInfo_C) == 106, "a device entry is copied as 106 bytes");

// Most entries a device list holds; the list array needs one more slot for the terminating null.
constexpr int Max_Devices = 30;

// A CD writer of the vendor set reports itself as a write-once device; an MMC writer as a CD/DVD
// device, like a CD-ROM reader, and the bus scan tells the two apart (device/writer_dialect.h).
constexpr uint8_t Write_Once_Device_Type = 4;
constexpr uint8_t Cd_Dvd_Device_Type = 5;
// A write-once device, or a CD/DVD device the last bus scan found able to write CD-R or CD-RW.
bool Is_CD_Writer(const DeviceInfo_C& device);

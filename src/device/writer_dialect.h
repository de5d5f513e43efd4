#pragma once
// Which command set a CD writer speaks. A write-once device (type 4) speaks the vendor set of the
// older writers; a CD/DVD device (type 5) that writes CD-R or CD-RW speaks MMC, as every writer of
// today does. The named operations (writer_commands.h, disc_query.h, disc_repair.h, the write
// engine and the image output) ask here, and only here, which set to send.
#include <cstdint>

#include "device/device_info.h"

enum class CommandSet : uint8_t { Vendor, Mmc };

CommandSet Writer_Command_Set(const DeviceInfo_C& device);
inline bool Speaks_Mmc(const DeviceInfo_C& device) { return Writer_Command_Set(device) == CommandSet::Mmc; }

// What the bus scan learnt of a CD/DVD device: whether it writes CD-R or CD-RW. Forget_Scanned_Writers
// starts a scan over.
void Remember_Mmc_Writer(const DeviceInfo_C& device, bool writes_cd);
void Forget_Scanned_Writers();

// The list line's mark of an MMC writer, behind the device name.
inline constexpr const char* Mmc_List_Mark = " (MMC)";

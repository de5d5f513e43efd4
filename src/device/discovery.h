#pragma once
// The bus scan: every target of every host adapter, one device entry per device that answers; then
// one entry (not valid, so never chosen) per CD drive this user may not open, saying why.
#include <cstdint>

#include "device/device_info.h"

// Fills list (at least Max_Devices + 1 slots) with heap entries followed by a null pointer: 0 when
// the whole bus was scanned, -1 with messages queued (the entries found so far are kept). The caller
// owns the entries; Free_Device_List deletes them.
int Scan_Bus(DeviceInfo_C** list);

// Number of host adapters, or -1 with a message queued.
int Count_Adapters();

// Sends INQUIRY to the target and adds its entry at slot count (count goes up by one): 0, or -1 with
// a message queued and the slot at count set to null.
int Add_Device(uint8_t adapter, uint8_t scsi_id, DeviceInfo_C** list, int16_t& count, uint8_t dev_type);

// Deletes every entry of a null-terminated list and leaves the list empty.
void Free_Device_List(DeviceInfo_C** list);

#pragma once
// The bridge to the ASPI manager: its entry point, building and handing over a request block (SRB),
// the texts of the SRB status byte, and the big-endian numbers of every command block and returned
// datum.
#include <cstdint>

#include "scsi/srb.h"
#include "support/byte_order.h"

class DeviceInfo_C;
class LowMemory_C;

// The manager's entry point, read once by Init_ASPI; every Call_ASPI goes through it.
extern AspiEntryFn ASPI_Entry;

// Creates the low memory pool and reads the manager's entry point: 0, or -1 with messages queued.
int Init_ASPI();

// Hands the SRB in the block to the manager; returns its status byte as it reads right afterwards.
uint8_t Call_ASPI(LowMemory_C& srb);
// Handing over past busy answers and waiting for the answer: device/device_wait.h.

// Fills the size bytes at srb with an execute-SCSI request to target: zero, then the command block
// with room for the 18 sense bytes behind it, and length bytes of data in data's block (no data
// address when data is null).
void Fill_Execute_Srb(uint8_t* srb, uint16_t size, const DeviceInfo_C& target, const uint8_t* cdb,
                      uint8_t cdb_length, const LowMemory_C* data, uint16_t length);

// The status byte of an SRB the manager may still be working on (byte 1, read with acquire ordering,
// so the sense bytes and data it wrote before the status are visible once it is nonzero). A command
// that ended with a current recovered error (sense key 1) was carried out: it reads as done.
uint8_t Read_Srb_Status(const uint8_t* srb);

// The text for an SRB status, in a buffer shared by all callers: use it at once.
const char* ASPI_Status_Text(uint8_t status);

// The device layer's names for the big-endian 32-bit fields; value first when putting.
inline uint32_t Get_BE32(const uint8_t* bytes) { return byte_order::Get_BE32(bytes); }
inline void Put_BE32(uint32_t value, uint8_t* bytes) { byte_order::Put_BE32(bytes, value); }

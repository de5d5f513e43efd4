#pragma once
// One SCSI command through the ASPI manager, with a 6-byte (SCSICmd6_C), a 10-byte (SCSICmd10_C)
// or a 12-byte (SCSICmd12_C, the MMC commands of group 5) command block. The constructor builds the SRB in low memory and hands it over; Wait or Wait_Quiet
// finishes it; the destructor returns the low memory. Never reused, never destroyed before waiting.
// A command the device layer gave up (busy too long, past its time limit, a stop request) ends
// with that status and is reported with why, not with sense texts.
#include <chrono>
#include <cstdint>

#include "device/device_info.h"
#include "support/low_memory.h"

// After a deferred error: queues "Executing the sense command" and sends REQUEST SENSE (no data) to
// the device, reporting its own failure like any command, but never chaining a further one.
// Returns -1 when the command object could not be allocated ("Failure while allocating sense ptr").
int Send_Sense_Follow_Up(const DeviceInfo_C& device);

// For a write SRB (10-byte command block) of the write engine that ended with a status other than 1:
// queues its status text and sense texts and, after a deferred error, sends REQUEST SENSE.
void Report_Write_Failure(const DeviceInfo_C& writer, const uint8_t* srb);

template <uint8_t CdbLength>
class ScsiCmd {
  static_assert(CdbLength == 6 || CdbLength == 10 || CdbLength == 12);

public:
  static constexpr uint8_t Cdb_Offset = 64;
  static constexpr uint8_t Sense_Offset = Cdb_Offset + CdbLength;
  static constexpr uint8_t Sense_Length = 18;
  static constexpr uint16_t Srb_Size = Sense_Offset + Sense_Length;  // 88, 92 or 94

  // Each command block byte is passed as a 16-bit value of which the low byte is used. buffer may be
  // null when length is 0. When the command cannot be handed over, the queued messages are shown and
  // the program ends with exit code -1.
  ScsiCmd(const DeviceInfo_C& device, uint16_t b0, uint16_t b1, uint16_t b2, uint16_t b3, uint16_t b4,
            uint16_t b5, void* buffer, uint16_t length)
    requires(CdbLength == 6);
  ScsiCmd(const DeviceInfo_C& device, uint16_t b0, uint16_t b1, uint16_t b2, uint16_t b3, uint16_t b4,
            uint16_t b5, uint16_t b6, uint16_t b7, uint16_t b8, uint16_t b9, void* buffer, uint16_t length)
    requires(CdbLength == 10);
  ScsiCmd(const DeviceInfo_C& device, const uint8_t (&cdb)[12], void* buffer, uint16_t length)
    requires(CdbLength == 12);
  ~ScsiCmd() = default;  // the two LowMemory_C members give their blocks back
  ScsiCmd(const ScsiCmd&) = delete;
  ScsiCmd& operator=(const ScsiCmd&) = delete;

  // Finishes the command; on failure sets Failed and queues the status and sense texts. The data is
  // copied back to the caller's buffer in every case.
  void Wait();
  // Finishes the command without reporting and without touching Failed; judge it by Status().
  void Wait_Quiet();

  uint8_t Status() const;  // the SRB status byte

  DeviceInfo_C Device;
  uint8_t* Srb = nullptr;  // the SRB inside Srb_Memory
  int16_t Done = 0;
  uint8_t Quiet = 0;
  LowMemory_C Srb_Memory;
  LowMemory_C Data_Memory;
  void* User_Buffer = nullptr;
  uint16_t Length = 0;
  uint8_t Failed = 0;
  std::chrono::steady_clock::time_point Handed_Over;  // where the command's time limit counts from

private:
  void Construct(const DeviceInfo_C& device, const uint8_t* cdb, void* buffer, uint16_t length);
  int Send(const uint8_t* cdb, void* buffer, uint16_t length);
  void Finish(bool follow_up_allowed);

  friend int Send_Sense_Follow_Up(const DeviceInfo_C& device);

// For a write SRB (10-byte command block) of the write engine that ended with a status other than 1:
// queues its status text and sense texts and, after a deferred error, sends REQUEST SENSE.
void Report_Write_Failure(const DeviceInfo_C& writer, const uint8_t* srb);
};

using SCSICmd6_C = ScsiCmd<6>;
using SCSICmd10_C = ScsiCmd<10>;
using SCSICmd12_C = ScsiCmd<12>;

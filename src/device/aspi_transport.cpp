#include "device/aspi_transport.h"

#include <atomic>
#include <cstring>

#include "device/device_info.h"
#include "platform/aspi/aspi_manager.h"
#include "support/byte_order.h"
#include "support/error_queue.h"
#include "support/low_memory.h"

AspiEntryFn ASPI_Entry = nullptr;

namespace {
constexpr uint8_t Recovered_Error_Key = 1;

// Shared by every caller, which passes the text straight on to the error queue.
char status_text[64] = "Error In Routine";

struct StatusText {
  uint8_t status;
  const char* text;
};
constexpr StatusText status_texts[] = {
    {scsi::srb::Status_Pending, "SCSI request is in progress."},
    {scsi::srb::Status_Done, "SCSI/ASPI request has completed without error."},
    {scsi::srb::Status_Aborted, "SCSI command has been aborted."},
    {scsi::srb::Status_Error, "SCSI command has completed with an error."},
    {scsi::srb::Status_Invalid_Command, "Invalid ASPI command code."},
    {scsi::srb::Status_Invalid_Adapter, "Invalid host adapter number."},
    {scsi::srb::Status_No_Device, "SCSI device not installed."},
    {scsi::srb::Status_Bad_Parameters, "The SRB has one or more parameters set incorrectly."},
    {scsi::srb::Status_No_Windows_Support, "There is an ASPI manager which doesn't support Windows."},
    {scsi::srb::Status_Bad_Windows_Mode, "ASPI manager doesn't support this mode of Windows."},
    {scsi::srb::Status_No_Manager, "There are no ASPI managers loaded."},
    {scsi::srb::Status_Init_Failed, "ASPI for Windows could not properly initialize itself."},
    {scsi::srb::Status_Busy, "ASPI manager is busy, try later"},
    {scsi::srb::Status_Too_Large, "ASPI manager can handle 64 KByte transfers at maximum."},
};

// The manager writes the status byte last from its worker thread; these pair with its release store.
std::atomic_ref<uint8_t> Status_Byte(uint8_t* srb) { return std::atomic_ref<uint8_t>(srb[scsi::srb::Status]); }
}  // namespace

int Init_ASPI() {
  if (Low_Memory_Pool.Init() != 0) {
    User_Message(ErrQ, "Not enough low dos memory");
    User_Message(ErrQ, "Try unloading some drivers or programs");
    return -1;
  }
  AspiEntryFn entry = nullptr;
  if (Aspi_Open(&entry) != 0 || entry == nullptr) {
    User_Message(ErrQ, "Unable to communicate with the ASPI manager");
    return -1;
  }
  ASPI_Entry = entry;
  return 0;
}

uint8_t Call_ASPI(LowMemory_C& srb) {
  // Without an entry point there is no manager to answer.
  if (ASPI_Entry == nullptr) return scsi::srb::Status_No_Manager;
  // The status is the manager's answer to this hand-over, not what a previous one (busy) left behind.
  Status_Byte(srb.Address).store(scsi::srb::Status_Pending, std::memory_order_relaxed);
  ASPI_Entry((uint32_t(srb.Real_Segment) << 16) | srb.Real_Offset);
  return Read_Srb_Status(srb.Address);
}

void Fill_Execute_Srb(uint8_t* srb, uint16_t size, const DeviceInfo_C& target, const uint8_t* cdb,
                      uint8_t cdb_length, const LowMemory_C* data, uint16_t length) {
  std::memset(srb, 0, size);
  srb[scsi::srb::Command] = scsi::srb::Execute_Scsi;
  srb[scsi::srb::Adapter] = target.Adapter;
  srb[scsi::srb::Target] = target.Scsi_Id;
  srb[scsi::srb::Lun] = target.Lun;
  byte_order::Put_LE16(srb + scsi::srb::Data_Length, length);
  srb[scsi::srb::Sense_Length] = scsi::srb::Sense_Bytes;
  if (data) {
    byte_order::Put_LE16(srb + scsi::srb::Data_Offset, data->Real_Offset);
    byte_order::Put_LE16(srb + scsi::srb::Data_Segment, data->Real_Segment);
  }
  srb[scsi::srb::Cdb_Length] = cdb_length;
  std::memcpy(srb + scsi::srb::Cdb, cdb, cdb_length);
}

uint8_t Read_Srb_Status(const uint8_t* srb) {
  const uint8_t status = Status_Byte(const_cast<uint8_t*>(srb)).load(std::memory_order_acquire);
  // A current recovered error (sense key 1) ends a command the device carried out: it only says that
  // it needed retries or correction. That is a command done, and no job fails over it. A deferred one
  // is about an earlier command, and this one was not carried out.
  if (status == scsi::srb::Status_Error && srb[scsi::srb::Command] == scsi::srb::Execute_Scsi &&
      srb[scsi::srb::Cdb_Length] <= scsi::srb::Max_Cdb) {
    const uint8_t* sense = srb + scsi::srb::Cdb + srb[scsi::srb::Cdb_Length];
    if ((sense[0] & 0x7F) == 0x70 && (sense[2] & 0x0F) == Recovered_Error_Key) return scsi::srb::Status_Done;
  }
  return status;
}

const char* ASPI_Status_Text(uint8_t status) {
  const char* text = "Unknown error code";
  for (const StatusText& s : status_texts) {
    if (s.status == status) {
      text = s.text;
      break;
    }
  }
  std::strncpy(status_text, text, sizeof status_text - 1);
  status_text[sizeof status_text - 1] = 0;
  return status_text;
}

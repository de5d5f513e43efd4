#include "device/scsi_cmd.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "device/aspi_transport.h"
#include "device/device_wait.h"
#include "device/sense.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/error_queue.h"

// Fill_Execute_Srb lays the request out; the sense bytes are read back from where it put them.
static_assert(SCSICmd6_C::Cdb_Offset == scsi::srb::Cdb && SCSICmd6_C::Sense_Length == scsi::srb::Sense_Bytes);

template <uint8_t CdbLength>
ScsiCmd<CdbLength>::ScsiCmd(const DeviceInfo_C& device, uint16_t b0, uint16_t b1, uint16_t b2,
                                uint16_t b3, uint16_t b4, uint16_t b5, void* buffer, uint16_t length)
  requires(CdbLength == 6)
{
  const uint8_t cdb[6] = {uint8_t(b0), uint8_t(b1), uint8_t(b2), uint8_t(b3), uint8_t(b4), uint8_t(b5)};
  Construct(device, cdb, buffer, length);
}

template <uint8_t CdbLength>
ScsiCmd<CdbLength>::ScsiCmd(const DeviceInfo_C& device, uint16_t b0, uint16_t b1, uint16_t b2,
                                uint16_t b3, uint16_t b4, uint16_t b5, uint16_t b6, uint16_t b7, uint16_t b8,
                                uint16_t b9, void* buffer, uint16_t length)
  requires(CdbLength == 10)
{
  const uint8_t cdb[10] = {uint8_t(b0), uint8_t(b1), uint8_t(b2), uint8_t(b3), uint8_t(b4),
                           uint8_t(b5), uint8_t(b6), uint8_t(b7), uint8_t(b8), uint8_t(b9)};
  Construct(device, cdb, buffer, length);
}

template <uint8_t CdbLength>
ScsiCmd<CdbLength>::ScsiCmd(const DeviceInfo_C& device, const uint8_t (&cdb)[12], void* buffer, uint16_t length)
  requires(CdbLength == 12)
{
  Construct(device, cdb, buffer, length);
}

template <uint8_t CdbLength>
void ScsiCmd<CdbLength>::Construct(const DeviceInfo_C& device, const uint8_t* cdb, void* buffer,
                                     uint16_t length) {
  Done = 0;
  Quiet = 0;
  Failed = 0;
  Device = device;
  if (Send(cdb, buffer, length) != 0) {
    // A command that cannot even be handed over means the program cannot talk to its devices.
    Show_Errors(nullptr);
    std::exit(-1);
  }
}

template <uint8_t CdbLength>
int ScsiCmd<CdbLength>::Send(const uint8_t* cdb, void* buffer, uint16_t length) {
  if (Srb_Memory.Allocate(Srb_Size) != 0) return -1;
  Srb = Srb_Memory.Address;
  User_Buffer = buffer;
  Length = length;
  if (Length > 0) {
    if (Data_Memory.Allocate(Length) != 0) return -1;
    // Data to be sent must be in low memory before the hand-over.
    if (User_Buffer) std::memcpy(Data_Memory.Address, User_Buffer, Length);
  }

  Fill_Execute_Srb(Srb, Srb_Size, Device, cdb, CdbLength, Length > 0 ? &Data_Memory : nullptr, Length);

  const uint8_t status = Call_ASPI_Past_Busy(Srb_Memory);
  Handed_Over = std::chrono::steady_clock::now();
  // A command the device ended at once, even with an error, was taken: Wait reports how it ended.
  // So does one given up for busy answers: the device is there, it does not take commands.
  if (status == scsi::srb::Status_Pending || status == scsi::srb::Status_Done || status == scsi::srb::Status_Error ||
      status == scsi::srb::Status_Aborted || status == scsi::srb::Status_Busy)
    return 0;
  User_Message(ErrQ, "Unable to execute requested command");
  return -1;
}

template <uint8_t CdbLength>
uint8_t ScsiCmd<CdbLength>::Status() const {
  return Read_Srb_Status(Srb);
}

template <uint8_t CdbLength>
void ScsiCmd<CdbLength>::Wait() {
  Finish(true);
}

template <uint8_t CdbLength>
void ScsiCmd<CdbLength>::Wait_Quiet() {
  Quiet = 1;
  Finish(true);
}

template <uint8_t CdbLength>
void ScsiCmd<CdbLength>::Finish(bool follow_up_allowed) {
  const uint8_t status = Wait_For_Srb(Srb_Memory, Handed_Over, Poll::Patient);
  if (status != scsi::srb::Status_Done && !Quiet) {
    Failed = 1;
    if (!Report_Given_Up(Srb)) {
      User_Message(ErrQ, ASPI_Status_Text(status));
      if (Report_Sense(status, Srb + Sense_Offset) == 1 && follow_up_allowed && Send_Sense_Follow_Up(Device) != 0)
        return;
    }
  }
  Done = 1;
  // Also after a failure, and for data that was sent: the caller's buffer mirrors the transfer block.
  if (Length > 0 && User_Buffer) std::memcpy(User_Buffer, Data_Memory.Address, Length);
}

template class ScsiCmd<6>;
template class ScsiCmd<10>;
template class ScsiCmd<12>;

int Send_Sense_Follow_Up(const DeviceInfo_C& device) {
  User_Message(ErrQ, "Executing the sense command");
  SCSICmd6_C* sense = new (std::nothrow) SCSICmd6_C(device, scsi::op::Request_Sense, 0, 0, 0, 0, 0, nullptr, 0);
  if (sense == nullptr) {
    Problem_Occurred(ErrQ, "Failure while allocating sense ptr");
    return -1;
  }
  // A device that answers REQUEST SENSE with yet another deferred error would otherwise be asked
  // again and again until low memory runs out and the program stops.
  sense->Finish(false);
  delete sense;
  return 0;
}

void Report_Write_Failure(const DeviceInfo_C& writer, const uint8_t* srb) {
  if (Report_Given_Up(srb)) return;
  const uint8_t status = Read_Srb_Status(srb);
  User_Message(ErrQ, ASPI_Status_Text(status));
  if (Report_Sense(status, srb + SCSICmd10_C::Sense_Offset) == 1) Send_Sense_Follow_Up(writer);
}

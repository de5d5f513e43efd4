#include "device/discovery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "device/aspi_transport.h"
#include "device/mmc_disc.h"
#include "device/scsi_cmd.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/device_access.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/error_queue.h"
#include "support/low_memory.h"
#include "support/text_utils.h"

namespace {
constexpr uint16_t Inquiry_Srb_Size = scsi::srb::Inquiry_Size;
constexpr uint16_t Device_Type_Srb_Size = scsi::srb::Device_Type_Size;
constexpr uint16_t Inquiry_Length = 100;
constexpr int Targets_Per_Adapter = 8;
}  // namespace

int Count_Adapters() {
  LowMemory_C srb;
  if (srb.Allocate(Inquiry_Srb_Size) != 0) return -1;
  std::memset(srb.Address, 0, Inquiry_Srb_Size);
  srb.Address[scsi::srb::Command] = scsi::srb::Host_Adapter_Inquiry;
  srb.Address[scsi::srb::Adapter] = 0;
  // The manager answers adapter and device type queries at once: no polling.
  int result = -1;
  switch (Call_ASPI(srb)) {
    case scsi::srb::Status_Done:
      result = srb.Address[scsi::srb::Adapter_Count];
      break;
    case scsi::srb::Status_No_Windows_Support:
      User_Message(ErrQ, "The resident ASPI manager does not support windows");
      break;
    case scsi::srb::Status_Bad_Windows_Mode:
      User_Message(ErrQ, "ASPI for windows does not support this mode");
      break;
    case scsi::srb::Status_No_Manager:
      User_Message(ErrQ, "No ASPI managers were found");
      break;
    default:
      User_Message(ErrQ, "The ASPI manager is not working properly");
      break;
  }
  srb.Free();
  return result;
}

int Add_Device(uint8_t adapter, uint8_t scsi_id, DeviceInfo_C** list, int16_t& count, uint8_t dev_type) {
  DeviceInfo_C target;
  target.Adapter = adapter;
  target.Scsi_Id = scsi_id;
  target.Lun = 0;
  target.Valid = 1;
  uint8_t inquiry[Inquiry_Length] = {};
  {
    SCSICmd6_C cmd(target, scsi::op::Inquiry, 0x00, 0x00, 0x00, Inquiry_Length, 0x00, inquiry, Inquiry_Length);
    cmd.Wait();
    if (cmd.Failed) {
      User_Message(ErrQ, "Error while scaning SCSI bus");
      list[count] = nullptr;
      return -1;
    }
  }
  if (count >= Max_Devices) {
    User_Message(ErrQ, "To many devices in machine for program");
    list[count] = nullptr;
    return -1;
  }
  // Vendor (8 characters) and product (16) identification, as they sit in the INQUIRY data, up to
  // a NUL, right-aligned in 24 columns. A vendor that fills its field is parted from the product by
  // a space, so "STARLOOM" and "VIRTUAL CD-R" do not run together.
  const char* id = reinterpret_cast<const char*>(inquiry + 8);
  std::string name(id, strnlen(id, 24));
  if (name.size() > 8 && name[7] != ' ' && name[8] != ' ') name.insert(8, 1, ' ');
  // A CD/DVD device is a writer when its profiles include CD-R or CD-RW; it then speaks MMC, which
  // its line shows behind the name.
  target.Dev_Type = dev_type;
  bool mmc_writer = false;
  if (dev_type == Cd_Dvd_Device_Type) {
    mmc::Profiles profiles;
    mmc_writer = mmc::Read_Profiles(target, profiles) == 0 && profiles.writes_cd;
    Remember_Mmc_Writer(target, mmc_writer);
  }
  char line[128];
  std::snprintf(line, sizeof line, "%-12d %-13d %-7d %-12d %24s%s", adapter, scsi_id, 0, dev_type, name.c_str(),
                mmc_writer ? Mmc_List_Mark : "");
  DeviceInfo_C* entry = new DeviceInfo_C;
  entry->Adapter = adapter;
  entry->Scsi_Id = scsi_id;
  entry->Lun = 0;
  Copy_Text(entry->List_Line, line, sizeof entry->List_Line);
  entry->Dev_Type = dev_type;
  entry->Valid = 1;
  list[count] = entry;
  ++count;
  return 0;
}

namespace {
// The drives the manager could not open for lack of access, after those it has: each under its node,
// with the reason and the remedy where the name goes. They carry no address and are not valid, so
// they are never taken for a writer.
void Add_Unusable(DeviceInfo_C** list, int16_t& count) {
  for (const Aspi::UnusableDevice& d : Aspi::Unusable_Devices()) {
    if (count >= Max_Devices) break;
    char line[128];
    std::snprintf(line, sizeof line, "%-12s %-13s %-7s %-12d %s", d.node.c_str(), "-", "-", d.type,
                  ("not usable: " + d.reason).c_str());
    DeviceInfo_C* entry = new DeviceInfo_C;
    entry->Adapter = entry->Scsi_Id = entry->Lun = 0xFF;
    entry->Dev_Type = d.type;
    entry->Valid = 0;
    Copy_Text(entry->List_Line, line, sizeof entry->List_Line);
    list[count++] = entry;
  }
}
}  // namespace

int Scan_Bus(DeviceInfo_C** list) {
  list[0] = nullptr;
  Forget_Scanned_Writers();
  const int adapters = Count_Adapters();
  if (adapters == -1) {
    User_Message(ErrQ, "Error querying the ASPI manager");
    return -1;
  }
  if (adapters == 0) {
    User_Message(ErrQ, "There are no SCSI adapters in this machine");
    int16_t count = 0;
    Add_Unusable(list, count);  // still worth knowing why
    list[count] = nullptr;
    return -1;
  }
  LowMemory_C srb;
  if (srb.Allocate(Device_Type_Srb_Size) != 0) return -1;

  int16_t count = 0;
  bool failed = false;
  for (int adapter = 0; adapter < adapters && !failed; ++adapter) {
    for (int target = 0; target < Targets_Per_Adapter && !failed; ++target) {
      std::memset(srb.Address, 0, Device_Type_Srb_Size);
      srb.Address[scsi::srb::Command] = scsi::srb::Get_Device_Type;
      srb.Address[scsi::srb::Adapter] = uint8_t(adapter);
      srb.Address[scsi::srb::Target] = uint8_t(target);
      srb.Address[scsi::srb::Lun] = 0;
      switch (Call_ASPI(srb)) {
        case scsi::srb::Status_Done:
          failed = Add_Device(uint8_t(adapter), uint8_t(target), list, count,
                              srb.Address[scsi::srb::Device_Type]) != 0;
          break;
        case scsi::srb::Status_No_Device:
          break;
        case scsi::srb::Status_Invalid_Adapter:
          User_Message(ErrQ, "ASPI manager says adapter is not valid");
          failed = true;
          break;
        case scsi::srb::Status_Bad_Parameters:
          Program_Error(ErrQ, "Invalid SRB in query devices");
          failed = true;
          break;
        default:
          User_Message(ErrQ, "The ASPI manager returned unknown status");
          failed = true;
          break;
      }
    }
  }
  if (!failed) Add_Unusable(list, count);
  list[count] = nullptr;
  srb.Free();
  return failed ? -1 : 0;
}

void Free_Device_List(DeviceInfo_C** list) {
  for (DeviceInfo_C** slot = list; *slot; ++slot) {
    delete *slot;
    *slot = nullptr;
  }
}

/*
 * Puts one virtual writer on a freshly configured ASPI manager and supplies the matching device
 * entry, whose adapter, target and LUN must agree with the adapter set up here.
 */
#include "common/virtual_bus.h"

#include "device/aspi_transport.h"
#include "platform/aspi/aspi_manager.h"

VirtualWriterConfig Test_Writer_Config(const std::filesystem::path& disc) {
  VirtualWriterConfig config;
  config.disc_path = disc.string();
  config.settle_ms = 0;
  return config;
}

bool Start_Virtual_Bus(const std::shared_ptr<VirtualWriter>& writer,
                       std::optional<std::chrono::milliseconds> admission_wait) {
  // Any earlier configuration is shut down first; Init_ASPI comes last because it needs the new
  // one.
  Aspi::Shutdown();
  Aspi::AdapterSpec adapter;
  adapter.name = "VIRTUAL";
  adapter.targets = {{Aspi::Virtual_Target, 0, writer}};
  if (admission_wait) adapter.admission_wait = *admission_wait;
  Aspi::Configure({adapter});
  return Init_ASPI() == 0;
}

DeviceInfo_C Test_Writer_Entry() {
  DeviceInfo_C device{};
  device.Adapter = 0;
  device.Scsi_Id = Aspi::Virtual_Target;
  device.Lun = 0;
  device.Dev_Type = Write_Once_Device_Type;
  device.Valid = 1;
  return device;
}

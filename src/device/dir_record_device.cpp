// The production reader of the directory walk: blocks from the CD through the device layer.
#include "device/device_info.h"
#include "device/writer_commands.h"
#include "iso9660/iso9660_types.h"

int16_t DirRec::Open_Dir(const DeviceInfo_C& device) {
  return Open_Dir([device](uint32_t address, uint16_t count, uint8_t* data) -> int16_t {
    return Read_Blocks(device, data, int32_t(address), count);
  });
}

#include "device/disc_query.h"

#include <cstring>
#include <memory>
#include <new>

#include "device/writer_commands.h"
#include "support/error_queue.h"

namespace {
constexpr size_t Bar_Code_Digits = 12;
constexpr int32_t Descriptor_Block = 16;  // where a session's primary volume descriptor sits

void Copy_Bar_Code(CDInfo_C& info, const DeviceInfo_C& writer) {
  std::memset(info.Bar_Code, 0, sizeof info.Bar_Code);
  std::strncpy(info.Bar_Code, Read_Bar_Code(writer), Bar_Code_Digits);
}
}  // namespace

int16_t Query_CD(CDInfo_C& info, const DeviceInfo_C& writer) {
  info.Sessions = Session_Count(writer);
  if (info.Sessions == -1) {
    User_Message(ErrQ, "Unable to get session count in query");
    return -1;
  }
  info.Blocks_Left = Space_Left(writer);
  if (info.Blocks_Left == -1) User_Message(ErrQ, "Unable to get space left in query");
  Copy_Bar_Code(info, writer);
  if (info.Sessions == 0) return 0;

  int16_t first_track = 0;
  int32_t start = 0;
  int32_t length = 0;
  if (Session_Info(writer, info.Sessions, first_track, start, info.Last_Track, length) == -1) {
    User_Message(ErrQ, "Unable to query device in query");
    return -1;
  }
  info.Last_Track = int16_t(info.Last_Track + first_track - 1);
  info.Session_End = uint32_t(start) + uint32_t(length);

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[Sector_Size]);
  if (!block) {
    Problem_Occurred(ErrQ, "Unable to allocate memory in query device");
    return -1;
  }
  if (Read_Blocks(writer, block.get(), start + Descriptor_Block, 1) == -1) {
    User_Message(ErrQ, "Unable to read device in query");
    return -1;
  }
  // The sector is taken as it is; the parse clears the bar code, so it is read again afterwards.
  static_cast<PriVolDesc&>(info).Parse(block.get());
  block.reset();
  Copy_Bar_Code(info, writer);
  return 0;
}

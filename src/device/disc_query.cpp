#include "device/disc_query.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "device/mmc_commands.h"
#include "device/repair_filler.h"
#include "device/writer_commands.h"
#include "device/writer_dialect.h"
#include "support/error_queue.h"

namespace {
constexpr size_t Bar_Code_Digits = 12;
constexpr int32_t Descriptor_Block = 16;  // where a session's primary volume descriptor sits

void Copy_Bar_Code(CDInfo_C& info, const DeviceInfo_C& writer) {
  std::memset(info.Bar_Code, 0, sizeof info.Bar_Code);
  std::strncpy(info.Bar_Code, Read_Bar_Code(writer), Bar_Code_Digits);
}

// What block 16 of a session says about it.
enum class Descriptor { Whole, Cut, Other };

bool Is_Zero_Block(const uint8_t* block) {
  return std::all_of(block, block + Sector_Size, [](uint8_t b) { return b == 0; });
}

bool Is_Primary(const uint8_t* block) { return block[0] == 1 && std::memcmp(block + 1, "CD001", 5) == 0; }

// A session whose descriptor block is repair filler, or whose volume reaches past its end or into
// repair filler, was cut short: what it lists is not all on the disc. The volume space counts from
// disc block 0, so its last block lies inside the session only for a volume made for that place.
int16_t Judge_Session(const DeviceInfo_C& writer, uint8_t* block, int32_t start, int32_t end, Descriptor& out) {
  if (Read_Blocks(writer, block, start + Descriptor_Block, 1) == -1) return -1;
  // An MMC drive takes no writes into a track a cut left damaged: the closing pads it with zeros,
  // which stand for the repair's filler there.
  if (Is_Repair_Block(block) || (Speaks_Mmc(writer) && Is_Zero_Block(block))) {
    out = Descriptor::Cut;
    return 0;
  }
  if (!Is_Primary(block)) {
    out = Descriptor::Other;
    return 0;
  }
  PriVolDesc pvd;
  pvd.Parse(block);
  out = Descriptor::Whole;
  if (int64_t(pvd.Volume_Space) > int64_t(end)) {
    out = Descriptor::Cut;
  } else if (int64_t(pvd.Volume_Space) > int64_t(start) + Descriptor_Block + 1) {
    uint8_t last[Sector_Size];
    if (Read_Blocks(writer, last, int32_t(pvd.Volume_Space) - 1, 1) == -1) return -1;
    if (Is_Repair_Block(last)) out = Descriptor::Cut;
    // A cut track shorter than the shortest one is padded with zeros by the MMC closing, so the
    // volume still fits in it. Zeros in its last block alone are no sign (other programs pad the
    // volume's end), but no whole volume has a root directory of zeros.
    if (out == Descriptor::Whole && Speaks_Mmc(writer) && Is_Zero_Block(last) && pvd.Root.Extent != 0) {
      if (Read_Blocks(writer, last, int32_t(pvd.Root.Extent), 1) == -1) return -1;
      if (Is_Zero_Block(last)) out = Descriptor::Cut;
    }
  }
  return 0;
}
}  // namespace

int16_t Last_Session_Complete(const DeviceInfo_C& writer, int16_t last_track, uint32_t session_end,
                              bool appendable) {
  // An MMC drive says itself whether the last session was left open.
  if (Speaks_Mmc(writer)) return mmc::Last_Session_Complete(writer);
  int32_t start = 0, length = 0, unwritten = 0;
  if (Track_Info(writer, last_track, start, length, unwritten) == -1) return -1;
  if (unwritten > 0) return 0;
  if (!appendable) return 1;
  // An open track that holds its minimum reports nothing unwritten; the writer then still puts the
  // next block straight behind it, inside the session, instead of after a lead-out.
  const int32_t next = First_Writable_Address(writer);
  if (next == -1) return -1;
  return int64_t(next) <= int64_t(session_end) ? 0 : 1;
}

int16_t Query_CD(CDInfo_C& info, const DeviceInfo_C& writer) {
  info.Sessions = Session_Count(writer);
  if (info.Sessions == -1) {
    User_Message(ErrQ, "Unable to get session count in query");
    return -1;
  }
  info.Blocks_Left = Space_Left(writer);
  if (info.Blocks_Left == -1) User_Message(ErrQ, "Unable to get space left in query");
  Copy_Bar_Code(info, writer);
  if (info.Sessions == 0) {
    info.Last_Session_Complete = 1;
    info.Descriptor_Session = 0;
    info.Descriptor_Start = 0;
    return 0;
  }

  int16_t first_track = 0, tracks = 0;
  int32_t start = 0;
  int32_t length = 0;
  if (Session_Info(writer, info.Sessions, first_track, start, tracks, length) == -1) {
    User_Message(ErrQ, "Unable to query device in query");
    return -1;
  }
  info.Last_Track = int16_t(tracks + first_track - 1);
  info.Session_End = uint32_t(start) + uint32_t(length);
  // A closed disc answers no next writable address; its sessions are all fixated.
  const int16_t complete =
      Last_Session_Complete(writer, info.Last_Track, info.Session_End, info.Blocks_Left != -1);
  if (complete == -1) {
    User_Message(ErrQ, "Unable to query device in query");
    return -1;
  }
  info.Last_Session_Complete = uint8_t(complete);

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[Sector_Size]);
  if (!block) {
    Problem_Occurred(ErrQ, "Unable to allocate memory in query device");
    return -1;
  }
  // The descriptor of the last session that lists only what is on the disc. An open session's
  // blocks may not be readable yet, and one cut short and repaired lists files that never landed:
  // both are passed over. Any other sector is taken as it is.
  int16_t session = complete ? info.Sessions : int16_t(info.Sessions - 1);
  for (; session > 0; --session) {
    if (session != info.Sessions && Session_Info(writer, session, first_track, start, tracks, length) == -1) {
      User_Message(ErrQ, "Unable to query device in query");
      return -1;
    }
    Descriptor found = Descriptor::Other;
    if (Judge_Session(writer, block.get(), start, start + length, found) == -1) {
      User_Message(ErrQ, "Unable to read device in query");
      return -1;
    }
    if (found != Descriptor::Cut) break;
  }
  info.Descriptor_Session = session;
  info.Descriptor_Start = session > 0 ? uint32_t(start) : 0;
  // The parse clears the bar code, so it is read again afterwards.
  if (session > 0)
    static_cast<PriVolDesc&>(info).Parse(block.get());
  else
    static_cast<PriVolDesc&>(info) = PriVolDesc();
  block.reset();
  Copy_Bar_Code(info, writer);
  return 0;
}

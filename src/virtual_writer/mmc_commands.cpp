// The MMC personality: dispatch, readiness, identity, features, mode pages, speed and tray.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/byte_order.h"
#include "virtual_writer/mmc_drive.h"
#include "scsi/scsi_reply.h"

namespace op = scsi::op;
namespace asc = mmc_sense;
namespace bo = byte_order;

namespace {

constexpr uint16_t Profile_Cd_Rom = 0x0008;
constexpr uint16_t Profile_Cd_R = 0x0009;
constexpr uint16_t Profile_Cd_Rw = 0x000A;

ScsiReply Bad_Field() { return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field); }

// The final switch of Dispatch relies on this list: a disc opcode must be here to get past the
// invalid opcode answer, and one added here without its own case there would run as BLANK.
bool Disc_Command(uint8_t code) {
  switch (code) {
    case op::Read_Capacity: case op::Read_10: case op::Write_10: case op::Synchronize_Cache: case op::Read_Toc:
    case op::Read_Disc_Information: case op::Read_Track_Information: case op::Close_Track_Session: case op::Blank:
      return true;
    default:
      return false;
  }
}

// One feature descriptor of GET CONFIGURATION: code, version, persistent and current bits, body.
struct Feature {
  uint16_t code;
  uint8_t version;
  bool persistent;
  bool current;
  // Its size goes into a single byte of the descriptor, so a body can be at most 255 bytes long.
  std::vector<uint8_t> body;
};

}  // namespace

// Check takes a one-byte code, so the high byte of asc_ascq goes through it and the qualifier is
// put into byte 13 afterwards. A code of 0x3A02 is passed on as 0x3A, with 0x02 in byte 13.
ScsiReply Mmc_Check(uint8_t key, uint16_t asc_ascq, uint32_t information) {
  ScsiReply r = Check(key, static_cast<uint8_t>(asc_ascq >> 8), false, information);
  r.sense[13] = static_cast<uint8_t>(asc_ascq);
  return r;
}

// Picks the MMC code from byte 12 alone and overwrites byte 13, so it must be given only vendor
// replies: one already built by Mmc_Check could lose its qualifier here. Replies other than check
// condition pass unchanged, and the sense key is kept except for No_Efm.
ScsiReply Mmc_Sense(ScsiReply r) {
  if (r.outcome != ScsiOutcome::Check_Condition) return r;
  uint16_t code;
  switch (r.sense[12]) {
    case Sense::Tray_Out: code = asc::Tray_Open; break;
    case Sense::Becoming_Ready: code = asc::Becoming_Ready; break;
    case Sense::Write_Error: case Sense::Memory_Failure: code = asc::Write_Error; break;
    case Sense::No_Such_Track: case Sense::Empty_Program_Area: case Sense::No_Bar_Code: code = asc::Invalid_Field; break;
    case Sense::Removal_Prevented: code = asc::Removal_Prevented; break;
    case Sense::Not_Data_Block: case Sense::Bad_Track_Mode: code = asc::Illegal_Track_Mode; break;
    case Sense::Bad_Block_Size: code = asc::Invalid_Parameter; break;
    case Sense::Disc_Limit: code = asc::Invalid_Write_Address; break;
    case Sense::No_Efm:  // a block nobody wrote lies past the recorded area
      r.sense[2] = Sense::Illegal_Request;
      code = asc::Lba_Out_Of_Range;
      break;
    // The code moves to the high byte and the qualifier becomes zero, so 0x29 turns into 0x2900.
    default: code = static_cast<uint16_t>(r.sense[12] << 8); break;  // the standard codes the vendor set shares
  }
  r.sense[12] = static_cast<uint8_t>(code >> 8);
  r.sense[13] = static_cast<uint8_t>(code);
  return r;
}

ScsiReply VirtualWriter::Mmc_Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  return MmcDrive(*this).Dispatch(cdb, cdb_length, data, length);
}

// The order of the gates decides which error the host sees: block length, then commands that need
// no disc, unknown opcode, readiness, a recorded loss, and last an unreadable disc. cdb must hold
// at least one byte, because the opcode is read before the length is compared. A 10-byte block
// with opcode A1h is refused, since that group needs 12.
ScsiReply MmcDrive::Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  const uint8_t code = cdb[0];
  // Group 5 (A0h-BFh) blocks are 12 bytes; the vendor groups are left to the opcode check.
  if (cdb_length < (code < 0x20 ? 6 : code >= 0xA0 && code < 0xC0 ? 12 : 10)) return Bad_Field();
  // Only WRITEs pass the cache: every other command finds the image file as the host wrote it.
  if (code != op::Write_10) w.Land_Cache();
  // These commands are answered before the readiness check, so a host can identify the drive, set
  // it up or work the tray while no disc is ready.
  switch (code) {
    case op::Test_Unit_Ready: return Test_Unit_Ready();
    case op::Request_Sense: return Request_Sense(cdb, data, length);
    case op::Inquiry: return Inquiry(cdb, data, length);
    case op::Get_Configuration: return Get_Configuration(cdb, data, length);
    case op::Mode_Sense_6: case op::Mode_Sense_10: return Mode_Sense(cdb, data, length);
    case op::Mode_Select_6: case op::Mode_Select_10: return Mode_Select(cdb, data, length);
    case op::Rezero_Unit: return Good();
    case op::Start_Stop_Unit: return Start_Stop(cdb);
    case op::Prevent_Allow_Medium_Removal: w.locked = cdb[4] & 1; return Good();
    case op::Set_Cd_Speed: return Set_Cd_Speed(cdb);
    case op::Read_Buffer_Capacity: return Read_Buffer_Capacity(cdb, data, length);
    default: break;
  }
  // Tested before readiness, so an unsupported opcode gets the same answer whether or not a disc
  // is in.
  if (!Disc_Command(code)) return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Opcode);
  if (!Ready()) return Not_Ready();
  // A recorded loss is answered in place of the command, SYNCHRONIZE CACHE included; otherwise the
  // host could take a flush for success after data was lost.
  if (w.lost_from) return Mmc_Sense(w.Report_Loss());
  // Stands before the readable check, so a flush is still carried out on a disc whose contents
  // cannot be read.
  if (code == op::Synchronize_Cache) return Synchronize_Cache();
  if (!w.readable) return Mmc_Check(Sense::Medium_Error, asc::Toc_Unreadable);
  switch (code) {
    case op::Read_Capacity: return Read_Capacity(data, length);
    case op::Read_10: return Mmc_Sense(w.Read(cdb, data, length));
    case op::Write_10: return Write(cdb, data, length);
    case op::Read_Toc: return Read_Toc(cdb, data, length);
    case op::Read_Disc_Information: return Disc_Information(cdb, data, length);
    case op::Read_Track_Information: return Track_Information(cdb, data, length);
    case op::Close_Track_Session: return Close(cdb);
    // Only BLANK is left here, as Disc_Command has let through no other opcode without a case
    // above.
    default: return Blank(cdb);
  }
}

// Asking has a side effect: the first time the drive is found ready, the operation mark is
// dropped, so a later wait is reported as becoming ready and not as an operation in progress.
bool MmcDrive::Ready() {
  const bool ready = w.Ready();
  if (ready) w.mmc.operation = false;
  return ready;
}

// Does not test readiness itself; call it only after Ready() has returned false. An open tray
// takes precedence over a running operation.
ScsiReply MmcDrive::Not_Ready() {
  if (w.tray_open) return Mmc_Check(Sense::Not_Ready, asc::Tray_Open);
  return Mmc_Check(Sense::Not_Ready, w.mmc.operation ? asc::Operation_In_Progress : asc::Becoming_Ready);
}

ScsiReply MmcDrive::Test_Unit_Ready() { return Ready() ? Good() : Not_Ready(); }

// MMC drives answer REQUEST SENSE good, with the state in the sense data.
ScsiReply MmcDrive::Request_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  uint8_t sense[Sense::Length] = {0x70};
  // The additional length counts the bytes after byte 7, so an 18-byte block would say 10.
  sense[7] = Sense::Length - 8;
  if (!Ready()) {
    const ScsiReply r = Not_Ready();
    // Only the key and the code with its qualifier are taken over; when the drive is ready they
    // stay zero, which means no sense.
    std::memcpy(sense + 2, r.sense + 2, 1);
    std::memcpy(sense + 12, r.sense + 12, 2);
  }
  return Answer(sense, sizeof sense, cdb[4], data, length);
}

ScsiReply MmcDrive::Inquiry(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (cdb[1] & 0x01) return Bad_Field();  // no vital product data pages
  uint8_t b[36] = {VirtualWriter::Mmc_Type, 0x80 /* removable */, 0x05 /* SPC-3 */, 0x02, sizeof b - 5};
  std::memcpy(b + 8, "STARLOOM", 8);
  std::memcpy(b + 16, "VIRTUAL CD-RW   ", 16);
  std::memcpy(b + 32, "2.2 ", 4);
  return Answer(b, sizeof b, bo::Get_BE16(cdb + 3), data, length);
}

ScsiReply MmcDrive::Get_Configuration(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const uint8_t rt = cdb[1] & 0x03;
  const uint16_t from = bo::Get_BE16(cdb + 2);
  if (rt == 3) return Bad_Field();
  // Depends on the tray alone, so the disc's features already count as current while it is still
  // becoming ready.
  const bool loaded = !w.tray_open;
  const bool rewritable = w.config.medium == MediumKind::Cdrw;
  const uint16_t profile = !loaded ? 0 : rewritable ? Profile_Cd_Rw : Profile_Cd_R;

  std::vector<uint8_t> profiles;
  // With the tray open profile is 0 and no entry is marked current. CD-ROM is listed but never
  // marked, because profile never takes that value.
  for (uint16_t p : {Profile_Cd_Rw, Profile_Cd_R, Profile_Cd_Rom}) {
    profiles.insert(profiles.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(p == profile ? 1 : 0), 0});
  }
  const uint8_t tray = 0x20 | 0x08 | 0x01;  // tray loader, ejects, locks
  // The 2048-byte block and one block a read; TAO with buffer underrun protection, CD-RW, and the
  // data block types MODE SELECT takes (bit n for type n): 8, Mode 1, and 10, Mode 2 Form 1.
  const std::vector<Feature> features = {
      {0x0000, 0, true, true, profiles},
      {0x0001, 0, true, true, {0, 0, 0, 1}},  // core: SCSI
      {0x0002, 1, true, true, {0, 0, 0, 0}},  // morphing
      {0x0003, 0, true, true, {tray, 0, 0, 0}},
      {0x0010, 0, false, loaded, {0, 0, 0x08, 0, 0, 1, 0, 0}},
      {0x001D, 0, false, loaded, {}},
      {0x001E, 0, false, loaded, {0, 0, 0, 0}},
      {0x002D, 2, false, loaded, {0x40 | 0x02, 0, 0x05, 0x00}},
      {0x0100, 0, true, true, {}},
  };
  // The 8-byte header is reserved first and filled in last, when the total size is known.
  std::vector<uint8_t> b(8, 0);
  for (const Feature& f : features) {
    // Type 0 lists every feature from the starting code on, type 1 only the current ones among
    // them, type 2 just the one asked for. Type 2 with 0x001E gives 8 header and 8 descriptor
    // bytes, so the length field says 12; an unknown code gives the header alone and a length of
    // 4.
    if (f.code < from || (rt == 1 && !f.current) || (rt == 2 && f.code != from)) continue;
    b.insert(b.end(), {uint8_t(f.code >> 8), uint8_t(f.code),
                       uint8_t(f.version << 2 | (f.persistent ? 2 : 0) | (f.current ? 1 : 0)), uint8_t(f.body.size())});
    b.insert(b.end(), f.body.begin(), f.body.end());
  }
  bo::Put_BE32(b.data(), static_cast<uint32_t>(b.size() - 4));
  bo::Put_BE16(b.data() + 6, profile);
  return Answer(b.data(), static_cast<uint32_t>(b.size()), bo::Get_BE16(cdb + 7), data, length);
}

// A configured speed of zero or less means the 48x ceiling, which is also the limit for higher
// settings. Speed 4 gives 704 kB/s, 48 gives 8448.
uint16_t MmcDrive::Max_Write_Speed() const {
  const int x = w.config.speed > 0 ? std::min(w.config.speed, 48) : 48;
  return static_cast<uint16_t>(x * Kb_Per_Speed);
}

// Page 2Ah as MMC-3 lays it out: 32 bytes and one write speed descriptor.
uint32_t MmcDrive::Put_Page_2A(uint8_t* p, uint8_t control) {
  constexpr uint32_t Size = 36;
  std::memset(p, 0, Size);
  p[0] = 0x2A;
  p[1] = Size - 2;
  // The rest stays zero as the mask of changeable bits, but the page keeps its full size.
  if (control == 1) return Size;  // nothing in it can be changed
  const uint16_t max_write = Max_Write_Speed();
  // SET CD SPEED stores what the host sent unchecked, so the limit is applied here: a request of
  // 0xFFFF is reported as the maximum.
  const uint16_t write = std::min(w.mmc.write_speed, max_write);
  const uint16_t max_read = 48 * Kb_Per_Speed;
  p[2] = 0x03;                       // reads CD-R and CD-RW
  p[3] = 0x03;                       // writes CD-R and CD-RW; no test writes
  p[4] = 0x80 | 0x40;                // buffer underrun protection, multi-session
  p[6] = 0x20 | 0x08 | 0x01 | (w.locked ? 0x02 : 0);  // tray, eject, lock, lock state
  bo::Put_BE16(p + 8, max_read);
  bo::Put_BE16(p + 12, static_cast<uint16_t>(VirtualWriter::Cache_Blocks * VirtualWriter::Block / 1024));
  bo::Put_BE16(p + 14, std::min(w.mmc.read_speed, max_read));
  bo::Put_BE16(p + 18, max_write);
  bo::Put_BE16(p + 20, write);
  // The current write speed appears twice, in bytes 20-21 for older readers and here where MMC-3
  // has it. The single descriptor that follows carries the maximum.
  bo::Put_BE16(p + 28, write);
  bo::Put_BE16(p + 30, 1);
  bo::Put_BE16(p + 34, max_write);
  return Size;
}

ScsiReply MmcDrive::Mode_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const bool six = cdb[0] == op::Mode_Sense_6;
  const uint8_t page = cdb[2] & 0x3F;
  const uint8_t control = cdb[2] >> 6;
  if (control == 3) return Mmc_Check(Sense::Illegal_Request, asc::Saving_Not_Supported);
  // Room for the longer header, the write parameters page and 64 bytes for page 2Ah, which takes
  // 36. Another page needs a larger buffer.
  uint8_t b[8 + WriteParameters::Page_Length + 2 + 64] = {};
  const uint32_t header = six ? 4 : 8;
  uint32_t at = header;
  if (page == WriteParameters::Page || page == 0x3F) {
    // Page control 1 asks for the changeable bits, 2 for the defaults, which are those of a fresh
    // WriteParameters, and 0 for the current values.
    if (control == 1) WriteParameters::Encode_Changeable(b + at);
    else if (control == 2) WriteParameters{}.Encode(b + at);
    else w.mmc.write.Encode(b + at);
    at += WriteParameters::Page_Length + 2;
  }
  if (page == 0x2A || page == 0x3F) at += Put_Page_2A(b + at, control);
  // Nothing was added after the header, so the page asked for is not one the drive has.
  if (at == header) return Bad_Field();
  // The length leaves out its own field: page 2Ah alone ends at 40 in the 6-byte form and gives
  // 39, at 44 in the 10-byte form and gives 42. The block descriptor length stays zero, as none
  // are sent.
  if (six) b[0] = static_cast<uint8_t>(at - 1);
  else bo::Put_BE16(b, static_cast<uint16_t>(at - 2));
  return Answer(b, at, six ? cdb[4] : bo::Get_BE16(cdb + 7), data, length);
}

ScsiReply MmcDrive::Mode_Select(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  const bool six = cdb[0] == op::Mode_Select_6;
  const uint32_t n = six ? cdb[4] : bo::Get_BE16(cdb + 7);
  const uint32_t header = six ? 4 : 8;
  if (n == 0) return Good();
  // Must come before the descriptor length is read from data, which needs a whole header.
  if (!data || length < n || n < header) return Mmc_Check(Sense::Illegal_Request, asc::Parameter_Length);
  // Block descriptors are skipped unread. If their length points past n, the loop does not run and
  // the check after it refuses the list.
  uint32_t at = header + (six ? data[3] : bo::Get_BE16(data + 6));
  // Every page is checked before any takes effect.
  WriteParameters next = w.mmc.write;
  while (at + 2 <= n) {
    // The page length byte does not count the two bytes before it: 50 means a page of 52, so after
    // an 8-byte header without descriptors n must be 60.
    const uint32_t size = 2u + data[at + 1];
    if (at + size > n) return Mmc_Check(Sense::Illegal_Request, asc::Parameter_Length);
    if ((data[at] & 0x3F) != WriteParameters::Page || !next.Decode(data + at, size))
      return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Parameter);
    at += size;
  }
  // Catches a single stray byte after the last page, too short for the loop to look at.
  if (at != n) return Mmc_Check(Sense::Illegal_Request, asc::Parameter_Length);
  w.mmc.write = next;
  return Good(n);
}

ScsiReply MmcDrive::Start_Stop(const uint8_t* cdb) {
  if (!(cdb[4] & 0x02)) return Good();  // no LoEj: spinning up or down changes nothing here
  // The request is recast as a vendor tray command, so both personalities share one tray routine,
  // and Mmc_Sense turns a refusal into MMC terms.
  uint8_t tray[10] = {};
  tray[8] = (cdb[4] & 0x01) ? 0 : 1;  // Start with LoEj loads, without it ejects
  return Mmc_Sense(w.Tray(tray));
}

ScsiReply MmcDrive::Set_Cd_Speed(const uint8_t* cdb) {
  w.mmc.read_speed = bo::Get_BE16(cdb + 2);
  w.mmc.write_speed = bo::Get_BE16(cdb + 4);
  return Good();
}

ScsiReply MmcDrive::Read_Buffer_Capacity(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  // The cache has just been landed: the buffer is empty whenever the host asks.
  uint8_t b[12] = {};
  bo::Put_BE16(b, 10);
  // Total size and free space are the same number, as nothing is waiting in the buffer.
  bo::Put_BE32(b + 4, VirtualWriter::Cache_Blocks * VirtualWriter::Block);
  bo::Put_BE32(b + 8, VirtualWriter::Cache_Blocks * VirtualWriter::Block);
  return Answer(b, sizeof b, bo::Get_BE16(cdb + 7), data, length);
}

ScsiReply MmcDrive::Read_Capacity(uint8_t* data, uint32_t length) {
  uint8_t b[8] = {};
  if (!w.disc.sessions.empty()) {
    // The last track counts even while it is open. A session in the list must have at least one
    // track, or back() has nothing to refer to.
    const TrackRecord& last = w.disc.sessions.back().tracks.back();
    // The reply holds the last block, not the count: a next block of 302 gives 301. The test keeps
    // zero from wrapping round, and a blank disc also answers 0.
    bo::Put_BE32(b, last.Next_Block() > 0 ? last.Next_Block() - 1 : 0);
  }
  bo::Put_BE32(b + 4, VirtualWriter::Block);
  // READ CAPACITY has no allocation length in its command block, so the full size stands in for
  // it.
  return Answer(b, sizeof b, sizeof b, data, length);
}

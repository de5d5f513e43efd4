// The MMC personality's recording: WRITE(10) at the next writable address, SYNCHRONIZE CACHE,
// CLOSE TRACK/SESSION and BLANK.
#include "support/byte_order.h"
#include "virtual_writer/mmc_drive.h"
#include "scsi/scsi_reply.h"

namespace asc = mmc_sense;
namespace bo = byte_order;

namespace {

constexpr uint8_t Close_Track = 0x01;  // CLOSE TRACK/SESSION close functions
constexpr uint8_t Close_Session = 0x02;
constexpr uint8_t Blank_Full = 0x00;  // BLANK types
constexpr uint8_t Blank_Minimal = 0x01;

ScsiReply Recording_Failed(uint32_t block = 0) { return Mmc_Check(Sense::Medium_Error, asc::Write_Error, block); }

}  // namespace

ScsiReply MmcDrive::Write(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  const uint32_t lba = bo::Get_BE32(cdb + 2);
  const uint32_t blocks = bo::Get_BE16(cdb + 7);
  if (blocks > 0 && (!data || length / VirtualWriter::Block < blocks))
    return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field);
  // Earlier blocks that did not reach the image: the vendor path reports the loss.
  if (w.cache.Failed()) return Mmc_Sense(w.Write(cdb, data, length));
  const auto next = Next_Writable();
  if (!next || lba != *next) return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Write_Address, lba);
  if (blocks == 0) return Good();
  const SessionRecord* session = w.disc.Open_Session();
  if (!w.pending && !(session && session->tracks.back().open)) {
    // A write at the next writable address opens the track there (and its session), as TAO does.
    VirtualWriter::Pending p;
    p.track.number = static_cast<uint16_t>(w.disc.Last_Track() + 1);
    p.track.start = *next;
    p.track.open = true;
    p.new_session = !session;
    w.pending = p;
  }
  const ScsiReply r = Mmc_Sense(w.Write(cdb, data, length));
  if (r.outcome == ScsiOutcome::Good) w.mmc.track_live = true;
  return r;
}

// In TAO the track ends when the host has flushed it: the drive closes it then.
ScsiReply MmcDrive::Synchronize_Cache() {
  const ScsiReply r = Mmc_Sense(w.Synchronize_Cache());
  if (r.outcome != ScsiOutcome::Good || !w.mmc.track_live || !w.readable) return r;
  DiscLayout next = w.disc;
  if (Close_Open_Track(next) != 0 || w.Commit(std::move(next), true) != 0) return Recording_Failed();
  w.mmc.track_live = false;
  return r;
}

int MmcDrive::Close_Open_Track(DiscLayout& next) {
  SessionRecord* s = next.Open_Session();
  if (!s || !s->tracks.back().open) return 0;
  TrackRecord& last = s->tracks.back();
  if (last.written < TrackRecord::Min_Blocks) {  // a track is never shorter than 4 seconds
    const uint32_t pad = TrackRecord::Min_Blocks - last.written;
    if (w.image.Prepare_Write(false) != 0 || w.image.Write_Zeros(last.Next_Block(), pad) != 0) return -1;
    last.written += pad;
  }
  last.open = false;
  return w.image.Sync();
}

void MmcDrive::Begin_Operation(bool immediate) {
  // With Immed the command ends at once and the drive finishes behind it: TEST UNIT READY says
  // "in progress" until then. Without, the host waited for the end already.
  if (!immediate) return;
  w.Start_Settle();
  w.mmc.operation = true;
}

ScsiReply MmcDrive::Close(const uint8_t* cdb) {
  const bool immediate = cdb[1] & 0x01;
  const uint8_t function = cdb[2] & 0x07;
  const uint32_t track = bo::Get_BE16(cdb + 4);
  DiscLayout next = w.disc;
  SessionRecord* session = next.Open_Session();
  if (function == Close_Track) {
    if (session && session->tracks.back().open) {
      if (Close_Open_Track(next) != 0) return Recording_Failed();
    } else if (!w.pending && track != 0xFF && !w.disc.Find_Track(static_cast<uint16_t>(track))) {
      return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field);
    }
  } else if (function == Close_Session) {
    // The write parameters say what follows: another session, or none (the disc is finalized).
    const bool last = w.mmc.write.multi_session != WriteParameters::Next_Session_Allowed;
    if (session) {
      if (Close_Open_Track(next) != 0) return Recording_Failed();
      session->open = false;
      next.closed = last;
    } else if (w.disc.sessions.empty() || w.disc.closed) {
      return Mmc_Check(Sense::Illegal_Request, asc::Sequence_Error);
    } else {
      next.closed = last;  // an appendable disc closed as it is
    }
  } else {
    return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field);
  }
  if (next != w.disc && w.Commit(std::move(next), true) != 0) return Recording_Failed();
  w.pending.reset();
  w.mmc.track_live = false;
  Begin_Operation(immediate);
  return Good();
}

ScsiReply MmcDrive::Blank(const uint8_t* cdb) {
  if (w.config.medium != MediumKind::Cdrw) return Mmc_Check(Sense::Illegal_Request, asc::Incompatible_Medium);
  const bool immediate = cdb[1] & 0x10;
  const uint8_t type = cdb[1] & 0x07;
  if (type != Blank_Full && type != Blank_Minimal) return Mmc_Check(Sense::Illegal_Request, asc::Invalid_Field);
  // A minimal blank erases the table of contents; a full one every block as well. What a minimal
  // blank leaves in the image is unreachable: reads stop at the recorded tracks, and the first write
  // to a blank disc empties the image.
  if (type == Blank_Full && (w.image.Prepare_Write(true) != 0 || w.image.Sync() != 0)) return Recording_Failed();
  DiscLayout blank;
  blank.barcode = w.disc.barcode;
  if (w.Commit(std::move(blank), true) != 0) return Recording_Failed();
  w.pending.reset();
  w.mmc.track_live = false;
  Begin_Operation(immediate);
  return Good();
}

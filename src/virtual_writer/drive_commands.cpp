// What the virtual writer does with each command.
#include <algorithm>
#include <cstring>

#include "scsi/opcodes.h"
#include "scsi/scsi_reply.h"
#include "support/byte_order.h"
#include "virtual_writer/virtual_writer.h"

namespace {

namespace Op = scsi::op;

constexpr uint8_t Mode_Data = 0x01;  // E6 track modes
constexpr uint8_t Mode_Audio = 0x05;
constexpr uint8_t Fixate_Close_Disc = 0x01;  // E9 byte 8
constexpr uint8_t Fixate_Keep_Open = 0x09;

bool Disc_Command(uint8_t op) {
  switch (op) {
    case Op::Read_10: case Op::Write_10: case Op::Synchronize_Cache: case Op::Read_Sub_Channel: case Op::Read_Toc:
    case Op::Next_Writable_Address: case Op::Track_Information: case Op::Start_Write: case Op::Fixate:
    case Op::Recover:
      return true;
    default:
      return false;
  }
}

// ADR 1 with the control bits of a data or an audio track.
uint8_t Control(const TrackRecord& t) { return t.audio ? 0x10 : 0x14; }

ScsiReply Bad_Field() { return Check(Sense::Illegal_Request, Sense::Invalid_Field); }

}  // namespace

ScsiReply VirtualWriter::Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  if (config.dialect == WriterDialect::Mmc) return Mmc_Dispatch(cdb, cdb_length, data, length);
  const uint8_t op = cdb[0];
  if (cdb_length < (op < 0x20 ? 6 : 10)) return Bad_Field();
  // Only WRITEs pass the cache: every other command finds the image file as the host wrote it.
  if (op != Op::Write_10) Land_Cache();
  switch (op) {
    case Op::Test_Unit_Ready: return Test_Unit_Ready();
    case Op::Request_Sense: return Request_Sense(cdb, data, length);
    case Op::Rezero_Unit:
    case Op::Start_Stop_Unit: return Good();
    case Op::Inquiry: return Inquiry(cdb, data, length);
    case Op::Mode_Select_6: return Mode_Select(cdb, data, length);
    case Op::Mode_Sense_6: return Mode_Sense(cdb, data, length);
    case Op::Prevent_Allow_Medium_Removal: locked = cdb[4] & 1; return Good();
    case Op::Tray: return Tray(cdb);
    default: break;
  }
  if (!Disc_Command(op)) return Check(Sense::Illegal_Request, Sense::Invalid_Opcode);
  if (!Ready()) return Not_Ready();
  if (lost_from) return Report_Loss();
  if (op == Op::Recover) return Good();  // a session left writing is reported as it is anyway
  if (op == Op::Synchronize_Cache) return Synchronize_Cache();
  if (!readable) return Check(Sense::Medium_Error, Sense::Toc_Unreadable);
  switch (op) {
    case Op::Read_Toc: return Read_Toc(cdb, data, length);
    case Op::Track_Information: return Track_Information(cdb, data, length);
    case Op::Next_Writable_Address: return Next_Writable(cdb, data, length);
    case Op::Start_Write: return Start_Write(cdb);
    case Op::Write_10: return Write(cdb, data, length);
    case Op::Fixate: return Fixate(cdb);
    case Op::Read_10: return Read(cdb, data, length);
    default: return Read_Sub_Channel(cdb, data, length);
  }
}

ScsiReply VirtualWriter::Test_Unit_Ready() { return Ready() ? Good() : Not_Ready(); }

ScsiReply VirtualWriter::Request_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  uint8_t sense[Sense::Length] = {0x70};  // nothing in the information bytes
  sense[7] = Sense::Length - 8;
  if (tray_open) {
    // An open tray is not something to wait for: the drive answers, and its sense data says the
    // tray is out. Only a drive that is settling makes a waiting host poll on.
    sense[2] = Sense::Not_Ready;
    sense[12] = Sense::Tray_Out;
  } else if (!Ready()) {
    return Not_Ready();
  }
  return Answer(sense, sizeof sense, cdb[4], data, length);
}

ScsiReply VirtualWriter::Inquiry(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (cdb[1] & 0x01) return Bad_Field();  // no vital product data pages
  uint8_t b[36] = {Type, 0x80 /* removable */, 0x02 /* SCSI-2 */, 0x02, sizeof b - 5};
  std::memcpy(b + 8, "STARLOOM", 8);
  std::memcpy(b + 16, "VIRTUAL CD-R    ", 16);
  std::memcpy(b + 32, "2.2 ", 4);
  return Answer(b, sizeof b, cdb[4], data, length);
}

ScsiReply VirtualWriter::Mode_Select(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  const uint32_t n = cdb[4];
  if (n == 0) return Good();
  if (n < 4 || !data || length < n) return Check(Sense::Illegal_Request, Sense::Parameter_Length);
  const uint32_t descriptor = data[3];
  if (descriptor == 0) return Good(n);
  if (descriptor < 8 || 4 + descriptor > n) return Check(Sense::Illegal_Request, Sense::Parameter_Length);
  if (byte_order::Get_BE24(data + 9) != Block) return Check(Sense::Illegal_Request, Sense::Bad_Block_Size);
  return Good(n);
}

ScsiReply VirtualWriter::Mode_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const uint8_t b[12] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, Block >> 8, 0};
  return Answer(b, sizeof b, cdb[4], data, length);
}

ScsiReply VirtualWriter::Tray(const uint8_t* cdb) {
  switch (cdb[8]) {
    case 1:
      if (locked) return Check(Sense::Illegal_Request, Sense::Removal_Prevented);
      if (!tray_open) {
        Unload();
        tray_open = true;
      }
      return Good();
    case 0:
      if (tray_open) {  // the disc files may have been swapped meanwhile
        tray_open = false;
        Load();
        Start_Settle();
      }
      return Good();
    default:
      return Bad_Field();
  }
}

ScsiReply VirtualWriter::Read_Toc(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (disc.sessions.empty()) return Check(Sense::Illegal_Request, Sense::Empty_Program_Area);
  const uint32_t allocation = byte_order::Get_BE16(cdb + 7);
  const uint8_t format = cdb[9] >> 6;
  uint8_t b[4 + 8 * 101] = {};
  if (format == 1) {  // session form: the first track of the session in byte 6
    // Session 0 asks for the disc's header: it is answered as the last session, whose byte 2 is the
    // number of sessions.
    const uint32_t session = cdb[6] == 0 ? uint32_t(disc.sessions.size()) : cdb[6];
    if (session > disc.sessions.size()) return Bad_Field();
    const TrackRecord& first = disc.sessions[session - 1].tracks.front();
    byte_order::Put_BE16(b, 10);
    b[2] = static_cast<uint8_t>(disc.sessions.size());
    b[3] = static_cast<uint8_t>(session);
    b[5] = Control(first);
    b[6] = static_cast<uint8_t>(first.number);
    byte_order::Put_BE32(b + 8, first.start);
    return Answer(b, 12, allocation, data, length);
  }
  if (format != 0) return Bad_Field();
  const uint32_t from = cdb[6];  // first track wanted; 0xAA: the lead-out alone
  const uint16_t last = disc.Last_Track();
  if (from > last && from != 0xAA) return Bad_Field();
  size_t at = 4;
  auto put = [&](uint8_t control, uint8_t number, uint32_t start) {
    b[at + 1] = control;
    b[at + 2] = number;
    byte_order::Put_BE32(b + at + 4, start);
    at += 8;
  };
  for (const auto& s : disc.sessions)
    for (const auto& t : s.tracks)
      if (t.number >= from) put(Control(t), static_cast<uint8_t>(t.number), t.start);
  put(Control(disc.sessions.back().tracks.back()), 0xAA, Lead_Out());
  byte_order::Put_BE16(b, static_cast<uint16_t>(at - 2));
  b[2] = 1;
  b[3] = static_cast<uint8_t>(last);
  return Answer(b, static_cast<uint32_t>(at), allocation, data, length);
}

ScsiReply VirtualWriter::Track_Information(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const uint8_t number = cdb[5];
  uint8_t b[19] = {number};
  if (disc.sessions.empty()) {  // the whole disc is one empty track
    if (number != 1) return Check(Sense::Illegal_Request, Sense::No_Such_Track);
    b[10] = Mode_Data;
    b[11] = 1;
    byte_order::Put_BE32(b + 12, config.blocks);
  } else {
    const TrackRecord* t = disc.Find_Track(number);
    if (!t) return Check(Sense::Illegal_Request, Sense::No_Such_Track);
    b[1] = static_cast<uint8_t>(disc.Last_Track());
    byte_order::Put_BE32(b + 2, t->start);
    byte_order::Put_BE32(b + 6, t->Length());
    b[10] = t->audio ? Mode_Audio : Mode_Data;
    b[11] = t->open ? 1 : 0;
    byte_order::Put_BE32(b + 12, t->Unwritten());
    b[16] = disc.Session_Of(number);
  }
  return Answer(b, sizeof b, byte_order::Get_BE16(cdb + 7), data, length);
}

ScsiReply VirtualWriter::Next_Writable(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (disc.closed) return Check(Sense::Illegal_Request, Sense::Disc_Limit);
  uint32_t address;
  if (pending) address = pending->track.start;
  else if (const SessionRecord* s = disc.Open_Session()) address = s->tracks.back().Next_Block();
  else address = disc.Next_Session_Start();
  uint8_t b[6] = {};
  byte_order::Put_BE32(b + 1, address);
  return Answer(b, sizeof b, byte_order::Get_BE16(cdb + 7), data, length);
}

ScsiReply VirtualWriter::Start_Write(const uint8_t* cdb) {
  const uint8_t mode = cdb[6];
  if (mode != Mode_Data && mode != Mode_Audio) return Check(Sense::Illegal_Request, Sense::Bad_Track_Mode);
  if (disc.closed) return Check(Sense::Illegal_Request, Sense::Disc_Limit);
  const bool audio = mode == Mode_Audio;
  if (pending) {  // nothing written yet: the same track, in the mode asked for now
    pending->track.audio = audio;
    return Good();
  }
  if (TrackRecord* open = Open_Track(); open && open->written == 0) {
    open->audio = audio;
    dirty = true;
    return Good();
  }
  if (disc.Last_Track() >= 99) return Check(Sense::Illegal_Request, Sense::Disc_Limit);
  Pending p;
  p.track.number = static_cast<uint16_t>(disc.Last_Track() + 1);
  p.track.audio = audio;
  p.track.open = true;
  if (disc.Open_Session()) {
    if (Open_Track()) {  // the track written so far is complete; the new one follows it
      DiscLayout next = disc;
      next.Open_Session()->tracks.back().open = false;
      if (Commit(std::move(next), false) != 0) return Check(Sense::Medium_Error, Sense::Memory_Failure);
    }
    p.track.start = disc.Open_Session()->tracks.back().Next_Block();
  } else {
    p.new_session = true;
    p.track.start = disc.Next_Session_Start();
  }
  pending = p;
  return Good();
}

ScsiReply VirtualWriter::Write(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
  const uint32_t lba = byte_order::Get_BE32(cdb + 2);
  const uint32_t blocks = byte_order::Get_BE16(cdb + 7);
  if (blocks > 0 && (!data || length / Block < blocks)) return Bad_Field();
  if (cache.Failed()) {  // earlier blocks did not reach the image: this WRITE would not follow them
    Land_Cache();
    return Report_Loss();
  }
  TrackRecord* track = pending ? &pending->track : Open_Track();
  if (!track) return Check(Sense::Illegal_Request, Sense::Out_Of_Sequence);
  const uint32_t next = track->Next_Block();
  if (lba != 0 && lba != next) return Check(Sense::Illegal_Request, Sense::Invalid_Address, false, lba);
  if (blocks == 0) return Good();
  if (static_cast<uint64_t>(next) + blocks > config.blocks)
    return Check(Sense::Volume_Overflow, Sense::Invalid_Address, false, next);

  // A track's first blocks change the layout: they go to the image file at once, behind everything
  // the cache held.
  const bool cached = !pending && cache.Fits(blocks);
  if (!cached) {
    Land_Cache();
    if (lost_from) return Report_Loss();
  }
  uint32_t keep = blocks;
  const bool power_cut = faults.On_Write(blocks, &keep);
  if (power_cut) Land_Cache();  // what the drive held reaches the files before the power goes
  // The first block of a blank disc: whatever an old image file holds is not on this disc.
  const bool fresh = disc.sessions.empty();
  if (cached && !power_cut) {
    // An image the cache still writes to is open for writing already.
    if (!cache.Holding() && image.Prepare_Write(fresh) != 0)
      return Check(Sense::Medium_Error, Sense::Write_Error, false, next);
    if (cache.Put(next, data, blocks) != 0) {
      Land_Cache();
      return Report_Loss();
    }
  } else if (image.Prepare_Write(fresh) != 0 || image.Write(next, data, keep) != 0) {
    return Check(Sense::Medium_Error, Sense::Write_Error, false, next);
  }
  if (power_cut) {
    Power_Cycle();
    ScsiReply lost;
    lost.outcome = ScsiOutcome::Timeout;
    return lost;
  }

  if (pending) {  // the track's first blocks: now it is on the disc
    DiscLayout layout = disc;
    TrackRecord t = pending->track;
    t.written = blocks;
    if (pending->new_session) layout.sessions.push_back({{t}, true});
    else layout.Open_Session()->tracks.push_back(t);
    if (Commit(std::move(layout), false) != 0) return Check(Sense::Medium_Error, Sense::Memory_Failure, false, next);
    pending.reset();
    return Good(blocks * Block);
  }
  track->written += blocks;
  unrecorded += blocks;
  dirty = true;
  // The table follows the image file: another record each time a further interval of blocks has
  // landed there, so the host's writing never waits for the cache to empty.
  const uint32_t recorded_end = track->Next_Block() - unrecorded;
  const uint32_t landed_end = cache.Landed_End(track->Next_Block());
  if (landed_end > recorded_end && landed_end - recorded_end >= Record_Interval && Record_Landed(landed_end) != 0) {
    track->written -= blocks;  // not recorded, so not reported written
    unrecorded -= blocks;
    return Check(Sense::Medium_Error, Sense::Memory_Failure, false, next);
  }
  return Good(blocks * Block);
}

ScsiReply VirtualWriter::Synchronize_Cache() {
  if (!readable) return Good();
  if (image.Sync() != 0) return Check(Sense::Medium_Error, Sense::Write_Error);
  if (!disc.sessions.empty() && Record_Current(true) != 0) return Check(Sense::Medium_Error, Sense::Memory_Failure);
  return Good();
}

ScsiReply VirtualWriter::Fixate(const uint8_t* cdb) {
  const uint8_t how = cdb[8];
  if (how != Fixate_Close_Disc && how != Fixate_Keep_Open) return Bad_Field();
  if (!disc.Open_Session()) {
    // Nothing left open: a disc whose sessions are all complete takes the fixation as it is (a
    // repair fixates such a disc), or is closed by it; a blank or closed disc has nothing to fixate.
    if (disc.sessions.empty() || disc.closed || pending) return Check(Sense::Illegal_Request, Sense::Out_Of_Sequence);
    if (how == Fixate_Close_Disc) {
      DiscLayout next = disc;
      next.closed = true;
      if (Commit(std::move(next), true) != 0) return Check(Sense::Medium_Error, Sense::Memory_Failure);
    }
    Start_Settle();
    return Good();
  }
  DiscLayout next = disc;
  SessionRecord& session = *next.Open_Session();
  TrackRecord& last = session.tracks.back();
  if (last.written < TrackRecord::Min_Blocks) {
    const uint32_t pad = TrackRecord::Min_Blocks - last.written;
    if (image.Prepare_Write(false) != 0 || image.Write_Zeros(last.Next_Block(), pad) != 0)
      return Check(Sense::Medium_Error, Sense::Write_Error, false, last.Next_Block());
    last.written += pad;
  }
  last.open = false;
  session.open = false;
  next.closed = how == Fixate_Close_Disc;
  if (image.Sync() != 0) return Check(Sense::Medium_Error, Sense::Write_Error);
  if (Commit(std::move(next), true) != 0) return Check(Sense::Medium_Error, Sense::Memory_Failure);
  pending.reset();
  Start_Settle();
  return Good();
}

ScsiReply VirtualWriter::Read(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  const uint32_t lba = byte_order::Get_BE32(cdb + 2);
  const uint32_t blocks = byte_order::Get_BE16(cdb + 7);
  if (blocks > 0 && (!data || length / Block < blocks)) return Bad_Field();
  const uint64_t end = static_cast<uint64_t>(lba) + blocks;
  for (uint64_t b = lba; b < end;) {
    const uint32_t block = static_cast<uint32_t>(b);
    if (b >= config.blocks) return Check(Sense::Illegal_Request, Sense::Invalid_Address, false, block);
    const TrackRecord* t = disc.Track_At(block);
    if (t && t->audio) return Check(Sense::Illegal_Request, Sense::Not_Data_Block, false, block);
    if (!t || block >= t->Next_Block()) return Check(Sense::Blank_Check, Sense::No_Efm, false, block);
    b = t->Next_Block();
  }
  if (blocks == 0) return Good();
  if (image.Read(lba, data, blocks) != 0) return Check(Sense::Medium_Error, Sense::Read_Error, false, lba);
  faults.On_Read(lba, blocks, data, blocks * Block);
  return Good(blocks * Block);
}

ScsiReply VirtualWriter::Read_Sub_Channel(const uint8_t* cdb, uint8_t* data, uint32_t length) {
  if (cdb[3] != 0xF1) return Bad_Field();
  if (disc.barcode.empty()) return Check(Sense::Illegal_Request, Sense::No_Bar_Code);
  uint8_t b[12] = {};
  byte_order::Put_BE16(b + 2, 8);
  b[4] = 0xF1;
  for (int i = 0; i < 6; ++i)
    b[6 + i] = static_cast<uint8_t>((disc.barcode[2 * i] - '0') << 4 | (disc.barcode[2 * i + 1] - '0'));
  return Answer(b, sizeof b, byte_order::Get_BE16(cdb + 7), data, length);
}

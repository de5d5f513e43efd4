#include "device/mmc_commands.h"

#include <algorithm>
#include <cstring>

#include "device/command_steps.h"
#include "device/mmc_disc.h"
#include "device/scsi_cmd.h"
#include "device/writer_commands.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "support/byte_order.h"
#include "support/error_queue.h"
#include "support/stop_request.h"

namespace mmc {

const char* const Not_Writable_Medium_Text = "The disc in the writer is not a CD-R or CD-RW";
const char* const Not_Rewritable_Medium_Text = "Only a CD-RW can be blanked";
const char* const Disc_Closed_Text = "The disc in the writer is closed";
const char* const No_Next_Address_Text = "The writer gives no next writable address";
const char* const Data_Only_Text = "This writer writes data sessions only";

namespace {
namespace Op = scsi::op;
namespace bo = byte_order;

using command_steps::Failed10;
using command_steps::Failed6;

constexpr uint8_t Write_Parameters_Page = 0x05;
constexpr uint8_t Capabilities_Page = 0x2A;
constexpr uint8_t Mode_Header = 8;  // MODE SENSE/SELECT(10)
constexpr uint8_t Write_Type_Tao = 0x01;
constexpr uint8_t Next_Session_Allowed = 0x03;  // multi-session field
constexpr uint8_t No_Next_Session = 0x00;
constexpr uint8_t Track_Mode_Data = 0x04;  // data, recorded uninterrupted
constexpr uint8_t Block_Type_Mode_1 = 0x08;
constexpr uint8_t Close_Track = 0x01;
constexpr uint8_t Close_Session = 0x02;
constexpr uint8_t Immed = 0x01;
constexpr int32_t Close_Wait_Seconds = 300;

bool Mode_Sense_Quiet(const DeviceInfo_C& d, uint8_t page, uint8_t* b, uint16_t length) {
  std::memset(b, 0, length);
  SCSICmd10_C cmd(d, Op::Mode_Sense_10, 0x08 /* no block descriptors */, page, 0, 0, 0, 0, uint8_t(length >> 8),
                  uint8_t(length), 0, b, length);
  cmd.Wait_Quiet();
  return cmd.Status() == scsi::srb::Status_Done;
}

// The page inside a MODE SENSE(10) answer of length bytes, or null.
uint8_t* Page_In(uint8_t* b, uint16_t length, uint8_t page) {
  const uint32_t at = Mode_Header + bo::Get_BE16(b + 6);
  if (at + 2 > length || (b[at] & 0x3F) != page || at + 2 + b[at + 1] > length) return nullptr;
  return b + at;
}

// Page 2Ah: whether the drive protects against buffer underruns.
bool Has_Underrun_Protection(const DeviceInfo_C& d) {
  uint8_t b[Mode_Header + 64];
  if (!Mode_Sense_Quiet(d, Capabilities_Page, b, sizeof b)) return false;
  const uint8_t* p = Page_In(b, sizeof b, Capabilities_Page);
  return p && p[1] >= 3 && (p[4] & 0x80);
}

// Page 05h for one TAO data track of Mode 1 blocks; multi_session says what may follow the session.
// protected_out, when given, learns whether underrun protection was asked for.
int16_t Set_Write_Parameters(const DeviceInfo_C& d, uint8_t multi_session, bool* protected_out = nullptr) {
  uint8_t b[Mode_Header + 64];
  {
    std::memset(b, 0, sizeof b);
    SCSICmd10_C cmd(d, Op::Mode_Sense_10, 0x08, Write_Parameters_Page, 0, 0, 0, 0, 0, sizeof b, 0, b, sizeof b);
    cmd.Wait();
    if (cmd.Failed) {
      User_Message(ErrQ, "Unable to get mode data");
      return -1;
    }
  }
  uint8_t* p = Page_In(b, sizeof b, Write_Parameters_Page);
  if (!p || p[1] < 14) {
    User_Message(ErrQ, "Unable to get mode data");
    return -1;
  }
  const bool protect = Has_Underrun_Protection(d);
  if (protected_out) *protected_out = protect;
  p[0] &= 0x3F;  // the parameters-savable bit is not sent back
  p[2] = uint8_t((protect ? 0x40 : 0) | Write_Type_Tao);
  p[3] = uint8_t(multi_session << 6 | Track_Mode_Data);
  p[4] = Block_Type_Mode_1;
  p[8] = 0x00;  // CD-ROM session
  bo::Put_BE32(p + 10, 0);  // no packets
  const uint16_t page_bytes = uint16_t(p[1] + 2);
  uint8_t list[Mode_Header + 64] = {};
  std::memcpy(list + Mode_Header, p, page_bytes);
  const uint16_t n = uint16_t(Mode_Header + page_bytes);
  if (Failed10(d, {Op::Mode_Select_10, 0x10 /* page format */, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n), 0}, list, n)) {
    User_Message(ErrQ, "Unable to set the mode");
    return -1;
  }
  return 0;
}

// The fastest the drive reads and writes; a drive that ignores the request still writes.
void Set_Fastest_Speed(const DeviceInfo_C& d) {
  const uint8_t cdb[12] = {Op::Set_Cd_Speed, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  SCSICmd12_C cmd(d, cdb, nullptr, 0);
  cmd.Wait_Quiet();
}

// CLOSE TRACK/SESSION with Immed, then the wait until the drive has finished: -1 when the command
// failed or the wait was stopped; a wait that ran out of time leaves its message only.
int16_t Close(const DeviceInfo_C& d, uint8_t function, uint16_t track) {
  if (Failed10(d, {Op::Close_Track_Session, Immed, function, 0, uint8_t(track >> 8), uint8_t(track), 0, 0, 0, 0}))
    return -1;
  if (Wait_Ready(d, Close_Wait_Seconds) == -1 && Stop_Requested()) return -1;
  return 0;
}

// The track the next data goes to, or the open one.
int16_t Read_Invisible_Track(const DeviceInfo_C& d, TrackInformation& t) {
  return Read_Track_Information(d, TrackBy::Number, Invisible_Track, t);
}

int16_t Disc_Open_For_Writing(const DeviceInfo_C& d, DiscInformation& disc) {
  if (Read_Disc_Information(d, disc) == -1) return -1;
  if (disc.Finalized()) {
    User_Message(ErrQ, Disc_Closed_Text);
    return -1;
  }
  return 0;
}

// A track shorter than the shortest a reader finds is filled up to it, from where it stands. One
// block a WRITE: the large low memory block belongs to the ring or the write engine meanwhile.
int16_t Pad_Short_Track(const DeviceInfo_C& d) {
  TrackInformation t;
  if (Read_Invisible_Track(d, t) == -1) return -1;
  if (!t.Incomplete() || !t.nwa_valid || t.Recorded() >= Min_Track_Blocks) return 0;
  uint8_t zeros[Sector_Size];
  for (uint32_t address = t.next_writable; address < t.start + Min_Track_Blocks; ++address) {
    std::memset(zeros, 0, sizeof zeros);
    if (Write_Blocks(d, zeros, int32_t(address), 1) == -1) return -1;
  }
  return 0;
}
// The disc information, and the table of contents of its complete sessions where it has any. The
// two must tell of one disc: as many complete sessions, and the track numbers going on from the
// table's last track to the open or next session's first. A disc that tells two stories is not
// taken, as burning programs do not take one whose TOC they cannot read.
int16_t Read_Sessions(const DeviceInfo_C& d, DiscInformation& disc, FullToc& toc) {
  toc = FullToc{};
  if (Read_Disc_Information(d, disc) == -1) return -1;
  const uint16_t recorded = disc.Recorded_Sessions();
  const uint16_t complete = disc.Last_Session_Open() ? uint16_t(recorded - 1) : recorded;
  if (complete == 0) return 0;
  if (Read_Full_Toc(d, toc) == -1) return -1;
  const TocSession& last = toc.sessions.back();
  bool agrees = toc.sessions.size() == complete;
  if (agrees && disc.Finalized()) agrees = last.last_track == disc.last_track_last_session;
  else if (agrees) agrees = disc.first_track_last_session == last.last_track + 1;
  if (agrees && !disc.Finalized() && !disc.Last_Session_Open()) agrees = last.next_allowed;
  if (!agrees) {
    toc = FullToc{};
    User_Message(ErrQ, Toc_Mismatch_Text);
    return -1;
  }
  return 0;
}
}  // namespace

int16_t Check_Medium(const DeviceInfo_C& device, bool rewritable) {
  Profiles profiles;
  const bool read = Read_Profiles(device, profiles) == 0;
  if (rewritable) {
    if (read && profiles.current == Profile_Cd_Rw) return 0;
    User_Message(ErrQ, Not_Rewritable_Medium_Text);
    return -1;
  }
  if (read && (profiles.current == Profile_Cd_R || profiles.current == Profile_Cd_Rw)) return 0;
  User_Message(ErrQ, Not_Writable_Medium_Text);
  return -1;
}

uint8_t Readiness(const DeviceInfo_C& device) {
  SCSICmd6_C cmd(device, Op::Test_Unit_Ready, 0, 0, 0, 0, 0, nullptr, 0);
  cmd.Wait_Quiet();
  const uint8_t status = cmd.Status();
  const uint8_t* sense = cmd.Srb + SCSICmd6_C::Sense_Offset;
  constexpr uint8_t Not_Ready_Key = 0x02, Medium_Not_Present = 0x3A;
  if (status == scsi::srb::Status_Error && (sense[2] & 0x0F) == Not_Ready_Key && sense[12] == Medium_Not_Present)
    return scsi::srb::Status_Done;
  return status;
}

int16_t Open_Tray(const DeviceInfo_C& device) {
  return Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 0x02 /* eject */, 0}) ? -1 : 0;
}

int16_t Close_Tray(const DeviceInfo_C& device) {
  return Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 0x03 /* load */, 0}) ? -1 : 0;
}

int16_t Track_Info(const DeviceInfo_C& device, int16_t track, int32_t& start, int32_t& length,
                   int32_t& unwritten) {
  TrackInformation t;
  if (Read_Track_Information(device, TrackBy::Number, uint32_t(track), t) == -1) return -1;
  start = int32_t(t.start);
  length = int32_t(t.Length());
  unwritten = int32_t(t.Unwritten());
  return 0;
}

int16_t Session_Count(const DeviceInfo_C& device) {
  DiscInformation disc;
  FullToc toc;
  if (Read_Sessions(device, disc, toc) == -1) return -1;
  return int16_t(disc.Recorded_Sessions());
}

int16_t Session_Info(const DeviceInfo_C& device, int16_t session, int16_t& first_track,
                     int32_t& first_track_start, int16_t& tracks, int32_t& total_length) {
  DiscInformation disc;
  FullToc toc;
  if (Read_Sessions(device, disc, toc) == -1) return -1;
  if (const TocSession* s = toc.Session(uint16_t(session))) {
    first_track = int16_t(s->first_track);
    first_track_start = int32_t(s->first_track_start);
    tracks = int16_t(s->last_track - s->first_track + 1);
    total_length = int32_t(s->lead_out - s->first_track_start);
    return 0;
  }
  // The open session, not in the table of contents yet: its tracks as the drive has them so far.
  TrackInformation t;
  if (Read_Track_Information(device, TrackBy::Session, uint32_t(session), t) == -1) return -1;
  first_track = int16_t(t.number);
  first_track_start = int32_t(t.start);
  tracks = 0;
  total_length = 0;
  for (uint16_t n = t.number; n <= std::min<uint16_t>(disc.last_track_last_session, 99); ++n) {
    if (n != t.number && Read_Track_Information(device, TrackBy::Number, n, t) == -1) return -1;
    if (t.session != uint16_t(session) || t.blank) break;
    ++tracks;
    total_length += int32_t(t.Length());
  }
  return 0;
}

int32_t Space_Left(const DeviceInfo_C& device) {
  DiscInformation disc;
  if (Disc_Open_For_Writing(device, disc) == -1) return -1;
  // Also for an open track that was cut off: what lies behind its last block is still free.
  TrackInformation t;
  if (Read_Invisible_Track(device, t) == -1) return -1;
  return int32_t(t.free_blocks);
}

int32_t First_Writable_Address(const DeviceInfo_C& device) {
  DiscInformation disc;
  if (Disc_Open_For_Writing(device, disc) == -1) return -1;
  TrackInformation t;
  if (Read_Invisible_Track(device, t) == -1) return -1;
  if (!t.nwa_valid) {
    User_Message(ErrQ, No_Next_Address_Text);
    return -1;
  }
  return int32_t(t.next_writable);
}

int16_t Last_Session_Complete(const DeviceInfo_C& device) {
  DiscInformation disc;
  if (Read_Disc_Information(device, disc) == -1) return -1;
  return disc.Last_Session_Open() ? 0 : 1;
}

int16_t Start_Write(const DeviceInfo_C& device, uint8_t audio) {
  (void)device;
  // In TAO the first WRITE at the next writable address opens the track.
  if (!audio) return 0;
  User_Message(ErrQ, Data_Only_Text);
  User_Message(ErrQ, "Failure starting the write operation");
  return -1;
}

int16_t Flush_Cache(const DeviceInfo_C& device) {
  const int16_t padded = Pad_Short_Track(device);
  if (Failed10(device, {Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0}) || padded == -1) {
    User_Message(ErrQ, "Failure flushing the cd writer cache");
    return -1;
  }
  return 0;
}

int16_t Fixate(const DeviceInfo_C& device, uint8_t last_session) {
  // The page says what the session's closing leaves: room for another session or a finalized disc.
  // A drive that lost power forgot it, so it is set again before every closing.
  DiscInformation disc;
  bool failed = Set_Write_Parameters(device, last_session ? No_Next_Session : Next_Session_Allowed) == -1 ||
                Read_Disc_Information(device, disc) == -1;
  if (!failed && disc.Last_Session_Open()) {
    failed = Close(device, Close_Track, disc.last_track_last_session) == -1 ||
             Close(device, Close_Session, 0) == -1;
  } else if (!failed && last_session && !disc.Blank() && !disc.Finalized()) {
    failed = Close(device, Close_Session, 0) == -1;  // an appendable disc finalized as it stands
  }
  if (failed) {
    User_Message(ErrQ, "Failure in fixation");
    return -1;
  }
  return 0;
}

const char* Read_Bar_Code(const DeviceInfo_C& device) {
  static char bar_code[18];
  std::memset(bar_code, 0, sizeof bar_code);
  DiscInformation disc;
  if (Read_Disc_Information(device, disc, true) == 0 && disc.bar_code_valid) {
    // Twelve digits, two to a byte, in the field's last six bytes.
    char* out = bar_code;
    for (int i = 2; i < 8; ++i) {
      *out++ = char('0' + (disc.bar_code[i] >> 4));
      *out++ = char('0' + (disc.bar_code[i] & 0x0F));
    }
  }
  return bar_code;
}

int16_t Prepare_Writer(const DeviceInfo_C& device, int32_t& first_writable, uint8_t audio, bool* underrun_protected) {
  if (audio) {
    User_Message(ErrQ, Data_Only_Text);
    return -1;
  }
  if (Failed6(device, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0})) {
    User_Message(ErrQ, "Error, device not ready");
    return -1;
  }
  // Nothing that writes goes to a pressed disc or a DVD.
  if (Check_Medium(device, false) == -1) return -1;
  DiscInformation disc;
  if (Disc_Open_For_Writing(device, disc) == -1) return -1;
  if (Set_Write_Parameters(device, Next_Session_Allowed, underrun_protected) == -1) return -1;
  Set_Fastest_Speed(device);
  if (Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 1, 0})) {
    User_Message(ErrQ, "Unable to spin up the unit");
    return -1;
  }
  TrackInformation t;
  if (Read_Invisible_Track(device, t) == -1 || !t.nwa_valid) {
    User_Message(ErrQ, "Failure getting the first writable address");
    return -1;
  }
  first_writable = int32_t(t.next_writable);
  return 0;
}

}  // namespace mmc

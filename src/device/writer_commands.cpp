/*
 * Carries out the named device operations by building SCSI command blocks and running them one at
 * a time. Where the two kinds of drive differ, an operation asks Speaks_Mmc first and hands over
 * to its mmc namesake; the code after that test speaks the older vendor command set. Commands go
 * out either through Failed6 and Failed10, whose true result means failure, or through Quiet6 and
 * Quiet10, where a refusal is expected or harmless and must leave no message. To write a session,
 * call Prepare_Writer, then write blocks from the address it gives, then call Finish_CD.
 * Wait_Ready is the shared polling loop between slow steps, and it also notices the user's stop
 * request.
 */
#include "device/writer_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "device/aspi_transport.h"
#include "device/command_steps.h"
#include "device/device_wait.h"
#include "device/mmc_commands.h"
#include "device/scsi_cmd.h"
#include "device/writer_dialect.h"
#include "scsi/opcodes.h"
#include "support/error_queue.h"
#include "support/message_pump.h"
#include "support/stop_request.h"

namespace {
namespace Op = scsi::op;

using Cdb6 = uint8_t[6];
using Cdb10 = uint8_t[10];

// 4 header bytes plus one block descriptor of 8.
constexpr uint8_t Mode_Parameter_Length = 12;
// Header (no mode data, block descriptor of 8 bytes), then the descriptor: every block 2048 bytes.
constexpr uint8_t Mode_Parameters[Mode_Parameter_Length] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

// The vendor answer as read here: byte 1 a track number (0 on a blank disc), bytes 2-5 the start,
// 6-9 the length, 12-15 the unwritten blocks, all big-endian.
constexpr uint8_t Track_Info_Length = 19;
// A 4-byte header and one 8-byte track descriptor, whose track number lands in byte 6.
constexpr uint8_t Session_Toc_Length = 12;
// The address sits in bytes 1-4, after one leading byte.
constexpr uint8_t Next_Address_Length = 6;
// The digits are packed two to a byte in bytes 6-11.
constexpr uint8_t Bar_Code_Length = 12;
// The track number by which READ TOC names the lead-out, the end of the recorded or recordable
// area.
constexpr uint8_t Lead_Out_Track = 0xAA;

// Start_Write and the address query in Prepare_Writer both take the mode from here, so the track
// is opened and asked about in the same mode.
uint8_t Track_Mode(uint8_t audio) { return audio ? 0x05 : 0x01; }

using command_steps::Failed10;
using command_steps::Failed6;

// One command with Wait_Quiet: its SRB status (1 is success); nothing is queued.
uint8_t Quiet6(const DeviceInfo_C& d, const Cdb6& c) {
  // The command object lives only until the return, so its resources are free again before the
  // caller sends the next command.
  SCSICmd6_C cmd(d, c[0], c[1], c[2], c[3], c[4], c[5], nullptr, 0);
  cmd.Wait_Quiet();
  return cmd.Status();
}

// With a buffer given, it must stay valid for the call and hold length bytes; without one the
// command moves no data.
uint8_t Quiet10(const DeviceInfo_C& d, const Cdb10& c, void* data = nullptr, uint16_t length = 0) {
  SCSICmd10_C cmd(d, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], data, length);
  cmd.Wait_Quiet();
  return cmd.Status();
}

bool Mode_Select_Failed(const DeviceInfo_C& d) {
  // The transfer takes a writable buffer, so the constant block is copied first.
  uint8_t parameters[Mode_Parameter_Length];
  std::memcpy(parameters, Mode_Parameters, sizeof parameters);
  return Failed6(d, {Op::Mode_Select_6, 0, 0, 0, Mode_Parameter_Length, 0}, parameters, sizeof parameters);
}

// Clears info first, so bytes the device does not send read as zero. The array reference makes the
// compiler reject a buffer of another size.
bool Track_Info_Failed(const DeviceInfo_C& d, uint8_t track, uint8_t (&info)[Track_Info_Length]) {
  std::memset(info, 0, sizeof info);
  return Failed10(d, {Op::Track_Information, 0, 0, 0, 0, track, 0, 0, Track_Info_Length, 0}, info, sizeof info);
}

// Leaves address untouched on failure. Answer bytes 1-4 of 00 00 01 2C give 300.
bool Next_Address_Failed(const DeviceInfo_C& d, uint8_t mode, int32_t& address) {
  uint8_t answer[Next_Address_Length] = {};
  if (Failed10(d, {Op::Next_Writable_Address, 0, 0, mode, 0, 0, 0, 0, Next_Address_Length, 0}, answer, sizeof answer))
    return true;
  address = int32_t(Get_BE32(answer + 1));
  return false;
}

// READ(10) or WRITE(10) in transfers that fit the largest low memory block.
int16_t Transfer_Blocks(const DeviceInfo_C& d, uint8_t opcode, void* buffer, int32_t start, int32_t count) {
  // Splits the request into transfers of at most 30 blocks: 70 blocks go out as 30, 30 and 10. 30
  // * 2048 is 61440, which still fits the 16-bit length, and the count fits byte 8 of the command
  // alone. The loop tests at its end, so a count of 0 still sends one command with no blocks. A
  // failure stops at once, with the earlier transfers already done.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  do {
    const int32_t n = std::clamp(count, int32_t(0), Max_Transfer_Blocks);
    uint8_t a[4];
    Put_BE32(uint32_t(start), a);
    if (Failed10(d, {opcode, 0, a[0], a[1], a[2], a[3], 0, 0, uint8_t(n), 0}, bytes, uint16_t(n * Sector_Size)))
      return -1;
    bytes += size_t(n) * Sector_Size;
    start += n;
    count -= n;
  } while (count > 0);
  return 0;
}
}  // namespace

// Asks quietly, since "not ready" is an ordinary answer here. A command still pending or a busy
// device counts as 0 too.
int16_t Test_Unit_Ready(const DeviceInfo_C& device) {
  return Quiet6(device, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0}) == scsi::srb::Status_Done ? 1 : 0;
}

int16_t Rezero_Unit(const DeviceInfo_C& device) {
  // MMC dropped REZERO UNIT: a drive of today may refuse it, which is no failure of the drive.
  if (Speaks_Mmc(device)) {
    // Sent anyway for the drives that accept it; the outcome is dropped.
    Quiet6(device, {Op::Rezero_Unit, 0, 0, 0, 0, 0});
    return 0;
  }
  return Failed6(device, {Op::Rezero_Unit, 0, 0, 0, 0, 0}) ? -1 : 0;
}
// Byte 4 of START STOP UNIT holds the start bit: 1 spins the disc up, 0 in Stop_Unit lets it stop.
int16_t Start_Unit(const DeviceInfo_C& device) { return Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 1, 0}) ? -1 : 0; }
int16_t Stop_Unit(const DeviceInfo_C& device) {
  return Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 0, 0}) ? -1 : 0;
}

void Stop_And_Rezero(const DeviceInfo_C& device) {
  Quiet6(device, {Op::Start_Stop_Unit, 0, 0, 0, 0, 0});
  Quiet6(device, {Op::Rezero_Unit, 0, 0, 0, 0, 0});
}

// On the vendor TRAY command byte 8 selects the direction: 0x01 opens, 0x00 closes.
int16_t Open_Tray(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Open_Tray(device);
  return Failed10(device, {Op::Tray, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}) ? -1 : 0;
}

int16_t Close_Tray(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Close_Tray(device);
  // The first close may find the drive unsettled; only the second one counts.
  Quiet10(device, {Op::Tray, 0, 0, 0, 0, 0, 0, 0, 0x00, 0});
  return Failed10(device, {Op::Tray, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}) ? -1 : 0;
}

// Tries the lock quietly and returns if it works. Otherwise it opens and closes the tray, waiting
// up to 20 seconds after each move, settles the drive and tries once more. The results of the tray
// moves are not looked at; the waits decide whether to go on.
int16_t Prevent_Removal(const DeviceInfo_C& device) {
  if (Quiet6(device, {Op::Prevent_Allow_Medium_Removal, 0, 0, 0, 1, 0}) == scsi::srb::Status_Done) return 0;
  Open_Tray(device);
  if (Wait_Ready(device, 20) == -1) return -1;
  Close_Tray(device);
  if (Wait_Ready(device, 20) == -1) return -1;
  Stop_And_Rezero(device);
  return Quiet6(device, {Op::Prevent_Allow_Medium_Removal, 0, 0, 0, 1, 0}) == scsi::srb::Status_Done ? 0 : -1;
}

// Unlocks first. If that is refused, the spindle keeps turning and the result is -1.
int16_t Allow_Removal(const DeviceInfo_C& device) {
  if (Failed6(device, {Op::Prevent_Allow_Medium_Removal, 0, 0, 0, 0, 0})) return -1;
  return Stop_Unit(device) == -1 ? -1 : 0;
}

int64_t Time_Of_Day_Seconds() { return int64_t(std::time(nullptr)); }

// Polls at least once, even with a limit of 0, and goes on while the elapsed whole seconds are not
// above the limit: with 20, a poll may still start when 20 seconds have been counted. MMC drives
// are asked through mmc::Readiness, the others with a quiet REQUEST SENSE. Pass a clock that moves
// forward, or neither the limit nor the pause between polls can end.
int16_t Wait_Ready(const DeviceInfo_C& device, int32_t limit_seconds, const SecondsClock& clock) {
  const int64_t begin = clock();
  // The user's stop ends the wait at once, with its own message.
  auto stopped = [] {
    if (!Stop_Requested()) return false;
    User_Message(ErrQ, Wait_Stopped_Text);
    return true;
  };
  do {
    const uint8_t status =
        Speaks_Mmc(device) ? mmc::Readiness(device) : Quiet6(device, {Op::Request_Sense, 0, 0, 0, 0, 0});
    // Tested before the stop request, so a device that is ready counts as ready even if the user
    // has just asked to stop.
    if (status == scsi::srb::Status_Done) return 0;
    if (stopped()) return -1;
    // A device given up for not answering will not become ready by being asked again.
    if (Device_Not_Answering(device)) break;
    if (status == scsi::srb::Status_Pending || status == 0x08 || status == scsi::srb::Status_Busy) {
      // The command is still under way or the device is busy: serve some messages and ask again
      // without a pause.
      for (int i = 0; i < 10; ++i) Service_Messages();
    } else {
      // The device refused: give it two seconds before asking again, keeping the window alive.
      const int64_t backoff = clock();
      // The clock counts whole seconds, so the real pause lies between one and two. The 1 ms sleep
      // keeps the loop from taking a whole processor while messages and the stop request are still
      // seen promptly.
      do {
        Service_Messages();
        if (stopped()) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } while (clock() - backoff < 2);
    }
  } while (clock() - begin <= limit_seconds);
  // Reached when the time is up and also from the break above, so a device given up on gives the
  // same message.
  User_Message(ErrQ, "Time out waiting for device");
  return -1;
}

// On the vendor path the three results are set only on success.
int16_t Track_Info(const DeviceInfo_C& device, int16_t track, int32_t& start, int32_t& length,
                   int32_t& unwritten) {
  if (Speaks_Mmc(device)) return mmc::Track_Info(device, track, start, length, unwritten);
  uint8_t info[Track_Info_Length];
  if (Track_Info_Failed(device, uint8_t(track), info)) return -1;
  start = int32_t(Get_BE32(info + 2));
  length = int32_t(Get_BE32(info + 6));
  unwritten = int32_t(Get_BE32(info + 12));
  return 0;
}

// Track 1 is asked about first because a blank disc is recognised by a zero in byte 1 and returns
// 0 without a READ TOC.
int16_t Session_Count(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Session_Count(device);
  uint8_t info[Track_Info_Length];
  if (Track_Info_Failed(device, 1, info)) return -1;
  if (info[1] == 0) return 0;
  uint8_t toc[4] = {};
  if (Failed10(device, {Op::Read_Toc, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40}, toc, sizeof toc)) return -1;
  // Byte 2 is taken as the number of the last session, which is also the count. Session_Info
  // compares the same byte to recognise the last session.
  return toc[2];
}

// Finds the session's first track from the TOC, works out its last track, then asks for each track
// in between to add up the lengths. A failure in that loop returns -1 with first_track and tracks
// already set, so use the results only after 0.
int16_t Session_Info(const DeviceInfo_C& device, int16_t session, int16_t& first_track,
                     int32_t& first_track_start, int16_t& tracks, int32_t& total_length) {
  if (Speaks_Mmc(device)) return mmc::Session_Info(device, session, first_track, first_track_start, tracks, total_length);
  uint8_t toc[Session_Toc_Length] = {};
  const uint8_t s = uint8_t(session);
  if (Failed10(device, {Op::Read_Toc, 0, 0, 0, 0, 0, s, 0, Session_Toc_Length, 0x40}, toc, sizeof toc)) return -1;
  const int16_t first = toc[6];
  int16_t last = 0;
  // Another session follows, so this one ends just before that one's first track: if session 1
  // starts at track 1 and session 2 at track 4, last is 3 and tracks is 3.
  if (toc[2] != s) {
    uint8_t next[Session_Toc_Length] = {};
    const uint8_t s1 = uint8_t(session + 1);
    if (Failed10(device, {Op::Read_Toc, 0, 0, 0, 0, 0, s1, 0, Session_Toc_Length, 0x40}, next, sizeof next)) return -1;
    last = int16_t(next[6] - 1);
  } else {
    // In the last session there is no next one to ask; byte 1 of the track information gives the
    // last track instead.
    uint8_t info[Track_Info_Length];
    if (Track_Info_Failed(device, uint8_t(first), info)) return -1;
    last = info[1];
  }
  first_track = first;
  tracks = int16_t(last - first + 1);
  total_length = 0;
  for (int16_t t = first; t <= last; ++t) {
    int32_t start = 0, length = 0, unwritten = 0;
    if (Track_Info(device, t, start, length, unwritten) == -1) return -1;
    if (t == first) first_track_start = start;
    total_length += length;
  }
  return 0;
}

// On a blank disc this is the unwritten length of track 1. Otherwise it is the distance from the
// next writable address to the lead-out: a lead-out at 330000 and a next address of 120000 leave
// 210000 blocks.
int32_t Space_Left(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Space_Left(device);
  uint8_t info[Track_Info_Length];
  if (Track_Info_Failed(device, 1, info)) return -1;
  if (info[1] == 0) return int32_t(Get_BE32(info + 12));
  uint8_t toc[12] = {};
  if (Failed10(device, {Op::Read_Toc, 0, 0, 0, 0, 0, Lead_Out_Track, 0, 0x0C, 0}, toc, sizeof toc)) return -1;
  // Bytes 8-11 hold the address in the single descriptor that follows the 4-byte header.
  const int32_t lead_out = int32_t(Get_BE32(toc + 8));
  const int32_t next = First_Writable_Address(device);
  if (next == -1) return -1;
  return lead_out - next;
}

// Sets the 2048-byte block size before asking, and asks in data mode. This changes the drive's
// mode settings, so it is more than a query, also when called through Space_Left.
int32_t First_Writable_Address(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::First_Writable_Address(device);
  if (Mode_Select_Failed(device)) return -1;
  int32_t address = 0;
  if (Next_Address_Failed(device, 0x01, address)) return -1;
  return address;
}

// The limit applies to the whole call, not to one transfer: 255 blocks go out as eight transfers
// of 30 and one of 15. Write_Blocks has no such limit.
int16_t Read_Blocks(const DeviceInfo_C& device, void* buffer, int32_t start, int32_t count) {
  if (count > Max_Read_Blocks) {
    Program_Error(ErrQ, "Can only read 255 blocks at a time from device");
    return -1;
  }
  return Transfer_Blocks(device, Op::Read_10, buffer, start, count);
}

int16_t Write_Blocks(const DeviceInfo_C& device, void* buffer, int32_t start, int32_t count) {
  return Transfer_Blocks(device, Op::Write_10, buffer, start, count);
}

int16_t Start_Write(const DeviceInfo_C& device, uint8_t audio) {
  if (Speaks_Mmc(device)) return mmc::Start_Write(device, audio);
  if (Failed10(device, {Op::Start_Write, 0, 0, 0, 0, 0, Track_Mode(audio), 0, 0, 0})) {
    User_Message(ErrQ, "Failure starting the write operation");
    return -1;
  }
  return 0;
}

int16_t Flush_Cache(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Flush_Cache(device);
  // A cache the writer could not empty may hold blocks that never reach the disc.
  if (Failed10(device, {Op::Synchronize_Cache, 0, 0, 0, 0, 0, 0, 0, 0, 0})) {
    User_Message(ErrQ, "Failure flushing the cd writer cache");
    return -1;
  }
  return 0;
}

// Sent quietly with the outcome ignored, since a disc with nothing to recover may refuse it.
int16_t Recover_Disc(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return 0;  // an MMC drive keeps nothing to recover; Fix CD closes what is open
  Quiet10(device, {Op::Recover, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return 0;
}

int16_t Fixate(const DeviceInfo_C& device, uint8_t last_session) {
  if (Speaks_Mmc(device)) return mmc::Fixate(device, last_session);
  // Byte 8 of FIXATE: 0x01 closes the disc for good, 0x09 closes the session and leaves room for
  // another.
  const uint8_t close = last_session ? 0x01 : 0x09;
  if (Failed10(device, {Op::Fixate, 0x01, 0, 0, 0, 0, 0, 0, close, 0})) {
    User_Message(ErrQ, "Failure in fixation");
    return -1;
  }
  // The writer finishes the fixation in the background; a timeout leaves its message only. A wait
  // the user stopped fails: nobody saw the fixation end.
  if (Wait_Ready(device, 300) == -1 && Stop_Requested()) return -1;
  return 0;
}

const char* Read_Bar_Code(const DeviceInfo_C& device) {
  if (Speaks_Mmc(device)) return mmc::Read_Bar_Code(device);
  // 12 digits in 18 cleared bytes, so the text always ends in a zero. On the vendor path a failed
  // read returns the empty text.
  static char bar_code[18];
  std::memset(bar_code, 0, sizeof bar_code);
  uint8_t answer[Bar_Code_Length] = {};
  if (Quiet10(device, {Op::Read_Sub_Channel, 0, 0, 0xF1, 0, 0, 0, 0, Bar_Code_Length, 0}, answer, sizeof answer) ==
      scsi::srb::Status_Done) {
    char* out = bar_code;
    // Each byte holds two decimal digits, high one first: 0x47 becomes '4' and '7'.
    for (int i = 6; i < 12; ++i) {
      *out++ = char('0' + (answer[i] >> 4));
      *out++ = char('0' + (answer[i] & 0x0F));
    }
  }
  return bar_code;
}

// The vendor steps build on each other: reset, check that the device is ready, set the block size,
// read the mode back, spin up, open the track, ask for its address. first_writable is set only
// when the last step succeeds.
int16_t Prepare_Writer(const DeviceInfo_C& device, int32_t& first_writable, uint8_t audio, bool* underrun_protected) {
  // Set before any return, so the vendor path and its failures report no protection.
  if (underrun_protected) *underrun_protected = false;
  if (Speaks_Mmc(device)) return mmc::Prepare_Writer(device, first_writable, audio, underrun_protected);
  // Each step's command is released before the next one, so that a failure's REQUEST SENSE still
  // finds low memory while the write engine holds its own blocks.
  if (Failed6(device, {Op::Rezero_Unit, 0, 0, 0, 0, 0})) {
    User_Message(ErrQ, "Error, not able to reset device");
    return -1;
  }
  if (Failed6(device, {Op::Test_Unit_Ready, 0, 0, 0, 0, 0})) {
    User_Message(ErrQ, "Error, device not ready");
    return -1;
  }
  if (Mode_Select_Failed(device)) {
    User_Message(ErrQ, "Unable to set the mode");
    return -1;
  }
  // The answer overwrites this copy and is not examined; the step only requires that the device
  // can report its mode.
  uint8_t parameters[Mode_Parameter_Length];
  std::memcpy(parameters, Mode_Parameters, sizeof parameters);
  if (Failed6(device, {Op::Mode_Sense_6, 0, 0, 0, Mode_Parameter_Length, 0}, parameters, sizeof parameters)) {
    User_Message(ErrQ, "Unable to get mode data");
    return -1;
  }
  if (Failed6(device, {Op::Start_Stop_Unit, 0, 0, 0, 1, 0})) {
    User_Message(ErrQ, "Unable to spin up the unit");
    return -1;
  }
  Start_Write(device, audio);
  // Asked after the track is opened and in that track's mode, because the caller writes its first
  // block at this address.
  if (Next_Address_Failed(device, Track_Mode(audio), first_writable)) {
    User_Message(ErrQ, "Failure getting the first writable address");
    return -1;
  }
  return 0;
}

int16_t Finish_CD(const DeviceInfo_C& device, uint8_t last_session) {
  // The flush comes first so that blocks still in the cache are written before the session is
  // closed. Both calls are made as separate statements; joined in one || expression, a failed
  // flush would skip the fixation.
  const int16_t flushed = Flush_Cache(device);
  const int16_t fixated = Fixate(device, last_session);
  return (flushed == -1 || fixated == -1) ? -1 : 0;
}

#pragma once
// The built-in virtual CD writer: a SCSI write-once device that answers as a multi-session CD-R
// writer does and keeps its disc in two files, a sparse image (block n at byte n * 2048) and its
// table of contents beside it ("<image>.toc"). A WRITE completes once its blocks are in the drive's
// write cache; every other command finds them in the image, and the written count on record only
// ever counts blocks the image holds.
//
// With the MMC dialect the drive answers as an MMC CD-R/CD-RW writer instead, on the same files
// (mmc_drive.h). The vendor set's answers (big-endian numbers; bytes not named are 0):
//   INQUIRY 36 bytes: type 4, removable, "STARLOOM", "VIRTUAL CD-R", "2.2".
//   READ TOC session form (byte 9 = 0x40, session in byte 6), 12 bytes: 2 last session, 3 the
//     session asked for, 5 ADR/control, 6 its first track, 8-11 that track's start.
//   READ TOC standard form (from the track in byte 6; 0xAA = lead-out only): 4-byte header (length,
//     first track 1, last track), then 8 bytes a track: 1 ADR/control, 2 number, 4-7 start.
//   E5 track information, 19 bytes: 0 the track, 1 last track on the disc, 2-5 start, 6-9 length,
//     10 mode (1 data, 5 audio), 11 1 while open, 12-15 blocks not yet written, 16 its session.
//   E2 next writable address, 6 bytes: 1-4 the address.
//   READ SUB-CHANNEL 0xF1, 12 bytes: 2-3 length 8, 4 0xF1, 6-11 the bar code in packed BCD.
//   MODE SENSE: 00 00 00 08 00 00 00 00 00 00 08 00.
// The drive claims its disc for as long as it exists (see DiscClaim); a drive that could not claim
// it answers no command (the device is not there) and never touches the files.
// An image that holds data without its table of contents is refused (medium error, 0x57) rather
// than taken for a blank disc: the next session would overwrite what is there.
// Failures end with check condition and 18 bytes of fixed sense: byte 0 0xF0 (0xF1 deferred), 2 key,
// 3-6 the block concerned where there is one, 7 additional length 10, 12 code.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scsi/scsi_target.h"
#include "virtual_writer/disc_claim.h"
#include "virtual_writer/disc_image.h"
#include "virtual_writer/disc_layout.h"
#include "virtual_writer/fault_rules.h"
#include "virtual_writer/mmc_state.h"
#include "virtual_writer/write_cache.h"

struct VirtualWriterConfig {
  std::string disc_path;     // the image; the table of contents is disc_path + ".toc"
  uint32_t blocks = 333000;  // capacity (74 minutes)
  std::string barcode;       // 12 digits, or empty for none
  int settle_ms = 1000;      // not ready for this long after a tray close and a fixation
  int speed = 0;             // write speed in multiples of 75 blocks a second; 0 = unthrottled
  std::string faults;        // fault rules in text form (see Parse_Fault_Rules)
  // For tests of whole programs: a file that gets one line per command received, appended as it
  // comes: "#<sequence> op=<hex>", then " block=<first> blocks=<count>" for READ(10) and WRITE(10).
  // Empty for none.
  std::string log_path;
  // The command set (the vendor set unless STARLOOM_VIRTUAL_DIALECT=mmc) and, for MMC, the kind of
  // disc (STARLOOM_VIRTUAL_MEDIUM=cdr or cdrw); the disc files are the same for both.
  WriterDialect dialect = WriterDialect::Vendor;
  MediumKind medium = MediumKind::Cdr;

  // STARLOOM_VIRTUAL_DISC, _BLOCKS, _BARCODE, _SETTLE, _SPEED, _FAULTS, _LOG, _DIALECT and _MEDIUM
  // over the defaults.
  static VirtualWriterConfig From_Environment();
};

class VirtualWriter : public ScsiTarget {
public:
  static constexpr uint8_t Type = 4;  // write-once device
  static constexpr uint32_t Block = DiscImage::Block;
  // The open track's written count reaches the table of contents at least this often, counted in
  // blocks that have reached the image file.
  static constexpr uint32_t Record_Interval = (8u << 20) / Block;
  // The table counts only blocks in the image file: a record made while the cache holds blocks
  // stops where they begin, so the table may lag the host by up to this much more.
  static constexpr uint32_t Cache_Blocks = Record_Interval;

  // Loads the disc from its files; the tray starts closed and the drive ready.
  explicit VirtualWriter(VirtualWriterConfig config);
  ~VirtualWriter() override;
  VirtualWriter(const VirtualWriter&) = delete;
  VirtualWriter& operator=(const VirtualWriter&) = delete;

  // Whether this drive holds its disc; when not, Claim_Error() is the system's reason (EWOULDBLOCK:
  // another drive or program holds it).
  bool Claimed() const { return claim_error == 0; }
  int Claim_Error() const { return claim_error; }

  static constexpr uint8_t Mmc_Type = 5;  // CD/DVD device, as MMC writers answer
  uint8_t Device_Type() override { return config.dialect == WriterDialect::Mmc ? Mmc_Type : Type; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) override;

  // ---- Test API; callable from any thread. ----

  struct LoggedCommand {
    uint64_t sequence = 0;
    std::array<uint8_t, 16> cdb{};
    uint8_t cdb_length = 0;
    ScsiOutcome outcome = ScsiOutcome::Good;
    uint8_t key = 0;  // sense key and code when the outcome is Check_Condition
    uint8_t code = 0;
    uint8_t Opcode() const { return cdb[0]; }
    std::vector<uint8_t> Bytes() const { return {cdb.begin(), cdb.begin() + cdb_length}; }
  };
  // Every command block as received (busy answers included), oldest first; the oldest entries
  // go once the limit is reached.
  std::vector<LoggedCommand> Command_Log() const;
  void Clear_Log();
  void Set_Log_Limit(size_t entries);

  void Add_Fault(const FaultRule& rule);
  void Clear_Faults();

  // Milliseconds on any monotonic scale; settle times are measured with it. Set it before the first
  // tray close or fixation.
  using Clock = std::function<int64_t()>;
  void Set_Clock(Clock clock);
  // Changes the settle time; a settle running now ends by the new length.
  void Set_Settle_Ms(int ms);

  struct Status {
    DiscLayout disc;                     // as recorded, the open track's count included
    std::optional<TrackRecord> pending;  // a track opened but not yet written to
    bool tray_open = false;
    bool locked = false;
    bool ready = false;
    bool readable = true;  // false when the table of contents could not be read
    bool toc_missing = false;  // unreadable because the image holds data and the table is not there
    uint32_t unrecorded = 0;  // blocks written since the table of contents was last replaced
  };
  Status Inspect() const;
  const std::string& Toc_Path() const { return toc_path; }
  const VirtualWriterConfig& Config() const { return config; }

private:
  friend class MmcDrive;  // the MMC personality (mmc_*.cpp) works on the same disc and state

  struct Pending {
    TrackRecord track;
    bool new_session = false;
  };

  ScsiReply Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length);
  ScsiReply Mmc_Dispatch(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length);
  ScsiReply Test_Unit_Ready();
  ScsiReply Request_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Inquiry(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Mode_Select(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  ScsiReply Mode_Sense(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Tray(const uint8_t* cdb);
  ScsiReply Read_Toc(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Track_Information(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Next_Writable(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Start_Write(const uint8_t* cdb);
  ScsiReply Write(const uint8_t* cdb, const uint8_t* data, uint32_t length);
  ScsiReply Synchronize_Cache();
  ScsiReply Fixate(const uint8_t* cdb);
  ScsiReply Read(const uint8_t* cdb, uint8_t* data, uint32_t length);
  ScsiReply Read_Sub_Channel(const uint8_t* cdb, uint8_t* data, uint32_t length);

  void Log_Line(const LoggedCommand& c);
  int64_t Now() const { return clock(); }
  bool Ready() const { return !tray_open && (!settling || Now() - settle_from >= settle_ms); }
  void Start_Settle();
  ScsiReply Not_Ready() const;
  void Load();
  void Unload();
  void Power_Cycle();
  // Replace the table of contents, with `next` (which then becomes the layout) or with the layout as
  // it is; 0, or -1 when the file could not be written and nothing changed.
  int Commit(DiscLayout next, bool durable);
  int Record_Current(bool durable);
  // Records the open track as far as the image file holds it (up to landed_end); 0 / -1.
  int Record_Landed(uint32_t landed_end);
  // Brings what the write cache holds into the image file. Blocks that could not be written leave
  // the open track, and the loss waits for the next disc command, as a deferred error.
  void Land_Cache();
  ScsiReply Report_Loss();
  TrackRecord* Open_Track();
  uint32_t Lead_Out() const;

  mutable std::mutex mutex;
  VirtualWriterConfig config;
  DiscClaim claim;  // before the image: released only once the image file is closed
  int claim_error = 0;
  std::string toc_path;
  Clock clock;
  int settle_ms;
  bool settling = false;  // since settle_from, after a tray close or a fixation
  int64_t settle_from = 0;
  bool tray_open = false;
  bool locked = false;
  bool readable = true;
  bool toc_missing = false;
  DiscLayout disc;
  std::optional<Pending> pending;
  uint32_t unrecorded = 0;
  bool dirty = false;  // the table of contents on disk is behind `disc`
  DiscImage image;
  WriteCache cache{image, Cache_Blocks};  // after the image: it writes there until it is gone
  std::optional<uint32_t> lost_from;      // first block a failed landing lost, not yet reported
  FaultSet faults;
  std::deque<LoggedCommand> log;
  size_t log_limit = 10000;
  std::FILE* log_file = nullptr;  // config.log_path, while the drive holds its disc
  uint64_t next_sequence = 1;
  std::chrono::steady_clock::time_point pace{};  // when the throttled writes may go on
  MmcState mmc;
};

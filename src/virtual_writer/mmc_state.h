#pragma once
// What the virtual writer's MMC personality keeps besides the disc: the write parameters page (05h)
// as the host set it, the chosen speeds, and whether the open track is still live. All of it is the
// drive's memory: a power cut brings back the defaults.
#include <cstdint>

// The command set the drive answers with: the vendor set of the older writers, or MMC as every
// writer of today speaks it.
enum class WriterDialect : uint8_t { Vendor, Mmc };
// The blank disc in an MMC drive: write-once, or rewritable (erased with BLANK).
enum class MediumKind : uint8_t { Cdr, Cdrw };

// Mode page 05h, the fields this drive acts on; the defaults are what it starts with.
struct WriteParameters {
  static constexpr uint8_t Page = 0x05;
  static constexpr uint8_t Page_Length = 0x32;  // bytes after the first two
  static constexpr uint8_t Tao = 0x01;          // write type
  static constexpr uint8_t Mode_1 = 0x08;       // data block types of 2048 bytes of user data:
  static constexpr uint8_t Mode_2_Form_1 = 0x0A; // Mode 1, or CD-ROM XA Mode 2 Form 1
  static constexpr uint8_t Cd_Rom = 0x00;        // session formats: CD-DA or CD-ROM,
  static constexpr uint8_t Cd_Rom_Xa = 0x20;     // CD-ROM XA
  static constexpr uint8_t Next_Session_Allowed = 0x03;  // multi-session field

  uint8_t write_type = Tao;
  bool test_write = false;
  bool underrun_protection = false;  // BUFE
  uint8_t multi_session = 0;         // 00b: closing the session closes the disc
  uint8_t track_mode = 4;            // data, recorded uninterrupted
  uint8_t data_block_type = Mode_1;
  uint8_t session_format = Cd_Rom;
  uint8_t host_application_code = 0;
  uint32_t packet_size = 0;
  uint16_t audio_pause = 150;

  // The whole page, Page_Length + 2 bytes.
  void Encode(uint8_t* page) const;
  // The bits a MODE SELECT may change, as MODE SENSE's changeable values give them.
  static void Encode_Changeable(uint8_t* page);
  // Takes a page from a MODE SELECT parameter list. False when a field asks for what this drive
  // cannot do (another write type, a test write, a block type of other than 2048 bytes of user
  // data, another track mode or session format): then nothing changes.
  bool Decode(const uint8_t* page, uint32_t size);
};

struct MmcState {
  WriteParameters write;
  uint16_t write_speed = 0xFFFF;  // kB/s as SET CD SPEED asked; 0xFFFF: the fastest
  uint16_t read_speed = 0xFFFF;
  // The open track was opened since the disc was loaded and takes writes at its next block. An open
  // track the drive finds at loading was cut off (power, tray): it is damaged and takes no writes
  // until it is closed.
  bool track_live = false;
  // The settle running is an Immed CLOSE or BLANK finishing, not a disc spinning up.
  bool operation = false;

  void Disc_Loaded() {
    track_live = false;
    operation = false;
  }
  void Power_On() { *this = MmcState{}; }
};

// Block address as minutes, seconds and frames (the 150-block offset of the program area
// included), into p[0..2]. Addresses before the program area (the lead-in) wrap as on the disc.
void Put_Msf(uint8_t* p, int64_t lba);

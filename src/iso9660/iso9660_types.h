#pragma once
// ISO 9660 structures as the builder keeps them in memory and as they lie on the disc: directory
// records, path table records, the primary volume descriptor and the set terminator.
//
// Header-only for the descriptor parse and serialize, the record parse and serialize and the dates.
// The record and path table builders and the directory walk are the iso9660 library's; the walk's
// reader of a real CD is the device layer's (dir_record_device.cpp).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "support/byte_order.h"

class DeviceInfo_C;

namespace iso9660 {

inline constexpr uint32_t Block_Size = 2048;

// Whole blocks that hold bytes; never overflows, whatever the count.
inline constexpr uint32_t Blocks_For(uint32_t bytes) { return bytes / Block_Size + (bytes % Block_Size != 0); }

// Both-endian fields hold the little-endian copy first, then the big-endian copy.
inline void Put_Both16(uint8_t* p, uint16_t v) { byte_order::Put_LE16(p, v); byte_order::Put_BE16(p + 2, v); }
inline void Put_Both32(uint8_t* p, uint32_t v) { byte_order::Put_LE32(p, v); byte_order::Put_BE32(p + 4, v); }

// On-disc layouts: byte arrays only, so the compiler adds no padding and offsetof gives the
// offsets ECMA-119 fixes.
struct DirRecDisc {
  uint8_t len_dr;
  uint8_t ext_attr_len;
  uint8_t extent[8];      // both-endian 32
  uint8_t data_len[8];    // both-endian 32
  uint8_t date[7];
  uint8_t flags;
  uint8_t unit_size;
  uint8_t gap_size;
  uint8_t vol_seq[4];     // both-endian 16
  uint8_t len_fi;
  // file identifier (len_fi bytes), a zero pad byte when len_fi is even, then any system use
};
static_assert(sizeof(DirRecDisc) == 33);
static_assert(offsetof(DirRecDisc, extent) == 2 && offsetof(DirRecDisc, data_len) == 10);
static_assert(offsetof(DirRecDisc, date) == 18 && offsetof(DirRecDisc, flags) == 25);
static_assert(offsetof(DirRecDisc, vol_seq) == 28 && offsetof(DirRecDisc, len_fi) == 32);

struct PathRecDisc {
  uint8_t len_di;
  uint8_t ext_attr_len;
  uint8_t extent[4];   // little-endian in type L, big-endian in type M
  uint8_t parent[2];
  // directory identifier (len_di bytes), a zero pad byte when len_di is odd
};
static_assert(sizeof(PathRecDisc) == 8 && offsetof(PathRecDisc, parent) == 6);

struct PriVolDescDisc {
  uint8_t type;
  uint8_t std_id[5];
  uint8_t version;
  uint8_t unused1;
  uint8_t system_id[32];
  uint8_t volume_id[32];
  uint8_t unused2[8];
  uint8_t volume_space[8];   // both-endian 32
  uint8_t unused3[32];
  uint8_t vol_set_size[4];   // both-endian 16
  uint8_t vol_seq[4];        // both-endian 16
  uint8_t block_size[4];     // both-endian 16
  uint8_t path_size[8];      // both-endian 32
  uint8_t path_l[4];         // little-endian
  uint8_t opt_path_l[4];     // little-endian
  uint8_t path_m[4];         // big-endian
  uint8_t opt_path_m[4];     // big-endian
  uint8_t root[34];
  uint8_t vol_set_id[128];
  uint8_t publisher_id[128];
  uint8_t preparer_id[128];
  uint8_t application_id[128];
  uint8_t copyright_id[37];
  uint8_t abstract_id[37];
  uint8_t biblio_id[37];
  uint8_t created[17];
  uint8_t modified[17];
  uint8_t expires[17];
  uint8_t effective[17];
  uint8_t file_struct_version;
  uint8_t reserved1;
  uint8_t app_use1[171];
  uint8_t app_byte;          // inside the application use field
  uint8_t bar_code[17];      // inside the application use field
  uint8_t app_use2[323];
  uint8_t reserved2[653];
};
static_assert(sizeof(PriVolDescDisc) == Block_Size);
static_assert(offsetof(PriVolDescDisc, system_id) == 8 && offsetof(PriVolDescDisc, volume_id) == 40);
static_assert(offsetof(PriVolDescDisc, volume_space) == 80);
static_assert(offsetof(PriVolDescDisc, vol_set_size) == 120 && offsetof(PriVolDescDisc, block_size) == 128);
static_assert(offsetof(PriVolDescDisc, path_size) == 132 && offsetof(PriVolDescDisc, path_l) == 140);
static_assert(offsetof(PriVolDescDisc, opt_path_l) == 144 && offsetof(PriVolDescDisc, path_m) == 148);
static_assert(offsetof(PriVolDescDisc, opt_path_m) == 152 && offsetof(PriVolDescDisc, root) == 156);
static_assert(offsetof(PriVolDescDisc, vol_set_id) == 190 && offsetof(PriVolDescDisc, publisher_id) == 318);
static_assert(offsetof(PriVolDescDisc, preparer_id) == 446);
static_assert(offsetof(PriVolDescDisc, application_id) == 574);
static_assert(offsetof(PriVolDescDisc, copyright_id) == 702 && offsetof(PriVolDescDisc, abstract_id) == 739);
static_assert(offsetof(PriVolDescDisc, biblio_id) == 776 && offsetof(PriVolDescDisc, created) == 813);
static_assert(offsetof(PriVolDescDisc, modified) == 830 && offsetof(PriVolDescDisc, expires) == 847);
static_assert(offsetof(PriVolDescDisc, effective) == 864);
static_assert(offsetof(PriVolDescDisc, file_struct_version) == 881);
static_assert(offsetof(PriVolDescDisc, app_use1) == 883 && offsetof(PriVolDescDisc, app_byte) == 1054);
static_assert(offsetof(PriVolDescDisc, bar_code) == 1055 && offsetof(PriVolDescDisc, reserved2) == 1395);

// Copies at most width bytes of a zero-terminated text; the rest of the field stays zero.
inline void Put_Text(uint8_t* field, const char* text, size_t width) {
  std::memcpy(field, text, strnlen(text, width));
}
// Copies a field's full width and terminates it.
inline void Get_Text(char* text, const uint8_t* field, size_t width) {
  std::memcpy(text, field, width);
  text[width] = 0;
}
// Identifier fields are filled up with spaces, as readers expect of a volume descriptor.
inline void Put_Id(uint8_t* field, const char* text, size_t width) {
  const size_t n = strnlen(text, width);
  std::memcpy(field, text, n);
  std::memset(field + n, ' ', width - n);
}
// An identifier without the spaces that fill its field (or the zeros older discs filled it with).
inline void Get_Id(char* text, const uint8_t* field, size_t width) {
  Get_Text(text, field, width);
  for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = 0;
}

// Local calendar time to the system clock's seconds. The zone decides daylight saving, so a date
// read back gives the seconds it was written from in every season.
inline int32_t From_Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return int32_t(std::mktime(&t));
}
inline std::tm To_Local(int32_t time) {
  std::tm t{};
  const std::time_t s = time;
  localtime_r(&s, &t);
  return t;
}

}  // namespace iso9660

// A recording date: the system clock's seconds (0 = none recorded) and the GMT offset in 15-minute
// units as read from a disc. The offset is never written: every date goes out with offset 0.
struct CDTime {
  int32_t Time = 0;
  int8_t GMT_Offset = 0;

  static CDTime Now() { return CDTime{int32_t(std::time(nullptr)), 0}; }

  // The 7-byte form of directory records.
  void Write_Short(uint8_t* out) const {
    std::memset(out, 0, 7);
    if (Time == 0) return;
    const std::tm t = iso9660::To_Local(Time);
    out[0] = uint8_t(t.tm_year);
    out[1] = uint8_t(t.tm_mon + 1);
    out[2] = uint8_t(t.tm_mday);
    out[3] = uint8_t(t.tm_hour);
    out[4] = uint8_t(t.tm_min);
    out[5] = uint8_t(t.tm_sec);
  }
  static CDTime Read_Short(const uint8_t* in) {
    static const uint8_t zero[7] = {};
    if (std::memcmp(in, zero, 7) == 0) return CDTime{};
    return CDTime{iso9660::From_Local(1900 + in[0], in[1], in[2], in[3], in[4], in[5]), int8_t(in[6])};
  }

  // The 17-byte form of volume descriptors: 16 digits (the last two hundredths) and the offset.
  void Write_Long(uint8_t* out) const {
    std::memset(out, '0', 16);
    out[16] = 0;
    if (Time == 0) return;
    const std::tm t = iso9660::To_Local(Time);
    auto put = [out](int at, int n, int v) {  // v fits: a 32-bit clock stays within four year digits
      for (int i = at + n - 1; i >= at; --i, v /= 10) out[i] = uint8_t('0' + v % 10);
    };
    put(0, 4, t.tm_year + 1900);
    put(4, 2, t.tm_mon + 1);
    put(6, 2, t.tm_mday);
    put(8, 2, t.tm_hour);
    put(10, 2, t.tm_min);
    put(12, 2, t.tm_sec);
  }
  static CDTime Read_Long(const uint8_t* in) {
    bool unset = in[16] == 0;
    for (int i = 0; i < 16 && unset; ++i) unset = in[i] == '0' || in[i] == 0;
    if (unset) return CDTime{};
    auto num = [in](int at, int n) {  // a stray non-digit counts as 0 rather than derailing the rest
      int v = 0;
      for (int i = at; i < at + n; ++i) v = v * 10 + (in[i] >= '0' && in[i] <= '9' ? in[i] - '0' : 0);
      return v;
    };
    return CDTime{iso9660::From_Local(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)),
                  int8_t(in[16])};
  }
};

// Reads count blocks from the absolute address into data (count * 2048 bytes); 0 or -1. The
// directory walk reads through one of these, so tests and the fuzzer can feed it bytes directly.
using BlockReader = std::function<int16_t(uint32_t address, uint16_t count, uint8_t* data)>;

// State of a walk over the directory a DirRec describes. A copy never shares or carries an open
// walk: the buffer has one owner.
struct Dir_Reader {
  // Blocks read at once: a directory of a full CD spans thousands of blocks, and a read through the
  // drive costs the same for one block as for a dozen.
  static constexpr uint16_t Chunk_Blocks = 12;

  BlockReader Read;
  std::unique_ptr<uint8_t[]> Buffer;  // up to Chunk_Blocks blocks while a walk is open
  uint32_t Dir_Start = 0;
  uint32_t Block_Index = 0;
  uint32_t Chunk_First = 0;  // the block index Buffer starts with
  uint16_t Chunk_Count = 0;  // blocks Buffer holds
  uint32_t Consumed = 0;
  uint16_t Offset = 0;

  Dir_Reader() = default;
  Dir_Reader(const Dir_Reader&) {}
  Dir_Reader& operator=(const Dir_Reader& other) {
    if (this != &other) *this = Dir_Reader();
    return *this;
  }
  Dir_Reader(Dir_Reader&&) = default;
  Dir_Reader& operator=(Dir_Reader&&) = default;
};

// One directory record.
class DirRec {
public:
  uint8_t Rec_Len = 0;       // LEN_DR as stored
  uint8_t Ext_Attr_Len = 0;
  uint32_t Extent = 0;
  uint32_t Data_Len = 0;
  CDTime Date;
  uint8_t Flags = 0;         // value 2: a directory
  uint8_t Unit_Size = 0;
  uint8_t Gap_Size = 0;
  uint16_t Vol_Seq = 0;
  uint16_t Version = 0;      // the number behind ";" of a file identifier
  char Name[256] = {};       // identifier without its version; "" is byte 0x00, "\x01" the parent
  uint8_t Write_Len = 0;     // record plus the zero pad that follows it in its directory
  uint8_t System_Use_Len = 0;  // bytes of System_Use behind the identifier and its pad byte
  uint8_t System_Use[256] = {};
  Dir_Reader Reader;

  static constexpr uint8_t Directory_Flag = 2;

  DirRec() = default;
  // Builds the record of a CD path ("" for a directory's own "." record), kind 1 a directory.
  DirRec(const char* cd_path, uint16_t version, uint32_t extent, uint32_t data_len, uint8_t pad, int kind);

  bool Is_Dir() const { return (Flags & Directory_Flag) != 0; }

  // The identifier as written: a file's name followed by ";version", "" as the byte 0x00. Fills
  // id (at least 262 bytes) and returns LEN_FI.
  uint8_t Format_Id(char* id) const {
    size_t n = std::strlen(Name);
    std::memcpy(id, Name, n + 1);
    if (!Is_Dir()) {
      id[n++] = ';';
      n = size_t(std::to_chars(id + n, id + n + 5, unsigned(Version)).ptr - id);
    }
    return uint8_t(n == 0 ? 1 : n > 255 ? 255 : n);
  }

  // Puts n bytes behind the identifier (in place of any earlier ones), a zero byte more when n is odd
  // so the record stays even; Rec_Len and Write_Len grow by them. A record plus its system use never
  // passes LEN_DR's 255: bytes that would are left off, so callers give no more than the room left.
  // Write_Len cannot pass 255 either: a pad behind a long record that would take it past is cut, so
  // such a record is made with pad 0 and its directory writes the pad itself.
  void Set_System_Use(const uint8_t* bytes, size_t n) {
    char id[262];
    const size_t base = Record_Length(Format_Id(id));
    const size_t pad = Write_Len > Rec_Len ? Write_Len - Rec_Len : 0;
    const size_t limit = (base < 255 ? 255 - base : 0) & ~size_t(1);
    if (n > limit) n = limit;
    const size_t even = n + (n % 2);
    std::memset(System_Use, 0, sizeof System_Use);
    if (n) std::memcpy(System_Use, bytes, n);
    System_Use_Len = uint8_t(even);
    Rec_Len = uint8_t(base + even);
    Write_Len = uint8_t(base + even + pad > 255 ? 255 : base + even + pad);
  }

  // LEN_DR of a record with this LEN_FI and no system use: the identifier padded to an even length.
  static constexpr size_t Record_Length(size_t len_fi) {
    return sizeof(iso9660::DirRecDisc) + len_fi + (len_fi % 2 == 0 ? 1 : 0);
  }

  // Writes Write_Len bytes: the record (its system use behind the identifier and its pad byte),
  // then its pad, all pad bytes zero. Nothing past Write_Len is touched, whatever a parsed record
  // holds.
  void Serialize(uint8_t* out) const {
    using D = iso9660::DirRecDisc;
    uint8_t rec[sizeof(D) + 256 + 256] = {};  // the largest record and the largest pad
    char id[262];
    const uint8_t len_fi = Format_Id(id);
    rec[offsetof(D, len_dr)] = Rec_Len;
    rec[offsetof(D, ext_attr_len)] = Ext_Attr_Len;
    iso9660::Put_Both32(rec + offsetof(D, extent), Extent);
    iso9660::Put_Both32(rec + offsetof(D, data_len), Data_Len);
    Date.Write_Short(rec + offsetof(D, date));
    rec[offsetof(D, flags)] = Flags;
    rec[offsetof(D, unit_size)] = Unit_Size;
    rec[offsetof(D, gap_size)] = Gap_Size;
    iso9660::Put_Both16(rec + offsetof(D, vol_seq), Vol_Seq);
    rec[offsetof(D, len_fi)] = len_fi;
    std::memcpy(rec + sizeof(D), id, len_fi);
    std::memcpy(rec + Record_Length(len_fi), System_Use, System_Use_Len);
    std::memcpy(out, rec, Write_Len);
  }

  // Fills every member from the record at rec, of which avail bytes may be read. Returns the step
  // to the next record: the stored LEN_DR, which also steps over any system use area. That area's
  // bytes are kept in System_Use; Write_Len still counts the record without them.
  uint8_t Parse(const uint8_t* rec, size_t avail) {
    *this = DirRec();
    if (avail < sizeof(iso9660::DirRecDisc)) return 0;
    Rec_Len = rec[offsetof(iso9660::DirRecDisc, len_dr)];
    Ext_Attr_Len = rec[offsetof(iso9660::DirRecDisc, ext_attr_len)];
    Extent = byte_order::Get_LE32(rec + offsetof(iso9660::DirRecDisc, extent));
    Data_Len = byte_order::Get_LE32(rec + offsetof(iso9660::DirRecDisc, data_len));
    Date = CDTime::Read_Short(rec + offsetof(iso9660::DirRecDisc, date));
    Flags = rec[offsetof(iso9660::DirRecDisc, flags)];
    Unit_Size = rec[offsetof(iso9660::DirRecDisc, unit_size)];
    Gap_Size = rec[offsetof(iso9660::DirRecDisc, gap_size)];
    Vol_Seq = byte_order::Get_LE16(rec + offsetof(iso9660::DirRecDisc, vol_seq));
    size_t len_fi = rec[offsetof(iso9660::DirRecDisc, len_fi)];
    const size_t write_len = Record_Length(len_fi);
    Write_Len = uint8_t(write_len > 255 ? 255 : write_len);
    if (len_fi > avail - sizeof(iso9660::DirRecDisc)) len_fi = avail - sizeof(iso9660::DirRecDisc);
    std::memcpy(Name, rec + sizeof(iso9660::DirRecDisc), len_fi);
    Name[len_fi] = 0;
    const size_t end = Rec_Len < avail ? Rec_Len : avail;
    if (end > write_len) {
      System_Use_Len = uint8_t(end - write_len);
      std::memcpy(System_Use, rec + write_len, System_Use_Len);
    }
    if (!Is_Dir()) Split_Version();
    return Rec_Len;
  }

  // The walk over the directory this record describes (iso9660 library; the device overload is the
  // device layer's).
  int16_t Open_Dir(const DeviceInfo_C& device);
  int16_t Open_Dir(BlockReader reader);
  int16_t Next_Entry(DirRec& entry);
  bool End_Of_Dir() const;
  void Close_Dir();

private:
  void Split_Version() {
    char* semi = std::strchr(Name, ';');
    if (!semi) return;
    unsigned v = 0;
    for (const char* p = semi + 1; *p >= '0' && *p <= '9' && v <= 0xFFFF; ++p) v = v * 10 + unsigned(*p - '0');
    Version = uint16_t(v > 0xFFFF ? 0xFFFF : v);
    *semi = 0;
  }
};

// One path table record; type L and type M differ only in the byte order of extent and parent.
template <bool Big_Endian>
class PathTableRec {
public:
  uint8_t Id_Len = 0;        // LEN_DI
  uint8_t Ext_Attr_Len = 0;
  uint32_t Extent = 0;
  uint16_t Parent = 0;       // directory number of the parent; the root is its own parent, 1
  char Id[256] = {};
  uint8_t Rec_Size = 0;      // bytes the record takes in the table

  PathTableRec() = default;
  // The record of a directory by its CD path ("" for the root), its extent and its parent's number.
  PathTableRec(const char* cd_path, uint32_t extent, uint16_t parent);
  // Writes Rec_Size bytes, the pad byte zero.
  void Serialize(uint8_t* out) const;
};

class PathTableL : public PathTableRec<false> {
public:
  using PathTableRec::PathTableRec;
};

class PathTableM : public PathTableRec<true> {
public:
  using PathTableRec::PathTableRec;
};

// The primary volume descriptor. Every text member holds its field's full width and a zero.
class PriVolDesc {
public:
  uint8_t Type = 1;
  char Std_Id[6] = "CD001";
  uint8_t Version = 1;
  char System_Id[33] = "System Identifier Field";
  char Volume_Id[33] = "Volume Identifier Field";
  uint32_t Volume_Space = 0;
  uint16_t Vol_Set_Size = 1;
  uint16_t Vol_Seq = 1;
  uint16_t Block_Size = 2048;
  uint32_t Path_Table_Size = 0;
  uint32_t Path_L = 0;
  uint32_t Opt_Path_L = 0;
  uint32_t Path_M = 0;
  uint32_t Opt_Path_M = 0;
  DirRec Root;
  char Vol_Set_Id[129] = "                                  ";  // 34 spaces
  char Publisher_Id[129] = "Publisher Identifier Field";
  char Preparer_Id[129] = "Data Preparer Id Field";
  char Application_Id[129] = "STARLOOM Tool Kit 2.0 - Copyright (C) 1995 The STARLOOM Group.";
  char Copyright_Id[38] = {};
  char Abstract_Id[38] = {};
  char Biblio_Id[38] = {};
  CDTime Created = CDTime::Now();
  CDTime Modified;
  CDTime Expires;
  CDTime Effective;
  uint8_t File_Struct_Version = 1;
  uint8_t App_Byte = 1;
  char Bar_Code[18] = {};

  // Fills one Sector; the identifier fields are filled up with spaces.
  void Serialize(uint8_t* out) const {
    using iso9660::Put_Text;
    iso9660::PriVolDescDisc d{};
    d.type = 1;
    std::memcpy(d.std_id, "CD001", 5);
    d.version = 1;
    iso9660::Put_Id(d.system_id, System_Id, sizeof d.system_id);
    iso9660::Put_Id(d.volume_id, Volume_Id, sizeof d.volume_id);
    iso9660::Put_Both32(d.volume_space, Volume_Space);
    iso9660::Put_Both16(d.vol_set_size, 1);
    iso9660::Put_Both16(d.vol_seq, 1);
    iso9660::Put_Both16(d.block_size, 2048);
    iso9660::Put_Both32(d.path_size, Path_Table_Size);
    byte_order::Put_LE32(d.path_l, Path_L);
    byte_order::Put_BE32(d.path_m, Path_M);
    uint8_t root[256];  // the root record's slot is 34 bytes whatever the record holds
    Root.Serialize(root);
    std::memcpy(d.root, root, Root.Write_Len < sizeof d.root ? Root.Write_Len : sizeof d.root);
    iso9660::Put_Id(d.vol_set_id, Vol_Set_Id, sizeof d.vol_set_id);
    iso9660::Put_Id(d.publisher_id, Publisher_Id, sizeof d.publisher_id);
    iso9660::Put_Id(d.preparer_id, Preparer_Id, sizeof d.preparer_id);
    iso9660::Put_Id(d.application_id, Application_Id, sizeof d.application_id);
    iso9660::Put_Id(d.copyright_id, Copyright_Id, sizeof d.copyright_id);
    iso9660::Put_Id(d.abstract_id, Abstract_Id, sizeof d.abstract_id);
    iso9660::Put_Id(d.biblio_id, Biblio_Id, sizeof d.biblio_id);
    Created.Write_Long(d.created);
    Modified.Write_Long(d.modified);
    Expires.Write_Long(d.expires);
    Effective.Write_Long(d.effective);
    d.file_struct_version = 1;
    d.app_byte = App_Byte;
    Put_Text(d.bar_code, Bar_Code, sizeof d.bar_code);
    std::memcpy(out, &d, sizeof d);
  }

  // Clears every member, the bar code included, then fills them from one Sector. Identifiers come
  // without the trailing spaces that fill their fields.
  void Parse(const uint8_t* in) {
    using iso9660::Get_Text;
    iso9660::PriVolDescDisc d;
    std::memcpy(&d, in, sizeof d);
    Clear();
    Type = d.type;
    Get_Text(Std_Id, d.std_id, sizeof d.std_id);
    Version = d.version;
    iso9660::Get_Id(System_Id, d.system_id, sizeof d.system_id);
    iso9660::Get_Id(Volume_Id, d.volume_id, sizeof d.volume_id);
    Volume_Space = byte_order::Get_LE32(d.volume_space);
    Vol_Set_Size = byte_order::Get_LE16(d.vol_set_size);
    Vol_Seq = byte_order::Get_LE16(d.vol_seq);
    Block_Size = byte_order::Get_LE16(d.block_size);
    Path_Table_Size = byte_order::Get_LE32(d.path_size);
    Path_L = byte_order::Get_LE32(d.path_l);
    Opt_Path_L = byte_order::Get_LE32(d.opt_path_l);
    Path_M = byte_order::Get_BE32(d.path_m);
    Opt_Path_M = byte_order::Get_BE32(d.opt_path_m);
    // The root record may name more bytes than its slot; the rest of the sector bounds the read.
    Root.Parse(in + offsetof(iso9660::PriVolDescDisc, root), sizeof d - offsetof(iso9660::PriVolDescDisc, root));
    iso9660::Get_Id(Vol_Set_Id, d.vol_set_id, sizeof d.vol_set_id);
    iso9660::Get_Id(Publisher_Id, d.publisher_id, sizeof d.publisher_id);
    iso9660::Get_Id(Preparer_Id, d.preparer_id, sizeof d.preparer_id);
    iso9660::Get_Id(Application_Id, d.application_id, sizeof d.application_id);
    iso9660::Get_Id(Copyright_Id, d.copyright_id, sizeof d.copyright_id);
    iso9660::Get_Id(Abstract_Id, d.abstract_id, sizeof d.abstract_id);
    iso9660::Get_Id(Biblio_Id, d.biblio_id, sizeof d.biblio_id);
    Created = CDTime::Read_Long(d.created);
    Modified = CDTime::Read_Long(d.modified);
    Expires = CDTime::Read_Long(d.expires);
    Effective = CDTime::Read_Long(d.effective);
    File_Struct_Version = d.file_struct_version;
    App_Byte = d.app_byte;
    Get_Text(Bar_Code, d.bar_code, sizeof d.bar_code);
  }

private:
  // Every member zero, as a parse starts from.
  void Clear() {
    Type = Version = File_Struct_Version = App_Byte = 0;
    Volume_Space = Path_Table_Size = Path_L = Opt_Path_L = Path_M = Opt_Path_M = 0;
    Vol_Set_Size = Vol_Seq = Block_Size = 0;
    Root = DirRec();
    Created = Modified = Expires = Effective = CDTime{};
    for (char* t : {Std_Id, System_Id, Volume_Id, Vol_Set_Id, Publisher_Id, Preparer_Id, Application_Id,
                    Copyright_Id, Abstract_Id, Biblio_Id, Bar_Code})
      t[0] = 0;
  }
};

static_assert(sizeof "STARLOOM Tool Kit 2.0 - Copyright (C) 1995 The STARLOOM Group." == 62 + 1);
static_assert(sizeof "                                  " == 34 + 1);

// The volume descriptor set terminator.
class VolDescTerm {
public:
  uint8_t Type = 255;
  char Std_Id[6] = "CD001";
  uint8_t Version = 1;

  // Fills one Sector: 255, "CD001", 1 and zeros.
  void Serialize(uint8_t* out) const {
    std::memset(out, 0, iso9660::Block_Size);
    out[0] = Type;
    std::memcpy(out + 1, Std_Id, 5);
    out[6] = Version;
  }
};

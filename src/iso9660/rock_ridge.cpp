#include "iso9660/rock_ridge.h"

#include <cstring>

#include "support/byte_order.h"
#include "support/error_queue.h"

namespace rock_ridge {
namespace {

constexpr size_t Block = iso9660::Block_Size;
constexpr size_t Header = 4;       // signature, length, version
constexpr size_t Sp_Size = 7;
constexpr size_t Ce_Size = 28;
constexpr size_t Px_Size = 44;     // RRIP 1.12: with the file serial number
constexpr size_t Px_Old_Size = 36; // RRIP 1.10: without it
constexpr size_t Short_Time = 7;
constexpr size_t Long_Time = 17;
constexpr size_t Nm_Header = 5;
constexpr size_t Max_Entry = 255;  // an entry's length is one byte
// Names longer than any host's keep the continuation area inside one block.
constexpr size_t Max_Name = 1024;
// Continuation areas followed for one record before the chain counts as a loop (as the Linux reader).
constexpr int Max_Hops = 32;

constexpr uint8_t Nm_Continue = 1, Nm_Current = 2, Nm_Parent = 4;
constexpr uint8_t Tf_Create = 1, Tf_Modify = 2, Tf_Access = 4, Tf_Attributes = 8, Tf_Long_Form = 0x80;

// The extension this recorder names in the root's ER entry: RRIP 1.12.
constexpr char Er_Id[] = "IEEE_P1282";
constexpr char Er_Descriptor[] = "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr char Er_Source[] =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 SPECIFICATION.";
constexpr uint8_t Er_Version = 1;

const char* const Bad_Fields = "The Rock Ridge fields of a CD directory record are in error";
const char* const Loop = "The Rock Ridge continuation areas of a CD directory record loop";
const char* const Read_Failure = "Failure reading device in add cd directory";

using Bytes = std::vector<uint8_t>;

Bytes Entry(char a, char b, size_t length) {
  Bytes e(length, 0);
  e[0] = uint8_t(a);
  e[1] = uint8_t(b);
  e[2] = uint8_t(length);
  e[3] = 1;
  return e;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
int64_t Days_From_Civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void Civil_From_Days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

int64_t Floor_Div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The seven-byte form in UTC; the year byte holds 1900 to 2155, so times outside are held at its ends.
void Put_Short_Time(uint8_t* out, int64_t t) {
  const int64_t first = Days_From_Civil(1900, 1, 1) * 86400;
  const int64_t last = Days_From_Civil(2156, 1, 1) * 86400 - 1;
  t = t < first ? first : t > last ? last : t;
  const int64_t days = Floor_Div(t, 86400);
  const int64_t secs = t - days * 86400;
  int64_t y;
  unsigned m, d;
  Civil_From_Days(days, y, m, d);
  out[0] = uint8_t(y - 1900);
  out[1] = uint8_t(m);
  out[2] = uint8_t(d);
  out[3] = uint8_t(secs / 3600);
  out[4] = uint8_t(secs / 60 % 60);
  out[5] = uint8_t(secs % 60);
  out[6] = 0;
}

// Local calendar fields at an offset of 15-minute units to UTC seconds. Fields out of range (a
// foreign disc's) are held in range rather than trusted. An offset beyond 13 hours either way is
// ignored, as the Linux reader does: genisoimage writes -24 hours for some dates in UTC.
int64_t To_Seconds(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                   int8_t offset) {
  month = month < 1 ? 1 : month > 12 ? 12 : month;
  day = day < 1 ? 1 : day > 31 ? 31 : day;
  const int64_t zone = offset >= -52 && offset <= 52 ? int64_t(offset) * 900 : 0;
  return Days_From_Civil(year, month, day) * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second - zone;
}

int64_t Get_Short_Time(const uint8_t* in) {
  static const uint8_t zero[Short_Time] = {};
  if (std::memcmp(in, zero, Short_Time) == 0) return 0;
  return To_Seconds(1900 + int64_t(in[0]), in[1], in[2], in[3], in[4], in[5], int8_t(in[6]));
}

int64_t Get_Long_Time(const uint8_t* in) {
  bool unset = true;
  for (size_t i = 0; i < 16 && unset; ++i) unset = in[i] == '0' || in[i] == 0;
  if (unset) return 0;
  auto num = [in](int at, int n) {
    unsigned v = 0;
    for (int i = at; i < at + n; ++i) v = v * 10 + unsigned(in[i] >= '0' && in[i] <= '9' ? in[i] - '0' : 0);
    return v;
  };
  return To_Seconds(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2), int8_t(in[16]));
}

Bytes Sp_Entry() {
  Bytes e = Entry('S', 'P', Sp_Size);
  e[4] = 0xBE;
  e[5] = 0xEF;
  e[6] = 0;  // nothing is skipped before the entries of later records
  return e;
}

Bytes Px_Entry(const Attrs& a) {
  Bytes e = Entry('P', 'X', Px_Size);
  iso9660::Put_Both32(&e[4], a.mode);
  iso9660::Put_Both32(&e[12], a.links);
  iso9660::Put_Both32(&e[20], a.uid);
  iso9660::Put_Both32(&e[28], a.gid);
  iso9660::Put_Both32(&e[36], a.serial);
  return e;
}

Bytes Tf_Entry(const Attrs& a) {
  Bytes e = Entry('T', 'F', 5 + 3 * Short_Time);
  e[4] = Tf_Modify | Tf_Access | Tf_Attributes;
  Put_Short_Time(&e[5], a.mtime);
  Put_Short_Time(&e[5 + Short_Time], a.atime);
  Put_Short_Time(&e[5 + 2 * Short_Time], a.ctime);
  return e;
}

Bytes Nm_Entry(const char* name, size_t n, bool more) {
  Bytes e = Entry('N', 'M', Nm_Header + n);
  e[4] = more ? Nm_Continue : 0;
  std::memcpy(&e[5], name, n);
  return e;
}

Bytes Er_Entry() {
  const size_t id = sizeof Er_Id - 1, des = sizeof Er_Descriptor - 1, src = sizeof Er_Source - 1;
  Bytes e = Entry('E', 'R', 8 + id + des + src);
  e[4] = uint8_t(id);
  e[5] = uint8_t(des);
  e[6] = uint8_t(src);
  e[7] = Er_Version;
  std::memcpy(&e[8], Er_Id, id);
  std::memcpy(&e[8 + id], Er_Descriptor, des);
  std::memcpy(&e[8 + id + des], Er_Source, src);
  return e;
}

// The name cut to Max_Name bytes, not inside a UTF-8 sequence.
size_t Name_Length(const std::string& name) {
  if (name.size() <= Max_Name) return name.size();
  size_t n = Max_Name;
  while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;
  return n;
}

void Append(Bytes& to, const Bytes& e) { to.insert(to.end(), e.begin(), e.end()); }

// The entries of one system use area, read in order; CE entries leave where the chain goes on.
struct Walk {
  Attrs& out;
  bool have_ce = false;
  uint32_t ce_block = 0, ce_offset = 0, ce_length = 0;

  int16_t Area(const uint8_t* su, size_t len) {
    size_t pos = 0;
    while (len - pos >= Header) {
      const uint8_t* e = su + pos;
      const size_t n = e[2];
      if (n < Header || n > len - pos) {
        User_Message(ErrQ, Bad_Fields);
        return -1;
      }
      const char a = char(e[0]), b = char(e[1]);
      if (a == 'S' && b == 'T') return 0;
      if (a == 'C' && b == 'E' && n >= Ce_Size) {
        have_ce = true;
        ce_block = byte_order::Get_LE32(e + 4);
        ce_offset = byte_order::Get_LE32(e + 12);
        ce_length = byte_order::Get_LE32(e + 20);
      } else if (a == 'N' && b == 'M' && n >= Nm_Header) {
        // "." and ".." name themselves; their flags carry no bytes of a name.
        if ((e[4] & (Nm_Current | Nm_Parent)) == 0) {
          out.name.append(reinterpret_cast<const char*>(e + Nm_Header), n - Nm_Header);
          out.has_nm = true;
        }
      } else if (a == 'P' && b == 'X' && n >= Px_Old_Size) {
        out.mode = byte_order::Get_LE32(e + 4);
        out.links = byte_order::Get_LE32(e + 12);
        out.uid = byte_order::Get_LE32(e + 20);
        out.gid = byte_order::Get_LE32(e + 28);
        out.serial = n >= Px_Size ? byte_order::Get_LE32(e + 36) : 0;
        out.has_px = true;
      } else if (a == 'T' && b == 'F' && n >= 5) {
        Times(e, n);
      }
      pos += n;
    }
    return 0;
  }

  // Times in flag order; a time the entry is too short for is not read.
  void Times(const uint8_t* e, size_t n) {
    const uint8_t flags = e[4];
    const size_t size = (flags & Tf_Long_Form) ? Long_Time : Short_Time;
    size_t at = 5;
    for (uint8_t bit = Tf_Create; bit < Tf_Long_Form; bit = uint8_t(bit << 1)) {
      if (!(flags & bit)) continue;
      if (n - at < size) break;
      const int64_t t = size == Long_Time ? Get_Long_Time(e + at) : Get_Short_Time(e + at);
      if (bit == Tf_Modify) out.mtime = t;
      if (bit == Tf_Access) out.atime = t;
      if (bit == Tf_Attributes) out.ctime = t;
      at += size;
    }
    out.has_tf = true;
  }
};

}  // namespace

Encoded Encode(const Attrs& attrs, Place place, size_t room) {
  room &= ~size_t(1);  // the record stays even, so an odd area gets a zero byte
  // The entries in the order they are written; an NM entry may be cut where the record ends.
  std::vector<Bytes> entries;
  if (place == Place::Root_Dot) entries.push_back(Sp_Entry());
  const size_t name_len = place == Place::Entry ? Name_Length(attrs.name) : 0;
  for (size_t at = 0; at < name_len;) {
    const size_t part = name_len - at < Max_Entry - Nm_Header ? name_len - at : Max_Entry - Nm_Header;
    entries.push_back(Nm_Entry(attrs.name.data() + at, part, at + part < name_len));
    at += part;
  }
  entries.push_back(Px_Entry(attrs));
  entries.push_back(Tf_Entry(attrs));

  Encoded out;
  size_t total = 0;
  for (const Bytes& e : entries) total += e.size();
  if (place != Place::Root_Dot && total <= room) {
    for (const Bytes& e : entries) Append(out.in_record, e);
    return out;
  }
  // Too little room even for a CE (and, in the root, SP before it): only whole entries that fit,
  // nothing continued.
  if (room < Ce_Size || (place == Place::Root_Dot && room < Sp_Size + Ce_Size)) {
    for (const Bytes& e : entries) {
      if (out.in_record.size() + e.size() > room) break;
      Append(out.in_record, e);
    }
    return out;
  }
  const size_t limit = room - Ce_Size;
  size_t i = 0;
  for (; i < entries.size(); ++i) {
    Bytes& e = entries[i];
    const size_t left = limit - out.in_record.size();
    if (e.size() <= left) {
      Append(out.in_record, e);
      continue;
    }
    // An NM entry fills what is left and goes on in the continuation area with the rest of its bytes.
    if (e[0] == 'N' && e[1] == 'M' && left > Nm_Header) {
      const size_t take = left - Nm_Header;
      const bool more = e[4] & Nm_Continue;
      Append(out.in_record, Nm_Entry(reinterpret_cast<const char*>(&e[5]), take, true));
      e = Nm_Entry(reinterpret_cast<const char*>(&e[5 + take]), e.size() - Nm_Header - take, more);
    }
    break;
  }
  for (; i < entries.size(); ++i) Append(out.overflow, entries[i]);
  if (place == Place::Root_Dot) Append(out.overflow, Er_Entry());
  out.ce_at = out.in_record.size();
  Append(out.in_record, Entry('C', 'E', Ce_Size));
  Patch_CE(out.in_record.data(), out.ce_at, 0, 0, uint32_t(out.overflow.size()));
  return out;
}

void Patch_CE(uint8_t* in_record, size_t ce_at, uint32_t block, uint32_t offset, uint32_t length) {
  uint8_t* e = in_record + ce_at;
  iso9660::Put_Both32(e + 4, block);
  iso9660::Put_Both32(e + 12, offset);
  iso9660::Put_Both32(e + 20, length);
}

bool Has_SP(const uint8_t* su, size_t len, uint8_t& skip) {
  skip = 0;
  if (!su || len < Sp_Size || su[0] != 'S' || su[1] != 'P' || su[2] < Sp_Size || su[4] != 0xBE || su[5] != 0xEF)
    return false;
  skip = su[6];
  return true;
}

int16_t Parse(const uint8_t* su, size_t len, uint8_t skip, const BlockReader& read, Attrs& out) {
  out = Attrs();
  if (!su || len <= skip) return 0;
  su += skip;
  len -= skip;
  // Some recorders put a CD-XA entry (14 bytes, "XA" at 6) before their own; its third byte would be
  // an entry length below 4, which no entry has.
  if (len >= 14 && su[6] == 'X' && su[7] == 'A' && su[2] < Header) {
    su += 14;
    len -= 14;
  }
  Walk walk{out};
  if (walk.Area(su, len) != 0) return -1;
  uint8_t block[Block];
  for (int hops = 0; walk.have_ce; ++hops) {
    walk.have_ce = false;
    if (hops == Max_Hops) {
      User_Message(ErrQ, Loop);
      return -1;
    }
    // The Linux reader refuses an area that crosses a block; so does this one.
    if (walk.ce_offset >= Block || walk.ce_length > Block - walk.ce_offset) {
      User_Message(ErrQ, Bad_Fields);
      return -1;
    }
    if (walk.ce_length == 0) continue;
    if (!read || read(walk.ce_block, 1, block) != 0) {
      User_Message(ErrQ, Read_Failure);
      return -1;
    }
    if (walk.Area(block + walk.ce_offset, walk.ce_length) != 0) return -1;
  }
  return 0;
}

}  // namespace rock_ridge

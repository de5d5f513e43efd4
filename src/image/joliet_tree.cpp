// The Joliet hierarchy: a flat table of entries whose UCS-2 names live in one arena, sorted and
// numbered only when laid out, so hundreds of thousands of files cost a few dozen bytes each.
#include "image/joliet_tree.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_set>

#include "iso9660/joliet.h"
#include "support/error_queue.h"
#include "support/message_pump.h"

namespace {

constexpr uint32_t Block = iso9660::Block_Size;
constexpr uint32_t No_Parent = 0xFFFFFFFF;
// Directory numbers of the path tables are 16 bits.
constexpr size_t Max_Dirs = 65535;

struct Entry {
  uint32_t name_at;   // into the arena
  uint32_t parent;    // entry number; the root's is No_Parent
  uint32_t extent;    // a file's data; a directory's own blocks once laid out
  uint32_t data_len;  // a file's bytes; a directory's once laid out
  uint32_t date;      // seconds since 1970
  uint8_t name_len;   // bytes of the UCS-2 name, at most 128
  uint8_t is_dir;
};
static_assert(sizeof(Entry) == 24);

// One directory in path table order.
struct Dir {
  uint32_t entry;
  uint32_t parent_number;  // the root is its own parent, number 1
  uint32_t first;          // its entries in the sorted order
  uint32_t count;
};

uint16_t Unit(const char* p, size_t i) { return uint16_t(uint8_t(p[2 * i]) << 8 | uint8_t(p[2 * i + 1])); }

// Two runs of UCS-2 units compared as ECMA-119 compares identifier parts: the shorter one padded
// with spaces.
int Compare_Padded(const char* a, size_t an, const char* b, size_t bn) {
  for (size_t i = 0; i < an || i < bn; ++i) {
    const uint16_t x = i < an ? Unit(a, i) : 0x20, y = i < bn ? Unit(b, i) : 0x20;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Units before the last '.', or all of them.
size_t Stem_Units(const char* name, size_t units) {
  for (size_t i = units; i-- > 0;)
    if (Unit(name, i) == '.') return i;
  return units;
}

// The order of records in a directory: name part, then extension, each padded; every file has
// no version and no directory shares a file's name. Names that pad equal go by their bytes, so
// the order is total.
int Compare_Identifiers(std::string_view a, std::string_view b) {
  const size_t au = a.size() / 2, bu = b.size() / 2;
  const size_t as = Stem_Units(a.data(), au), bs = Stem_Units(b.data(), bu);
  if (int c = Compare_Padded(a.data(), as, b.data(), bs)) return c;
  const size_t ae = as < au ? as + 1 : au, be = bs < bu ? bs + 1 : bu;
  if (int c = Compare_Padded(a.data() + 2 * ae, au - ae, b.data() + 2 * be, bu - be)) return c;
  return a.compare(b);
}

std::string Ascii_Ucs2(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(0);
    out.push_back(c);
  }
  return out;
}

// A name unique in its directory built from a colliding one: "~n" before the extension, the
// stem cut so the whole stays within 64 characters.
std::string Suffixed(std::string_view name, uint32_t n) {
  const std::string tag = Ascii_Ucs2("~" + std::to_string(n));
  const size_t units = name.size() / 2;
  size_t stem = Stem_Units(name.data(), units);
  // A long extension, or none but a leading dot, is no extension worth keeping.
  if (stem == 0 || (units - stem) * 2 + tag.size() + 2 > joliet::Max_Name_Bytes) stem = units;
  const size_t ext_bytes = (units - stem) * 2;
  const size_t room = joliet::Max_Name_Bytes - tag.size() - ext_bytes;
  const size_t stem_bytes = std::min(stem * 2, room);
  std::string out(name.substr(0, stem_bytes));
  out += tag;
  out += name.substr(stem * 2);
  return out;
}

// A file's identifier carries no ";1": with it a name of 64 characters would pass the 128 bytes
// Joliet allows. genisoimage and xorriso leave it off as well.
constexpr uint32_t Record_Length(size_t len_fi) {
  return uint32_t(sizeof(iso9660::DirRecDisc) + len_fi + (len_fi % 2 == 0 ? 1 : 0));
}

constexpr uint32_t Dot_Length = Record_Length(1);

}  // namespace

struct JolietTree::Impl {
  std::vector<Entry> entries;
  std::string arena;
  // Filled by Lay_Out.
  std::vector<uint32_t> order;  // every entry but the root, by directory, then by identifier
  std::vector<Dir> dirs;        // in path table order
  uint32_t path_l = 0, path_m = 0, path_size = 0, dir_blocks = 0;
  bool laid_out = false;

  std::string_view Name(const Entry& e) const { return std::string_view(arena).substr(e.name_at, e.name_len); }
  std::string_view Name(uint32_t i) const { return Name(entries[i]); }

  int32_t Add(int32_t parent, const std::string& name, bool dir, uint32_t extent, uint32_t data_len, uint32_t date);
  void Set_Name(Entry& e, std::string_view ucs2) {
    e.name_at = uint32_t(arena.size());
    e.name_len = uint8_t(ucs2.size());
    arena.append(ucs2);
  }
  void Make_Unique();
  int16_t Number_Dirs();
  void Write_Record(uint8_t* at, const Entry& e, const char* id, size_t id_len) const;
};

JolietTree::JolietTree() : impl(new Impl) {
  impl->entries.push_back(Entry{0, No_Parent, 0, 0, uint32_t(std::time(nullptr)), 0, 1});
}

JolietTree::~JolietTree() = default;

int32_t JolietTree::Impl::Add(int32_t parent, const std::string& name, bool dir, uint32_t extent,
                              uint32_t data_len, uint32_t date) {
  if (parent < 0 || size_t(parent) >= entries.size() || !entries[size_t(parent)].is_dir) {
    Program_Error(ErrQ, "Joliet entry added to no directory");
    return -1;
  }
  try {
    std::string ucs2 = joliet::Ucs2_Name(name);
    if (ucs2.empty()) ucs2 = joliet::Ucs2_Name("_");
    if (ucs2.size() > joliet::Max_Name_Bytes) ucs2.resize(joliet::Max_Name_Bytes);  // whole units: never a split
    if (entries.size() >= size_t(std::numeric_limits<int32_t>::max()) ||
        arena.size() + ucs2.size() > std::numeric_limits<uint32_t>::max())
      throw std::bad_alloc();
    Entry e{0, uint32_t(parent), extent, data_len, date, 0, uint8_t(dir)};
    Set_Name(e, ucs2);
    entries.push_back(e);
  } catch (const std::bad_alloc&) {
    Problem_Occurred(ErrQ, "Unable to allocate space for the Joliet tree");
    return -1;
  }
  laid_out = false;
  return int32_t(entries.size() - 1);
}

int32_t JolietTree::Add_Dir(int32_t parent, const std::string& name, uint32_t date) {
  return impl->Add(parent, name, true, 0, 0, date);
}

int32_t JolietTree::Add_File(int32_t parent, const std::string& name, uint32_t extent, uint32_t data_len,
                             uint32_t date) {
  return impl->Add(parent, name, false, extent, data_len, date);
}

void JolietTree::Set_Root_Date(uint32_t date) { impl->entries[0].date = date; }

// Within each directory the entry added first keeps a name; every later one with the same bytes
// gets the lowest "~n" that no name of the directory has yet.
void JolietTree::Impl::Make_Unique() {
  // The sorts of a full CD's names run for a good part of a second: their comparisons serve the
  // window (a clock read each, a pump when one is due).
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    Service_Messages_If_Due();
    const Entry &x = entries[a], &y = entries[b];
    if (x.parent != y.parent) return x.parent < y.parent;
    if (int c = Name(x).compare(Name(y))) return c < 0;
    return a < b;
  });
  for (size_t start = 0; start < order.size();) {
    Service_Messages_If_Due();
    const uint32_t parent = entries[order[start]].parent;
    size_t end = start;
    bool collides = false;
    for (; end < order.size() && entries[order[end]].parent == parent; ++end)
      if (end > start && Name(order[end]) == Name(order[end - 1])) collides = true;
    if (collides) {
      std::unordered_set<std::string> taken;
      for (size_t i = start; i < end; ++i) taken.emplace(Name(order[i]));
      std::vector<uint32_t> later;
      for (size_t i = start + 1; i < end; ++i)
        if (Name(order[i]) == Name(order[i - 1])) later.push_back(order[i]);
      std::sort(later.begin(), later.end());  // the order they were added in
      for (uint32_t i : later) {
        std::string candidate;
        for (uint32_t n = 1;; ++n) {
          candidate = Suffixed(Name(i), n);
          if (taken.insert(candidate).second) break;
        }
        Set_Name(entries[i], candidate);
      }
    }
    start = end;
  }
}

// Path table order: breadth first, each level by its parents' numbers, then by identifier.
int16_t JolietTree::Impl::Number_Dirs() {
  dirs.clear();
  dirs.push_back(Dir{0, 1, 0, 0});
  for (size_t i = 0; i < dirs.size(); ++i) {
    Service_Messages_If_Due();
    Dir& d = dirs[i];
    // The entries of d: the run of order whose parent is d's entry.
    const auto before = [&](uint32_t e) { return entries[e].parent < d.entry; };
    const auto inside = [&](uint32_t e) { return entries[e].parent == d.entry; };
    const auto first = std::partition_point(order.begin(), order.end(), before);
    const auto last = std::partition_point(first, order.end(), inside);
    d.first = uint32_t(first - order.begin());
    d.count = uint32_t(last - first);
    const uint32_t number = uint32_t(i + 1);
    for (auto it = first; it != last; ++it) {
      if (!entries[*it].is_dir) continue;
      if (dirs.size() >= Max_Dirs) {
        User_Error(ErrQ, "More than 65535 directories for the Joliet path table");
        return -1;
      }
      dirs.push_back(Dir{*it, number, 0, 0});
    }
  }
  return 0;
}

int16_t JolietTree::Lay_Out(uint32_t first_block, uint32_t& next_block) {
  Impl& m = *impl;
  m.laid_out = false;
  try {
    m.order.resize(m.entries.size() - 1);
    for (size_t i = 1; i < m.entries.size(); ++i) m.order[i - 1] = uint32_t(i);
    m.Make_Unique();
    std::sort(m.order.begin(), m.order.end(), [&m](uint32_t a, uint32_t b) {
      Service_Messages_If_Due();
      const Entry &x = m.entries[a], &y = m.entries[b];
      if (x.parent != y.parent) return x.parent < y.parent;
      return Compare_Identifiers(m.Name(x), m.Name(y)) < 0;
    });
    if (m.Number_Dirs() != 0) return -1;
  } catch (const std::bad_alloc&) {
    Problem_Occurred(ErrQ, "Unable to allocate space for the Joliet tree");
    return -1;
  }

  uint64_t block = first_block;
  for (const Dir& d : m.dirs) {
    Service_Messages_If_Due();
    uint32_t blocks = 1, used = 2 * Dot_Length;
    for (uint32_t k = 0; k < d.count; ++k) {
      Service_Messages_If_Due();  // a directory may hold all of a CD's files
      const uint32_t len = Record_Length(m.entries[m.order[d.first + k]].name_len);
      if (used + len > Block) {
        ++blocks;
        used = 0;
      }
      used += len;
    }
    Entry& e = m.entries[d.entry];
    e.extent = uint32_t(block);
    e.data_len = blocks * Block;
    block += blocks;
  }
  m.dir_blocks = uint32_t(block - first_block);
  uint64_t path_size = 0;
  for (const Dir& d : m.dirs) {
    const uint32_t len = d.entry == 0 ? 1 : m.entries[d.entry].name_len;
    path_size += sizeof(iso9660::PathRecDisc) + len + len % 2;
  }
  m.path_size = uint32_t(path_size);
  m.path_l = uint32_t(block);
  block += iso9660::Blocks_For(m.path_size);
  m.path_m = uint32_t(block);
  block += iso9660::Blocks_For(m.path_size);
  if (block > std::numeric_limits<uint32_t>::max()) {
    User_Error(ErrQ, "The Joliet directories do not fit the disc's block numbers");
    return -1;
  }
  next_block = uint32_t(block);
  m.laid_out = true;
  return 0;
}

void JolietTree::Impl::Write_Record(uint8_t* at, const Entry& e, const char* id, size_t id_len) const {
  using R = iso9660::DirRecDisc;
  const uint32_t len = Record_Length(id_len);
  std::memset(at, 0, len);
  at[offsetof(R, len_dr)] = uint8_t(len);
  iso9660::Put_Both32(at + offsetof(R, extent), e.extent);
  iso9660::Put_Both32(at + offsetof(R, data_len), e.data_len);
  CDTime{int32_t(e.date), 0}.Write_Short(at + offsetof(R, date));
  at[offsetof(R, flags)] = e.is_dir ? DirRec::Directory_Flag : 0;
  iso9660::Put_Both16(at + offsetof(R, vol_seq), 1);
  at[offsetof(R, len_fi)] = uint8_t(id_len);
  std::memcpy(at + sizeof(R), id, id_len);
}

int16_t JolietTree::Write(std::FILE* dirs, std::FILE* path_l, std::FILE* path_m) const {
  const Impl& m = *impl;
  if (!m.laid_out) {
    Program_Error(ErrQ, "Joliet tree written before its layout");
    return -1;
  }
  uint8_t buf[Block];
  for (const Dir& d : m.dirs) {
    Service_Messages_If_Due();
    const Entry& self = m.entries[d.entry];
    const Entry& parent = m.entries[d.entry == 0 ? 0 : self.parent];
    std::memset(buf, 0, Block);
    m.Write_Record(buf, self, "\0", 1);
    m.Write_Record(buf + Dot_Length, parent, "\1", 1);
    uint32_t used = 2 * Dot_Length, written = 0;
    for (uint32_t k = 0; k <= d.count; ++k) {
      const Entry* e = k < d.count ? &m.entries[m.order[d.first + k]] : nullptr;
      if (!e || used + Record_Length(e->name_len) > Block) {
        if (std::fwrite(buf, 1, Block, dirs) != Block) {
          Problem_Occurred(ErrQ, "Write failure in Joliet directories");
          return -1;
        }
        ++written;
        std::memset(buf, 0, Block);
        used = 0;
        if (!e) break;
      }
      const std::string_view name = m.Name(*e);
      m.Write_Record(buf + used, *e, name.data(), name.size());
      used += Record_Length(e->name_len);
    }
    if (written * Block != self.data_len) {
      Program_Error(ErrQ, "Joliet directory written at another length than laid out");
      return -1;
    }
  }

  // Both tables at once, a block of each at a time; a record may cross a block, the tables are
  // one run of bytes.
  uint8_t l[Block] = {}, mt[Block] = {};
  uint32_t used = 0;
  const auto put = [&](const uint8_t* rec_l, const uint8_t* rec_m, uint32_t len) {
    for (uint32_t done = 0; done < len;) {
      const uint32_t n = std::min(len - done, Block - used);
      std::memcpy(l + used, rec_l + done, n);
      std::memcpy(mt + used, rec_m + done, n);
      used += n;
      done += n;
      if (used == Block) {
        if (std::fwrite(l, 1, Block, path_l) != Block || std::fwrite(mt, 1, Block, path_m) != Block) return false;
        std::memset(l, 0, Block);
        std::memset(mt, 0, Block);
        used = 0;
      }
    }
    return true;
  };
  for (const Dir& d : m.dirs) {
    const Entry& e = m.entries[d.entry];
    const std::string_view id = d.entry == 0 ? std::string_view("\0", 1) : m.Name(e);
    uint8_t rec_l[sizeof(iso9660::PathRecDisc) + 256] = {}, rec_m[sizeof rec_l] = {};
    rec_l[offsetof(iso9660::PathRecDisc, len_di)] = rec_m[offsetof(iso9660::PathRecDisc, len_di)] = uint8_t(id.size());
    byte_order::Put_LE32(rec_l + offsetof(iso9660::PathRecDisc, extent), e.extent);
    byte_order::Put_BE32(rec_m + offsetof(iso9660::PathRecDisc, extent), e.extent);
    byte_order::Put_LE16(rec_l + offsetof(iso9660::PathRecDisc, parent), uint16_t(d.parent_number));
    byte_order::Put_BE16(rec_m + offsetof(iso9660::PathRecDisc, parent), uint16_t(d.parent_number));
    std::memcpy(rec_l + sizeof(iso9660::PathRecDisc), id.data(), id.size());
    std::memcpy(rec_m + sizeof(iso9660::PathRecDisc), id.data(), id.size());
    if (!put(rec_l, rec_m, uint32_t(sizeof(iso9660::PathRecDisc) + id.size() + id.size() % 2))) {
      Problem_Occurred(ErrQ, "Write failure in Joliet path tables");
      return -1;
    }
  }
  if (used > 0 && (std::fwrite(l, 1, Block, path_l) != Block || std::fwrite(mt, 1, Block, path_m) != Block)) {
    Problem_Occurred(ErrQ, "Write failure in Joliet path tables");
    return -1;
  }
  return 0;
}

uint32_t JolietTree::Root_Extent() const { return impl->entries[0].extent; }
uint32_t JolietTree::Root_Length() const { return impl->entries[0].data_len; }
uint32_t JolietTree::Dir_Bytes() const { return impl->dir_blocks * Block; }
uint32_t JolietTree::Path_L_Block() const { return impl->path_l; }
uint32_t JolietTree::Path_M_Block() const { return impl->path_m; }
uint32_t JolietTree::Path_Table_Size() const { return impl->path_size; }

// The Joliet hierarchy written into a whole image (an empty level 1 tree beside it) and read back
// by the outside readers, which must show every name as given, cut and made unique where needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "image/joliet_tree.h"
#include "iso9660/joliet.h"
#include "support/error_queue.h"

namespace {

constexpr uint32_t Block = iso9660::Block_Size;
constexpr uint32_t Date = 1766000000;  // 2025-12-17

// What the readers must show: UTF-8 paths from the root without a leading slash, and whether each
// one is a directory.
using Names = std::map<std::string, bool>;

struct Built {
  std::filesystem::path image;
  Names names;
  uint32_t joliet_first = 0;
};

std::string Read_All(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// An image around a Joliet tree: blocks 0-15 zero, the primary at 16 with an empty root at 19 and
// its path tables at 20 and 21, the supplementary descriptor at 17, the terminator at 18, then one
// block of data for each file, then the Joliet directories and tables. Every file holds its own
// number as text.
class ImageMaker {
public:
  // Adds a file of the Joliet tree; its data block is given here. shown: the name the readers
  // must show ("" for the name given).
  int32_t File(int32_t parent, const std::string& name, const std::string& shown = "") {
    const uint32_t extent = Data_Start + uint32_t(data.size());
    data.push_back(std::to_string(data.size()));
    const int32_t e = tree.Add_File(parent, name, extent, uint32_t(data.back().size()), Date);
    Expect(e, parent, shown.empty() ? name : shown, false);
    return e;
  }
  int32_t Dir(int32_t parent, const std::string& name, const std::string& shown = "") {
    const int32_t e = tree.Add_Dir(parent, name, Date);
    Expect(e, parent, shown.empty() ? name : shown, true);
    return e;
  }

  Built Write(const TempDir& tmp, PriVolDesc pvd = PriVolDesc()) {
    Built b;
    b.image = tmp / "joliet.iso";
    b.names = names;
    const uint32_t first = Data_Start + uint32_t(data.size());
    uint32_t next = 0;
    EXPECT_EQ(tree.Lay_Out(first, next), 0);
    b.joliet_first = first;
    std::FILE* dirs = std::tmpfile();
    std::FILE* pl = std::tmpfile();
    std::FILE* pm = std::tmpfile();
    EXPECT_EQ(tree.Write(dirs, pl, pm), 0);
    const std::string d = Read_All(dirs), l = Read_All(pl), m = Read_All(pm);
    std::fclose(dirs);
    std::fclose(pl);
    std::fclose(pm);
    EXPECT_EQ(d.size(), tree.Dir_Bytes());
    EXPECT_EQ(l.size(), size_t(iso9660::Blocks_For(tree.Path_Table_Size())) * Block);
    EXPECT_EQ(m.size(), l.size());
    EXPECT_EQ(tree.Path_L_Block(), first + tree.Dir_Bytes() / Block);
    EXPECT_EQ(tree.Path_M_Block(), tree.Path_L_Block() + l.size() / Block);
    EXPECT_EQ(next, tree.Path_M_Block() + m.size() / Block);

    std::string img(size_t(next) * Block, '\0');
    auto at = [&](uint32_t block) { return reinterpret_cast<uint8_t*>(img.data()) + size_t(block) * Block; };
    // The level 1 root: "." and "..", and its one-record path tables.
    pvd.Volume_Space = next;
    pvd.Root = DirRec("", 0, 19, Block, 0, 1);
    pvd.Root.Date = CDTime{int32_t(Date), 0};
    pvd.Path_Table_Size = 10;
    pvd.Path_L = 20;
    pvd.Path_M = 21;
    DirRec dot = pvd.Root, dotdot = pvd.Root;
    std::strcpy(dotdot.Name, "\x01");
    dot.Serialize(at(19));
    dotdot.Serialize(at(19) + dot.Write_Len);
    PathTableL("", 19, 1).Serialize(at(20));
    PathTableM("", 19, 1).Serialize(at(21));
    pvd.Serialize(at(16));
    joliet::Write_Svd(pvd, tree.Root_Extent(), tree.Root_Length(), tree.Path_L_Block(), tree.Path_M_Block(),
                      tree.Path_Table_Size(), at(17));
    VolDescTerm().Serialize(at(18));
    for (size_t i = 0; i < data.size(); ++i) std::memcpy(at(Data_Start + uint32_t(i)), data[i].data(), data[i].size());
    std::memcpy(at(first), d.data(), d.size());
    std::memcpy(at(tree.Path_L_Block()), l.data(), l.size());
    std::memcpy(at(tree.Path_M_Block()), m.data(), m.size());
    std::FILE* out = std::fopen(b.image.c_str(), "wb");
    EXPECT_TRUE(out);
    if (out) {
      EXPECT_EQ(std::fwrite(img.data(), 1, img.size(), out), img.size());
      std::fclose(out);
    }
    return b;
  }

  JolietTree tree;

private:
  static constexpr uint32_t Data_Start = 22;

  void Expect(int32_t e, int32_t parent, const std::string& shown, bool dir) {
    ASSERT_GE(e, 0);
    if (paths.size() <= size_t(e)) paths.resize(size_t(e) + 1);
    paths[size_t(e)] = (parent == 0 ? "" : paths[size_t(parent)] + "/") + shown;
    names[paths[size_t(e)]] = dir;
  }

  std::vector<std::string> paths{""};
  std::vector<std::string> data;
  Names names;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Have(const char* tool) {
  return iso::Run_Program({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}).status == 0;
}

const std::vector<std::string> Utf8_Env = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};

// What one listing has that the other lacks, ten of each at most; empty when they agree.
std::string Differences(const Names& seen, const Names& expected) {
  std::string s;
  const auto lacks = [&s](const Names& a, const Names& b, const char* what) {
    int n = 0;
    for (const auto& [path, dir] : a)
      if (auto it = b.find(path); it == b.end() || it->second != dir)
        if (++n <= 10) s += std::string(what) + (dir ? " directory " : " file ") + path + "\n";
    if (n > 10) s += "and " + std::to_string(n - 10) + " more\n";
  };
  lacks(expected, seen, "missing");
  lacks(seen, expected, "unexpected");
  return s;
}

// Every reader's listing of the Joliet tree, as Names.
Names Xorriso_Names(const std::filesystem::path& image, iso::Run& run) {
  run = iso::Run_Program({"xorriso", "-report_about", "WARNING", "-return_with", "WARNING", "32", "-indev",
                          "stdio:" + image.string(), "-find", "/", "-exec", "lsdl", "--"},
                         Utf8_Env);
  Names n;
  for (const auto& line : Lines(run.out)) {
    const auto q = line.find('\'');
    if (q == std::string::npos || line.back() != '\'') continue;
    std::string path = line.substr(q + 2, line.size() - q - 3);
    // xorriso quotes a ' inside a name as '"'"'.
    for (size_t p; (p = path.find("'\"'\"'")) != std::string::npos;) path.replace(p, 5, "'");
    if (!path.empty()) n[path] = line[0] == 'd';
  }
  return n;
}

std::string Latin1_To_Utf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Each character of a UTF-8 name by its code point.
std::u32string Code_Points(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = uint8_t(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + size_t(k) < utf8.size(); ++k) c = c << 6 | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    out.push_back(c);
    i += size_t(n);
  }
  return out;
}

// The names as isoinfo shows them with its Latin-1 output: every other character as '_'.
Names Latin1_View(const Names& names) {
  Names out;
  for (const auto& [path, dir] : names) {
    std::string shown;
    for (char32_t c : Code_Points(path)) shown += c <= 0xFF ? Latin1_To_Utf8(std::string(1, char(c))) : "_";
    out[shown] = dir;
  }
  return out;
}

// iso-info cuts a name with characters of three UTF-8 bytes short (genisoimage's images too):
// it sees only the others.
Names Short_Chars_View(const Names& names) {
  Names out;
  for (const auto& [path, dir] : names) {
    const std::u32string cps = Code_Points(path);
    if (std::all_of(cps.begin(), cps.end(), [](char32_t c) { return c < 0x800; })) out[path] = dir;
  }
  return out;
}

Names Isoinfo_Names(const std::filesystem::path& image, iso::Run& run) {
  run = iso::Run_Program({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image.string()}, Utf8_Env);
  Names n;
  std::string dir;
  for (const auto& line : Lines(run.out)) {
    if (line.rfind("Directory listing of /", 0) == 0) {
      dir = line.substr(22);
      continue;
    }
    if (line.empty() || (line[0] != 'd' && line[0] != '-')) continue;
    const auto close = line.find(']');
    if (close == std::string::npos) continue;
    std::string name = line.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    n[Latin1_To_Utf8(dir + name)] = line[0] == 'd';
  }
  return n;
}

Names Bsdtar_Names(const std::filesystem::path& image, iso::Run& run) {
  run = iso::Run_Program({"bsdtar", "tvf", image.string()}, Utf8_Env);
  Names n;
  for (const auto& line : Lines(run.out)) {
    // "-r--------  1 0      0           1 Dec 17  2025 name": the name follows eight fields.
    size_t p = 0;
    for (int field = 0; field < 8 && p != std::string::npos; ++field)
      p = line.find(' ', line.find_first_not_of(' ', p));
    if (p == std::string::npos || line.size() < 2) continue;
    const std::string name = line.substr(p + 1);
    if (name != ".") n[name] = line[0] == 'd';
  }
  return n;
}

Names Iso_Info_Names(const std::filesystem::path& image, iso::Run& run) {
  run = iso::Run_Program({"iso-info", "--no-header", "-l", "-i", image.string()}, Utf8_Env);
  Names n;
  std::string dir;
  for (const auto& line : Lines(run.out)) {
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      dir = line.substr(1, line.size() - 2);  // "/Many Files/:" or "/:"
      continue;
    }
    if (line.size() < 4 || line[0] != ' ' || line[1] != ' ' || (line[2] != 'd' && line[2] != '-')) continue;
    // "  - [LSN     26]         5 Dec 18 2026 08:59:39  name": the name follows the time.
    const auto close = line.find(']');
    if (close == std::string::npos) continue;
    size_t p = close + 1;
    for (int field = 0; field < 5; ++field) {
      p = line.find_first_not_of(' ', p);
      p = line.find(' ', p);
    }
    std::string name = line.substr(line.find_first_not_of(' ', p));
    if (name == "." || name == "..") continue;
    n[dir + name] = line[2] == 'd';
  }
  return n;
}

// Any report of trouble on a tool's error stream.
bool Complains(const std::string& err) {
  for (const char* word : {"WARNING", "SORRY", "FAILURE", "FATAL", "rror", "nvalid", "orrupt"})
    if (err.find(word) != std::string::npos) return true;
  return false;
}

void Check_Readers(const Built& b) {
  struct Reader {
    const char* tool;
    Names (*read)(const std::filesystem::path&, iso::Run&);
    Names expected;
  };
  const Reader readers[] = {{"xorriso", Xorriso_Names, b.names},
                            {"isoinfo", Isoinfo_Names, Latin1_View(b.names)},
                            {"bsdtar", Bsdtar_Names, b.names},
                            {"iso-info", Iso_Info_Names, Short_Chars_View(b.names)}};
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.tool);
    if (!Have(r.tool)) {
      std::printf("%s is not installed: not checked\n", r.tool);
      continue;
    }
    iso::Run run;
    const Names seen = r.read(b.image, run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Complains(run.err)) << run.err;
    Names compared = seen;
    if (r.read == Iso_Info_Names) compared = Short_Chars_View(seen);
    EXPECT_EQ(Differences(compared, r.expected), "");
  }
  if (Have("isovfy")) {
    const iso::Result vfy = iso::Isovfy(b.image);
    EXPECT_TRUE(vfy.ok) << vfy.run.out << vfy.run.err;
  }
}

// One record of a Joliet directory as it lies in the image.
struct Rec {
  std::string name;  // UTF-8; "\0" and "\1" for "." and ".."
  bool dir = false;
  uint32_t extent = 0, length = 0;
  std::string date;  // the 7 bytes
  uint8_t record_length = 0;
};

const uint8_t* At(const std::string& img, uint32_t block) {
  return reinterpret_cast<const uint8_t*>(img.data()) + size_t(block) * Block;
}

// The records of a directory, failing the test where one crosses a block or a block's end after
// its last record is not zero.
std::vector<Rec> Read_Dir(const std::string& img, uint32_t extent, uint32_t length) {
  std::vector<Rec> out;
  EXPECT_EQ(length % Block, 0u);
  for (uint32_t b = 0; b < length / Block; ++b) {
    const uint8_t* blk = At(img, extent + b);
    uint32_t at = 0;
    while (at < Block && blk[at] != 0) {
      const uint8_t len = blk[at];
      EXPECT_LE(at + len, Block) << "a record crosses the end of block " << extent + b;
      if (at + len > Block || len < 34) return out;
      const uint8_t* r = blk + at;
      Rec rec;
      rec.record_length = len;
      rec.dir = (r[25] & 2) != 0;
      rec.extent = byte_order::Get_LE32(r + 2);
      EXPECT_EQ(byte_order::Get_BE32(r + 6), rec.extent);
      rec.length = byte_order::Get_LE32(r + 10);
      EXPECT_EQ(byte_order::Get_BE32(r + 14), rec.length);
      rec.date.assign(reinterpret_cast<const char*>(r + 18), 7);
      const uint8_t len_fi = r[32];
      EXPECT_EQ(len, 33 + len_fi + (len_fi % 2 == 0 ? 1 : 0));
      rec.name = len_fi == 1 && r[33] < 2 ? std::string(1, char(r[33])) : joliet::To_Utf8(r + 33, len_fi);
      out.push_back(rec);
      at += len;
    }
    for (; at < Block; ++at)
      if (blk[at] != 0) {
        ADD_FAILURE() << "stray byte after the last record of block " << extent + b;
        break;
      }
  }
  return out;
}

// The Joliet tree of an image checked against itself: "." and ".." of every directory, no
// version behind a file's name, and both path tables holding the directories breadth first, each level by
// its parents' numbers and then in the order the parent's directory lists them.
void Check_Structure(const std::string& img) {
  const uint8_t* svd = At(img, 17);
  ASSERT_TRUE(joliet::Is_Joliet(svd));
  struct Dir {
    uint32_t extent, length, parent_number;
    std::string name;  // UCS-2
  };
  std::vector<Dir> dirs = {{byte_order::Get_LE32(svd + 156 + 2), byte_order::Get_LE32(svd + 156 + 10), 1, ""}};
  for (size_t i = 0; i < dirs.size(); ++i) {
    const Dir d = dirs[i];
    const std::vector<Rec> recs = Read_Dir(img, d.extent, d.length);
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0].name, std::string(1, '\0'));
    EXPECT_EQ(recs[0].extent, d.extent);
    EXPECT_EQ(recs[0].length, d.length);
    EXPECT_EQ(recs[1].name, std::string(1, '\1'));
    const Dir& parent = dirs[d.parent_number - 1];
    EXPECT_EQ(recs[1].extent, parent.extent);
    EXPECT_EQ(recs[1].length, parent.length);
    for (size_t k = 2; k < recs.size(); ++k) {
      const Rec& r = recs[k];
      EXPECT_EQ(r.name.find(';'), std::string::npos) << r.name;
      if (r.dir) dirs.push_back({r.extent, r.length, uint32_t(i + 1), joliet::Ucs2_Name(r.name)});
    }
  }
  const uint32_t size = byte_order::Get_LE32(svd + 132);
  const uint8_t* l = At(img, byte_order::Get_LE32(svd + 140));
  const uint8_t* m = At(img, byte_order::Get_BE32(svd + 148));
  uint32_t at = 0;
  for (size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE("path table record " + std::to_string(i + 1));
    ASSERT_LT(at, size);
    const std::string id = i == 0 ? std::string(1, '\0') : dirs[i].name;
    ASSERT_EQ(l[at], id.size());
    EXPECT_EQ(m[at], id.size());
    EXPECT_EQ(byte_order::Get_LE32(l + at + 2), dirs[i].extent);
    EXPECT_EQ(byte_order::Get_BE32(m + at + 2), dirs[i].extent);
    EXPECT_EQ(byte_order::Get_LE16(l + at + 6), dirs[i].parent_number);
    EXPECT_EQ(byte_order::Get_BE16(m + at + 6), dirs[i].parent_number);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l + at + 8), id.size()), id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + at + 8), id.size()), id);
    at += 8 + uint32_t(id.size()) + uint32_t(id.size() % 2);
  }
  EXPECT_EQ(at, size);
}

std::string Rep(char c, size_t n) { return std::string(n, c); }

// The newest queued message, headline and detail, emptying the queue.
std::string Last_Message() {
  std::string top;
  std::vector<char> h(size_t(ErrQ.Width()) + 1), d(size_t(ErrQ.Width()) + 1);
  while (!ErrQ.Empty()) {
    ErrQ.Get(h.data(), d.data());
    if (top.empty()) top = std::string(h.data()) + " / " + d.data();
  }
  return top;
}

#define EXPECT_MESSAGE(text) EXPECT_NE(Last_Message().find(text), std::string::npos) << "no message: " << (text)

}  // namespace

// One tree with every kind of name the conversion and the uniqueness rules treat: each reader
// must show exactly the names expected.
TEST(JolietTree, ReadersShowTheNamesGiven) {
  TempDir tmp;
  ImageMaker mk;
  mk.File(0, Rep('a', 64));
  mk.File(0, Rep('b', 65), Rep('b', 64));
  mk.File(0, Rep('c', 64) + "XXXXXX", Rep('c', 64));
  mk.File(0, Rep('c', 64) + "YYYYYY", Rep('c', 62) + "~1");
  mk.File(0, "Mixed Case.TXT");
  mk.File(0, "mixed case.txt");
  mk.File(0, "MIXED CASE.txt");
  mk.File(0, "Grüße aus Köln.txt");
  mk.File(0, "日本語のファイル名.doc");
  mk.File(0, "smile \xF0\x9F\x98\x80.txt", "smile _.txt");
  mk.File(0, "report?.txt", "report_.txt");
  mk.File(0, "report*.txt", "report_~1.txt");
  mk.File(0, "report:.txt", "report_~2.txt");
  mk.File(0, "bad \xFF byte", "bad _ byte");
  mk.File(0, "with space and 'quote'");
  // A directory and a file of one Joliet name.
  const int32_t same_dir = mk.Dir(0, "same?", "same_");
  mk.File(same_dir, "inside");
  mk.File(0, "same*", "same_~1");
  // Ten levels down, with a long name at each.
  int32_t deep = 0;
  for (int level = 1; level <= 10; ++level) deep = mk.Dir(deep, "level " + std::to_string(level) + " " + Rep('d', 40));
  mk.File(deep, "bottom.txt");
  // Enough records that the directory takes several blocks.
  const int32_t many = mk.Dir(0, "Many Files");
  for (int i = 0; i < 5000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "file number %04d of the crowd.dat", i);
    mk.File(many, name);
  }
  mk.Dir(0, "Empty Folder");
  const Built b = mk.Write(tmp);
  EXPECT_GT(mk.tree.Dir_Bytes(), 50 * Block);  // "Many Files" alone takes more than 50 blocks
  Check_Structure(Read_File(b.image));
  Check_Readers(b);
}

// Records go by name part, then extension, each padded with spaces, not by their bytes: "a b.c"
// after "a.b", a directory among the files. Dates, extents and lengths are those given.
TEST(JolietTree, RecordsInIdentifierOrder) {
  TempDir tmp;
  ImageMaker mk;
  for (const char* name : {"ab", "a.b", "B", "a b.c", "a", "a.a"}) mk.File(0, name);
  mk.Dir(0, "a-b");
  mk.tree.Set_Root_Date(Date + 60);
  const Built b = mk.Write(tmp);
  const std::string img = Read_File(b.image);
  Check_Structure(img);
  const std::vector<Rec> recs = Read_Dir(img, mk.tree.Root_Extent(), mk.tree.Root_Length());
  std::vector<std::string> order;
  for (const Rec& r : recs) order.push_back(r.name);
  const std::vector<std::string> expected = {std::string(1, '\0'), std::string(1, '\1'), "B", "a", "a.a",
                                             "a.b", "a b.c", "a-b", "ab"};
  EXPECT_EQ(order, expected);
  uint8_t date[7], root_date[7];
  CDTime{int32_t(Date), 0}.Write_Short(date);
  CDTime{int32_t(Date + 60), 0}.Write_Short(root_date);
  ASSERT_EQ(recs.size(), expected.size());
  EXPECT_EQ(recs[0].date, std::string(reinterpret_cast<char*>(root_date), 7));
  EXPECT_EQ(recs[1].date, recs[0].date);
  EXPECT_EQ(mk.tree.Root_Length(), Block);
  for (size_t k = 2; k < recs.size(); ++k) {
    SCOPED_TRACE(recs[k].name);
    EXPECT_EQ(recs[k].date, std::string(reinterpret_cast<char*>(date), 7));
    if (recs[k].dir) continue;
    // Each file holds its own number as text, at its own block.
    const std::string data(reinterpret_cast<const char*>(At(img, recs[k].extent)), recs[k].length);
    EXPECT_EQ(data, std::to_string(recs[k].extent - 22));
  }
  Check_Readers(b);
}

// Names that collide in one directory: the first added keeps its name, the later ones get the
// lowest "~n" that is free, before the extension, within 64 characters.
TEST(JolietTree, CollidingNamesBecomeUnique) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // added in this order into one directory
    std::vector<std::string> shown;
  };
  const std::string name60 = Rep('a', 60) + ".txt";
  const std::string long_ext = "a." + Rep('e', 62);
  const Case cases[] = {
      {"three of one name", {"x", "x", "x"}, {"x", "x~1", "x~2"}},
      {"a suffix already taken", {"x", "x~1", "x"}, {"x", "x~1", "x~2"}},
      {"the extension stays last", {"report.txt", "report.txt"}, {"report.txt", "report~1.txt"}},
      {"made equal by the conversion", {"a?b.txt", "a*b.txt", "a:b.txt"}, {"a_b.txt", "a_b~1.txt", "a_b~2.txt"}},
      {"a full-length name keeps its extension", {name60, name60}, {name60, Rep('a', 58) + "~1.txt"}},
      {"cut alike at 64", {Rep('c', 70), Rep('c', 64) + "Y", Rep('c', 66)},
       {Rep('c', 64), Rep('c', 62) + "~1", Rep('c', 62) + "~2"}},
      {"a two-digit suffix", std::vector<std::string>(12, Rep('n', 64)),
       {Rep('n', 64), Rep('n', 62) + "~1", Rep('n', 62) + "~2", Rep('n', 62) + "~3", Rep('n', 62) + "~4",
        Rep('n', 62) + "~5", Rep('n', 62) + "~6", Rep('n', 62) + "~7", Rep('n', 62) + "~8", Rep('n', 62) + "~9",
        Rep('n', 61) + "~10", Rep('n', 61) + "~11"}},
      {"a leading dot is no extension", {".hidden", ".hidden"}, {".hidden", ".hidden~1"}},
      {"an extension too long to keep", {long_ext, long_ext}, {long_ext, "a." + Rep('e', 60) + "~1"}},
      {"case tells names apart", {"Abc", "abc", "ABC"}, {"Abc", "abc", "ABC"}},
      {"a cut never splits a character", {Rep('x', 63) + "\xC3\xA9\xC3\xA9"}, {Rep('x', 63) + "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    ImageMaker mk;
    const int32_t dir = mk.Dir(0, "d");
    // The same names in another directory keep theirs: uniqueness is per directory.
    const int32_t other = mk.Dir(0, "other");
    mk.File(other, c.names[0]);
    for (size_t i = 0; i < c.names.size(); ++i) mk.File(dir, c.names[i], c.shown[i]);
    const Built b = mk.Write(tmp);
    const std::string img = Read_File(b.image);
    Check_Structure(img);
    const std::vector<Rec> root = Read_Dir(img, mk.tree.Root_Extent(), mk.tree.Root_Length());
    ASSERT_EQ(root.size(), 4u);
    // Files lie in the order added from block 22 on, the other directory's first.
    std::map<uint32_t, std::string> by_block;
    for (const Rec& r : Read_Dir(img, root[2].extent, root[2].length))
      if (!r.dir) by_block[r.extent] = r.name;
    ASSERT_EQ(by_block.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(by_block[23 + uint32_t(i)], c.shown[i]) << i;
    for (const Rec& r : Read_Dir(img, root[3].extent, root[3].length))
      if (!r.dir) {
        EXPECT_EQ(r.name, c.shown[0]);
      }
  }
}

// A directory and a file of one Joliet name: the later one moves aside, whichever kind it is.
TEST(JolietTree, FileAndDirectoryOfOneName) {
  TempDir tmp;
  ImageMaker mk;
  mk.File(0, "same");
  const int32_t d = mk.Dir(0, "same", "same~1");
  mk.File(d, "inside");
  const Built b = mk.Write(tmp);
  Check_Structure(Read_File(b.image));
  Check_Readers(b);
}

TEST(JolietTree, RefusesWhatCannotBeWritten) {
  Last_Message();
  {
    JolietTree t;
    const int32_t file = t.Add_File(0, "f", 30, 1, Date);
    ASSERT_EQ(file, 1);
    for (int32_t parent : {-1, 2, 99, file}) {
      SCOPED_TRACE(parent);
      EXPECT_EQ(t.Add_Dir(parent, "d", Date), -1);
      EXPECT_EQ(t.Add_File(parent, "x", 30, 1, Date), -1);
      EXPECT_MESSAGE("Joliet entry added to no directory");
    }
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(t.Write(f, f, f), -1);
    EXPECT_MESSAGE("Joliet tree written before its layout");
    std::fclose(f);
  }
  {
    // A full disc: the write fails with a message instead of a short directory.
    JolietTree t;
    for (int i = 0; i < 100; ++i) t.Add_File(0, "file " + std::to_string(i), 30, 1, Date);
    uint32_t next = 0;
    ASSERT_EQ(t.Lay_Out(40, next), 0);
    std::FILE* full = std::fopen("/dev/full", "w");
    if (full) {
      std::setvbuf(full, nullptr, _IONBF, 0);
      std::FILE* ok = std::tmpfile();
      EXPECT_EQ(t.Write(full, ok, ok), -1);
      EXPECT_MESSAGE("Write failure in Joliet directories");
      std::FILE* ok2 = std::tmpfile();
      EXPECT_EQ(t.Write(ok2, full, full), -1);
      EXPECT_MESSAGE("Write failure in Joliet path tables");
      std::fclose(ok);
      std::fclose(ok2);
      std::fclose(full);
    }
  }
  {
    // Path table records number their parents in 16 bits.
    JolietTree t;
    for (int i = 0; i < 65534; ++i) ASSERT_GE(t.Add_Dir(0, "d" + std::to_string(i), Date), 0);
    uint32_t next = 0;
    EXPECT_EQ(t.Lay_Out(40, next), 0);
    EXPECT_GE(t.Add_Dir(0, "one too many", Date), 0);
    EXPECT_EQ(t.Lay_Out(40, next), -1);
    EXPECT_MESSAGE("More than 65535 directories for the Joliet path table");
  }
}

// The root alone: one block of "." and "..", one path table record.
TEST(JolietTree, EmptyTree) {
  TempDir tmp;
  ImageMaker mk;
  const Built b = mk.Write(tmp);
  EXPECT_EQ(mk.tree.Root_Length(), Block);
  EXPECT_EQ(mk.tree.Dir_Bytes(), Block);
  EXPECT_EQ(mk.tree.Path_Table_Size(), 10u);
  Check_Structure(Read_File(b.image));
  Check_Readers(b);
}

// The same source names give the same Joliet records as genisoimage writes: identifiers, record
// lengths, kinds, data lengths, and so the same path table size. (genisoimage orders records by
// their plain bytes, so only the order may differ.)
TEST(JolietTree, SameRecordsAsGenisoimage) {
  TempDir tmp;
  const std::vector<std::string> files = {"Read Me.txt", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.txt",
                                          "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.doc", Rep('x', 70), Rep('y', 65),
                                          Rep('z', 64), "Mixed Case.TXT", "Sub Folder/inner file.dat"};
  ImageMaker mk;
  const int32_t sub = mk.Dir(0, "Sub Folder");
  for (const std::string& f : files) {
    tmp.Write("src/" + f, "");
    if (f.rfind("Sub Folder/", 0) == 0) {
      mk.File(sub, f.substr(11));
    } else {
      mk.File(0, f);
    }
  }
  const auto theirs = tmp / "g.iso";
  if (iso::Run_Program({"genisoimage", "-quiet", "-J", "-input-charset", "utf-8", "-o", theirs.string(),
                        (tmp / "src").string()})
          .status != 0)
    GTEST_SKIP() << "genisoimage is not available";
  const Built b = mk.Write(tmp);
  const std::string ours = Read_File(b.image), gen = Read_File(theirs);
  using Summary = std::set<std::tuple<std::string, bool, uint32_t>>;  // name, directory, record bytes
  const auto summary = [](const std::string& img, std::string& sub_name) {
    const uint8_t* svd = At(img, 17);
    Summary s;
    const uint8_t* root = svd + 156;
    const uint32_t extent = byte_order::Get_LE32(root + 2), length = byte_order::Get_LE32(root + 10);
    for (const Rec& r : Read_Dir(img, extent, length)) {
      if (r.name.size() == 1 && r.name[0] < 2) continue;
      s.insert({r.name, r.dir, r.record_length});
      if (r.dir) sub_name = r.name;
    }
    return s;
  };
  std::string a, g;
  EXPECT_EQ(summary(ours, a), summary(gen, g));
  EXPECT_EQ(a, "Sub Folder");
  EXPECT_EQ(byte_order::Get_LE32(At(ours, 17) + 132), byte_order::Get_LE32(At(gen, 17) + 132));
}

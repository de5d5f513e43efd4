// starloom-cli ls and extract over a disc whose session genisoimage -R -J wrote, cut onto the virtual
// writer: the long names beside the level 1 names, the files copied back with their names, modes and
// times, and names on the disc that would lead outside the destination refused.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "common/long_name_source.h"

namespace {
namespace fs = std::filesystem;

class ReadBack : public CliFixture {
protected:
  // The source folder as the disc's first session; extra patches its NM entries first.
  // big: bytes of a further file "big file.bin"; link: a symbolic link "docs/link to notes" besides.
  void Cut_Source(const std::vector<std::pair<std::string, std::string>>& patches = {}, size_t big = 0,
                  bool link = false) {
    ASSERT_TRUE(long_names::Make_Source(dir / "gen"));
    if (big > 0) dir.Write("gen/big file.bin", std::string(big, 'b'));
    if (link) {
      fs::create_symlink("../My Long Notes File.text", dir / "gen/docs/link to notes");
      const struct timespec times[2] = {{1009843199, 0}, {1009843199, 0}};  // docs' time, as before
      ASSERT_EQ(utimensat(AT_FDCWD, (dir / "gen/docs").c_str(), times, 0), 0);
    }
    const fs::path image = dir / "gen.iso";
    ASSERT_TRUE(long_names::Make_Image(dir / "gen", image));
    for (const auto& [name, entry] : patches) ASSERT_EQ(long_names::Patch_NM(image, name, entry), 1) << name;
    const Outcome cut = Run({"write-image", image.string()});
    ASSERT_EQ(cut.status, 0) << cut.err;
  }
};

// mode, size, date, name column of one ls line.
struct Line {
  std::string mode, size, date, name;
};
std::vector<Line> Parse(const Outcome& o) {
  std::vector<Line> out;
  static const std::regex line(R"(^([-dlcbps][-rwxsStT]{9}) +(\d+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.+)$)");
  for (const std::string& l : o.Lines()) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back({m[1], m[2], m[3], m[4]});
    else out.push_back({"<bad line>", "", "", l});
  }
  return out;
}

std::string Local_Date(int64_t t) {
  const std::tm tm = iso9660::To_Local(int32_t(t));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

TEST_F(ReadBack, LsShowsTheLongNamesBesideTheLevel1NamesWithModesSizesAndTimes) {
  Cut_Source();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{"ls"}, {"docs  (DOCS)", "My Long Notes File.text  (MY_LONG_.TEX;1)", "xx_escape.txt  (XX_ESCAP.TXT;1)"}},
      {{"ls", "--session", "1", "/"}, {"docs  (DOCS)", "My Long Notes File.text  (MY_LONG_.TEX;1)",
                                       "xx_escape.txt  (XX_ESCAP.TXT;1)"}},
      {{"ls", "docs"}, {"sub dir  (SUB_DIR)", "Ünïcode naïve.md  (__N__COD.MD;1)"}},
      {{"ls", "\\DOCS\\SUB_DIR"}, {"deep file.bin  (DEEP_FIL.BIN;1)"}},
      {{"ls", "docs/sub dir/deep file.bin"}, {"deep file.bin  (DEEP_FIL.BIN;1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> names;
    for (const Line& l : Parse(o)) names.push_back(l.name);
    EXPECT_EQ(names, c.names) << o.out;
  }
  // The columns of each source entry.
  const Outcome root = Run({"ls"}), deep = Run({"ls", "docs/sub dir"});
  const std::vector<Line> lines = Parse(root);
  ASSERT_EQ(lines.size(), 3u) << root.out;
  EXPECT_EQ(lines[0].mode, "drwxr-x---");
  EXPECT_EQ(lines[0].date, Local_Date(1009843199));
  EXPECT_EQ(lines[1].mode, "-rw-r-----");
  EXPECT_EQ(lines[1].size, "11");
  EXPECT_EQ(lines[1].date, Local_Date(981173106));
  const std::vector<Line> deep_lines = Parse(deep);
  ASSERT_EQ(deep_lines.size(), 1u) << deep.out;
  EXPECT_EQ(deep_lines[0].mode, "-rw-------");
  EXPECT_EQ(deep_lines[0].size, "70000");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "nothing here"},
                                               std::vector<std::string>{"ls", "--session", "2"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(Has(o.err, args.size() == 2 ? "No such file or directory on the CD" : "No such session on the CD"))
        << o.err;
  }
}

TEST_F(ReadBack, ExtractRestoresTheLongNamesModesAndTimes) {
  Cut_Source({}, 0, true);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const Outcome o = Run({"extract", "docs", out.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Has(o.out, "Copied 3 files (75000 bytes) from CD to disk")) << o.out;
  const Outcome file = Run({"extract", "--session", "1", "MY_LONG_.TEX", out.string()});
  EXPECT_EQ(file.status, 0) << file.err;
  for (const long_names::SourceFile& f : long_names::Files()) {
    if (f.path.rfind("docs", 0) != 0 && f.path != "My Long Notes File.text") continue;
    SCOPED_TRACE(f.path);
    const fs::path p = out / f.path;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_EQ(int64_t(st.st_mtime), f.mtime);
    if (f.path.back() != '/') {
      EXPECT_EQ(Read_File(p), f.bytes);
    }
  }
  EXPECT_FALSE(fs::exists(out / "xx_escape.txt")) << "only what was asked for";
  // A symbolic link arrives as an empty plain file that keeps the usual mode, not the link's 0777.
  const fs::path link = out / "docs/link to notes";
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0111, 0u);
  const Outcome listed = Run({"ls", "docs"});
  EXPECT_TRUE(Has(listed.out, "link to notes  (")) << listed.out;
  bool link_line = false;
  for (const Line& l : Parse(listed))
    if (l.name.rfind("link to notes  (", 0) == 0) link_line = l.mode[0] == 'l';
  EXPECT_TRUE(link_line) << listed.out;

  const Outcome not_dir = Run({"extract", "docs", (out / "My Long Notes File.text").string()});
  EXPECT_EQ(not_dir.status, 1);
  EXPECT_TRUE(Has(not_dir.err, "The destination is not a directory")) << not_dir.err;
}

// A Rock Ridge name is used on disk only when it names an entry inside its directory: "../", "/",
// "." or ".." in NM refuse the whole copy before anything is made, as level 1 names of that kind do.
TEST_F(ReadBack, ANameThatLeadsOutsideTheDestinationRefusesTheExtract) {
  const std::string entry_room = std::string(5 + 13, ' ');
  struct Case {
    const char* what;
    std::string nm;
  };
  const Case cases[] = {
      {"a parent step", long_names::NM_Entry("../escape.txt", entry_room.size())},
      {"a slash", long_names::NM_Entry("xx/escape.txt", entry_room.size())},
      {"the parent itself", long_names::NM_Entry("..", entry_room.size())},
      {"the directory itself", long_names::NM_Entry(".", entry_room.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Disc());
    fs::remove(Disc().string() + ".toc");
    fs::remove_all(dir / "gen");
    Cut_Source({{"xx_escape.txt", c.nm}});
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out / "inner");
    const Outcome o = Run({"extract", "/", (out / "inner").string()});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(Has(o.err, "A name on the CD leads outside the destination")) << o.err;
    EXPECT_TRUE(Has(o.err, "Failure in copying the files from CD to disk")) << o.err;
    EXPECT_TRUE(fs::is_empty(out / "inner")) << "nothing is made";
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << "nothing beside it";
  }
}

// Ctrl-C during the copy stops it as it stops a job: at the next chunk, or in a read the drive holds.
TEST_F(ReadBack, CtrlCStopsAnExtract) {
  Cut_Source({}, 3 << 20);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  bool sent = false;
  const auto begin = std::chrono::steady_clock::now();
  const Outcome o = Run_Interrupted({"extract", "big file.bin", out.string()},
                                    {"STARLOOM_VIRTUAL_FAULTS=hold op=28 ms=60000 n=40"}, "Copying from the CD", sent);
  ASSERT_TRUE(sent) << o.out << o.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << "the copy did not stop";
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(Has(o.err, "Failure in copying the files from CD to disk")) << o.err;
  EXPECT_FALSE(Has(o.out, "Copied")) << o.out;
}

// --plain-iso writes the level 1 tree alone, whatever the default is: ls shows the level 1 names
// alone, and an outside reader finds neither extension.
TEST_F(ReadBack, APlainSessionListsItsLevel1NamesAlone) {
  const std::string notes = Put("plain/My Notes.text", "notes\n");
  const Outcome job = Run({"add-session", "--plain-iso", "--work", Work("W"), notes + "=\\MY_NOTES.TEX"});
  ASSERT_EQ(job.status, 0) << job.err;
  const Outcome o = Run({"ls", "my_notes.tex"});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<Line> lines = Parse(o);
  ASSERT_EQ(lines.size(), 1u) << o.out;
  EXPECT_EQ(lines[0].name, "MY_NOTES.TEX;1");
  EXPECT_EQ(lines[0].mode, "-r--r--r--");
  const iso::Run d = iso::Run_Program({"isoinfo", "-d", "-i", Disc().string()});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(Has(d.out, "NO Joliet present")) << d.out;
  EXPECT_TRUE(Has(d.out, "NO Rock Ridge present")) << d.out;
}

}  // namespace

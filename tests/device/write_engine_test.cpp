// Cutting image files to the virtual writer: what the drive receives, what its disc holds, and what
// ISO 9660 readers make of the sessions.
#include "common/virtual_bus.h"
#include "device/write_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/iso_readers.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "device/aspi_transport.h"
#include "device/cd_info.h"
#include "device/disc_drive_fixture.h"
#include "device/disc_query.h"
#include "device/drive_helpers.h"
#include "device/writer_commands.h"
#include "platform/aspi/aspi_manager.h"
#include "scsi/opcodes.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

namespace fs = std::filesystem;

namespace {
// Bytes in one logical block. A byte offset in the disc file is a block address times this, so
// block 17 begins at byte 34816.
constexpr uint32_t Block = 2048;
// Size of the test disc in blocks. The expected free space after a cut is worked out from it.
constexpr uint32_t Capacity = 333000;

// The generator is seeded by the caller, so a given n and seed give the same bytes in every run.
// Different seeds give the source files different contents, so a mix-up between files shows.
std::string Random_Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// Identifiers in a volume descriptor are padded with spaces to their full width. Dropping the
// padding lets a test compare with the bare name.
std::string Trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Judges a cut from three sides: the commands in the drive's log, the raw bytes of the disc file,
// and the files xorriso extracts from a session. Messages are checked apart from these, either as
// displayed lines or as what is left in the queue.
class WriteEngine : public DiscDriveTest {
 protected:
  // (address, blocks) of every WRITE(10) the drive received.
  std::vector<std::pair<uint32_t, uint32_t>> Writes() const {
    std::vector<std::pair<uint32_t, uint32_t>> w;
    // The address is the big-endian field at bytes 2 to 5 of the command block. The count is the
    // low byte of the length field, which is enough for the writes expected here, of 10 blocks at
    // most.
    for (const auto& c : drive->Command_Log())
      if (c.Opcode() == Op::Write_10) w.emplace_back(Get_BE32(&c.cdb[2]), c.cdb[8]);
    return w;
  }
  std::string Disc_Bytes(uint32_t block, uint32_t blocks) const {
    std::string d = Read_File(disc);
    // A disc file that ends before the range asked for is padded with zeros, so substr neither
    // throws nor returns less. For block 17 and 2 blocks the string is at least 38912 bytes; a
    // longer file is not cut.
    d.resize(std::max(d.size(), size_t(block + blocks) * Block));
    return d.substr(size_t(block) * Block, size_t(blocks) * Block);
  }
  // Every line Show_Errors displayed so far.
  std::vector<std::string> Shown() const {
    std::vector<std::string> lines;
    for (const auto& s : reporting.display.shown) lines.insert(lines.end(), s.lines.begin(), s.lines.end());
    return lines;
  }
  // One line containing text anywhere is enough, so callers may give part of a message.
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  // Extracts the session at start from the disc and compares every file of src with its bytes.
  void Expect_Session_Files(uint32_t start, const std::vector<fs::path>& sources) {
    // The start address is part of the folder name, which keeps the extracts of different sessions
    // apart.
    const fs::path out = dir / ("extract-" + std::to_string(start));
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    ASSERT_EQ(iso::Extract_Xorriso(disc, out, start), 0);
    for (const fs::path& root : sources)
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // The contents of each source folder sit at the root of the session, so the path below the
        // source root is also the path in the extract. Files that are only in the extract are not
        // looked for.
        const fs::path rel = fs::relative(e.path(), root);
        EXPECT_EQ(Read_File(out / rel), Read_File(e.path())) << rel;
      }
  }
};

TEST_F(WriteEngine, TwoSessionsFromGenisoimageImagesReadInXorriso) {
  const fs::path src1 = dir / "src1", src2 = dir / "src2";
  dir.Write("src1/A.TXT", "first session\n");
  dir.Write("src1/DOCS/B.BIN", Random_Bytes(100000, 1));
  dir.Write("src2/C.TXT", Random_Bytes(70001, 2));
  const fs::path s1 = dir / "s1.iso", s2 = dir / "s2.iso";
  ASSERT_EQ(
      iso::Run_Program({"genisoimage", "-quiet", "-V", "FIRST", "-o", s1.string(), src1.string()}).status, 0);

  // The fourth argument is 0 here, which leaves the disc open for another session. A 1 marks the
  // last session and closes the disc.
  ASSERT_EQ(Cut_Image_File(s1.c_str(), writer, Descriptor_Of(s1), 0, 0), 0);
  EXPECT_TRUE(reporting.display.shown.empty()) << Shown().front();
  Expect_Session_Files(0, {src1});

  // The second session starts 11400 blocks after the end of the first, and is made for that place.
  const auto layout = drive->Inspect().disc;
  ASSERT_EQ(layout.sessions.size(), 1u);
  // This can be asked only after the first cut. The answer is built into the second image, so that
  // image is right for this one place on the disc.
  const int32_t second = First_Writable_Address(writer);
  EXPECT_EQ(second, int32_t(layout.sessions[0].End() + 11400));
  ASSERT_EQ(iso::Run_Program({"genisoimage", "-quiet", "-V", "SECOND", "-C", "0," + std::to_string(second),
                              "-M", disc.string(), "-o", s2.string(), src2.string()})
                .status,
            0);
  ASSERT_EQ(Cut_Image_File(s2.c_str(), writer, Descriptor_Of(s2), 0, 0), 0);
  EXPECT_TRUE(reporting.Drain().empty());

  CDInfo_C info;
  ASSERT_EQ(Query_CD(info, writer), 0) << Messages();
  EXPECT_EQ(info.Sessions, 2);
  EXPECT_EQ(info.Last_Track, 2);
  EXPECT_EQ(Trimmed(info.Volume_Id), "SECOND");
  // The expected length is the image's size in blocks, but at least 300: an image of 200 blocks
  // would count as 300.
  const uint32_t s2_blocks = uint32_t(std::max<uintmax_t>(fs::file_size(s2) / Block, 300));
  EXPECT_EQ(info.Session_End, uint32_t(second) + s2_blocks);
  // A further session costs 6900 blocks beyond the end of this one. With a session end of 12000
  // the result would be 333000 - 18900 = 314100.
  EXPECT_EQ(info.Blocks_Left, int32_t(Capacity - (info.Session_End + 6900)));

  const iso::Result listing = iso::Xorriso(disc, uint32_t(second));
  EXPECT_TRUE(listing.ok) << listing.run.out << listing.run.err;
  EXPECT_EQ(listing.tree.count("/C.TXT"), 1u);
  EXPECT_EQ(listing.tree.count("/DOCS/B.BIN"), 1u) << "the first session's files stay reachable";
  // Both source folders are compared through the second session alone, since its directory tree
  // took in the first session's through -M.
  Expect_Session_Files(uint32_t(second), {src1, src2});
}

TEST_F(WriteEngine, AJolietImageKeepsItsSupplementaryDescriptorAndItsLongNames) {
  dir.Write("src/A Long Name For Windows.txt", "joliet\n");
  const fs::path image = dir / "j.iso";
  ASSERT_EQ(iso::Run_Program({"genisoimage", "-quiet", "-J", "-V", "JOLIET", "-o", image.string(),
                              (dir / "src").string()})
                .status,
            0);
  // The descriptor passed in is what the engine writes at block 16, so the comparison below begins
  // one block later.
  ASSERT_EQ(Cut_Image_File(image.c_str(), writer, Descriptor_Of(image), 0, 0), 0);
  EXPECT_TRUE(reporting.display.shown.empty()) << Shown().front();
  // The image's descriptor set from block 17 on is on the disc as the image has it.
  const std::string from_image = Read_File(image).substr(17 * Block, 2 * Block);
  // The strings are compared inside EXPECT_TRUE, so a mismatch prints the short text and not 4096
  // bytes of binary data.
  EXPECT_TRUE(Disc_Bytes(17, 2) == from_image) << "supplementary descriptor and terminator";
  const iso::Run listing = iso::Run_Program({"isoinfo", "-J", "-l", "-i", disc.string()});
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.out.find("A Long Name For Windows.txt"), std::string::npos) << listing.out;
}

// Cuts one image as data and as audio. As data, the first 18 blocks are replaced by 16 zero
// blocks, the given descriptor and a terminator; as audio, the image goes to the disc from its
// first byte. The last partial block is filled with zeros either way.
TEST_F(WriteEngine, DescriptorAreaChunksAndTail) {
  // 18 blocks of junk where the descriptors go, then 25 blocks and 1000 bytes of data.
  const std::string image = std::string(18 * Block, '\xEE') + Random_Bytes(25 * Block + 1000, 3);
  const fs::path path = dir.Write("IMAGE.FIL", image);
  PriVolDesc given;
  std::strcpy(given.Volume_Id, "GIVEN");
  std::strcpy(given.Bar_Code, "123456789012");
  uint8_t given_block[Block];
  // The expected block comes from the same Serialize, so this test checks where the descriptor
  // lands, not its format.
  given.Serialize(given_block);

  struct Case {
    const char* name;
    uint8_t audio;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::string disc;  // the first blocks of the disc afterwards
  };
  std::vector<std::pair<uint32_t, uint32_t>> data_writes;
  for (uint32_t a = 0; a < 18; ++a) data_writes.emplace_back(a, 1);
  // The data left is 25 whole blocks and a part of one, 26 in all. Writes of up to 10 blocks split
  // it into 10, 10 and 6, ending at block 44.
  data_writes.insert(data_writes.end(), {{18, 10}, {28, 10}, {38, 6}});
  std::string terminator(Block, '\0');
  // The seven bytes are 0xFF, the five letters of CD001 and 0x01. The literal is in two pieces
  // because a hex escape takes in every hex digit that follows, and C, D and 0 are such digits.
  terminator.replace(0, 7,
                     "\xFF"
                     "CD001\x01");
  const std::string tail_zeros(Block - 1000, '\0');
  const Case cases[] = {
      {"data", 0, data_writes,
       std::string(16 * Block, '\0') + std::string(reinterpret_cast<char*>(given_block), Block) + terminator +
           image.substr(18 * Block) + tail_zeros},
      {"audio", 1, {{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 4}}, image + tail_zeros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects addresses from 0 and leaves its disc closed, so the next one needs a new
    // disc.
    Fresh_Disc();
    ASSERT_EQ(Cut_Image_File(path.c_str(), writer, given, 1, c.audio), 0);
    EXPECT_TRUE(reporting.display.shown.empty()) << Shown().front();
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_TRUE(Disc_Bytes(0, 44) == c.disc) << "disc contents differ";
    bool audio_track = false;
    // Byte 6 of the command that opens the track tells the two kinds apart: it must be 0x05 for
    // audio and anything else for data.
    for (const auto& cmd : drive->Command_Log())
      if (cmd.Opcode() == Op::Start_Write) audio_track = cmd.cdb[6] == 0x05;
    EXPECT_EQ(audio_track, c.audio == 1);
    EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Closed) << "the last session closes the disc";
  }
}

TEST_F(WriteEngine, ReadFailureStillFinishesTheSession) {
  struct Case {
    const char* name;
    uint8_t audio;
    std::string message;
  };
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // On Linux a folder can be opened for reading, but reading from it fails. That gets the engine
  // past its open and into the read error.
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const Case cases[] = {
      {"the image cannot be read", 0, "Read from file failed."},
      {"a short read before the end", 1, "A read, not at EOF, returned less that asked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh_Disc();
    reporting.display.shown.clear();
    std::thread feeder;
    fs::path path = folder;
    if (c.audio) {
      // 10000 bytes, then more only after the engine has read and written the first part.
      path = fifo;
      // Opening a FIFO for writing waits until someone opens it for reading, so this needs its own
      // thread while the engine opens the other end.
      feeder = std::thread([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << std::string(10000, 'a') << std::flush;
        // With the flush before it, the pause keeps the two parts apart. Without it one read could
        // return all 15000 bytes, and no data would follow the short read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out << std::string(5000, 'b');
      });
    }
    EXPECT_EQ(Cut_Image_File(path.c_str(), writer, PriVolDesc(), 0, c.audio), -1);
    // A std::thread that is still joinable when destroyed ends the whole program. In the folder
    // case no thread was started.
    if (feeder.joinable()) feeder.join();
    EXPECT_TRUE(Has(Shown(), c.message));
    EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Appendable) << "the session is still fixated";
  }
}

TEST_F(WriteEngine, UnopenableImageIsShownAndNothingIsSent) {
  EXPECT_EQ(Cut_Image_File((dir / "missing.fil").c_str(), writer, PriVolDesc(), 0, 0), -1);
  ASSERT_EQ(reporting.display.shown.size(), 1u);
  EXPECT_EQ(reporting.display.shown[0].lines,
            (std::vector<std::string>{"Unble to open source file", "No such file or directory"}));
  // The source file is opened before the first command, so a wrong path costs nothing on the disc.
  EXPECT_TRUE(drive->Command_Log().empty());
}

TEST_F(WriteEngine, FailedWriteLeavesTheTrackAsItIs) {
  const fs::path path = dir.Write("IMAGE.FIL", Random_Bytes(60 * Block, 4));
  drive->Add_Fault(FaultRule::Fail(Op::Write_10, 20, 3, 0x33));  // the second data WRITE, after 18 descriptor blocks
  EXPECT_EQ(Cut_Image_File(path.c_str(), writer, PriVolDesc(), 0, 0), -1);
  const auto messages = reporting.Drain();
  EXPECT_TRUE(Has(messages, "User Message|SCSI command has completed with an error."));
  EXPECT_TRUE(Has(messages, "User Message|Error in write, most likely from dust on disk"));
  // Writes 1 to 18 are the descriptor blocks, 19 covers blocks 18 to 27, and 20 fails at block 28.
  // The full image would take 23 writes, so this shows that the engine neither repeats the failed
  // one nor goes on.
  EXPECT_EQ(Writes().size(), 20u);
  EXPECT_FALSE(Sent(Op::Synchronize_Cache));
  EXPECT_FALSE(Sent(Op::Fixate));
  // Unlike after a failed read, the track is neither flushed nor fixated.
  EXPECT_EQ(drive->Inspect().disc.State(), DiscState::Writing);
}
}  // namespace

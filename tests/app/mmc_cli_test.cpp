// starloom-cli with the virtual writer answering as an MMC writer (STARLOOM_VIRTUAL_DIALECT=mmc):
// the writer listed as such, whole add-session jobs that the ISO readers read and that verify, one
// disc written in turns under both command sets, a power cut in the middle of a write and its
// repair, and BLANK on a CD-RW.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "command_trail.h"
#include "e2e_checks.h"

namespace {
using e2e::Files;

const std::string Mmc = "STARLOOM_VIRTUAL_DIALECT=mmc";
const std::string Cdrw = "STARLOOM_VIRTUAL_MEDIUM=cdrw";

class MmcCli : public CliFixture {
protected:
  // `extra` is taken by value, so the dialect setting can be appended without changing the
  // caller's list, and a test's own settings for log, faults or medium go along with it.
  Outcome Mmc_Run(const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
    extra.push_back(Mmc);
    return Run(args, extra);
  }
  // One add-session job of one file under the given command set; its files are added to `files`.
  void Add(const std::string& name, const std::string& bytes, Files& files, bool mmc,
           const std::vector<std::string>& options = {}) {
    // Both the source and the work directory are named after the file, so jobs within one test
    // need different names to stay apart.
    const std::string source = Put(name, bytes);
    std::vector<std::string> args = {"add-session", "--work", Work("W-" + name)};
    args.insert(args.end(), options.begin(), options.end());
    std::string cd_name = name;
    std::transform(cd_name.begin(), cd_name.end(), cd_name.begin(), ::toupper);
    // The job is given the name with a backslash, while `files` keeps it with a slash: "b.bin" is
    // passed as "\B.BIN" and expected as "/B.BIN".
    args.push_back(source + "=\\" + cd_name);
    const Outcome o = mmc ? Mmc_Run(args) : Run(args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // The entry is made after the assertion on the exit status, so a job that failed leaves
    // `files` as it was.
    files["/" + cd_name] = bytes;
    const Outcome verify = mmc ? Mmc_Run({"verify", "--work", Work("W-" + name)}) : Run({"verify", "--work", Work("W-" + name)});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }
};

TEST_F(MmcCli, DevicesListsTheMmcWriterAndTheJobsTakeItByDefault) {
  const Outcome o = Mmc_Run({"devices"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.Lines(), (std::vector<std::string>{
                           "Adapter   SCSI ID   LUN   Dev Tp   Device Name",
                           "0            4             0       5            STARLOOM VIRTUAL CD-RW    (MMC)",
                       }));
  // No device is named in the arguments, so the command has to settle on the listed writer by
  // itself.
  const Outcome disc = Mmc_Run({"disc"});
  EXPECT_EQ(disc.status, 0) << disc.out << disc.err;
}

TEST_F(MmcCli, SessionsWrittenUnderMmcReadAndVerifyAndCarryTheEarlierFiles) {
  Files files;
  // The trail of the first job: one TAO track from the next writable address, then closing.
  const std::string source = Put("a.txt", "the first session\n");
  const Outcome first = Mmc_Run({"add-session", "--work", Work("W1"), source + "=\\A.TXT"},
                                {"STARLOOM_VIRTUAL_LOG=/dev/stdout"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  files["/A.TXT"] = "the first session\n";
  // The log was sent to standard output, so the trail is parsed out of the same text that holds
  // the job's own messages.
  const std::vector<trail::Entry> entries = trail::Parse(first.out);
  std::vector<uint8_t> ops;
  // The address where the next write must begin. A write of 30 blocks at 0 moves it to 30, so a
  // gap, an overlap or a write out of order fails at the next 0x2A.
  int64_t next = 0;
  for (const trail::Entry& e : entries) {
    if (!e.command) continue;
    ops.push_back(e.op);
    EXPECT_LT(e.op, 0xE0) << "a vendor command went to an MMC writer: " << e.line;
    if (e.op == 0x2A) {
      EXPECT_EQ(e.block, next) << e.line;
      EXPECT_LE(e.blocks, 30) << e.line;
      next = e.block + e.blocks;
    }
  }
  EXPECT_GE(next, 300) << "a short track is padded to 300 blocks";
  const auto sync = std::find(ops.begin(), ops.end(), uint8_t(0x35));
  ASSERT_NE(sync, ops.end());
  // The slice starts at the first SYNCHRONIZE CACHE (0x35) and stops before the first 0x1E after
  // it, which allows or prevents medium removal, so unlocking the tray is not part of the compared
  // list.
  const std::vector<uint8_t> closing(sync, std::find(sync, ops.end(), uint8_t(0x1E)));
  // The order matters: the cache is flushed, the mode page is read and set (0x5A, 0x55), the disc
  // information is read (0x51), and then come two closes (0x5B), each followed by a TEST UNIT
  // READY (0x00).
  EXPECT_EQ(closing, (std::vector<uint8_t>{0x35, 0x5A, 0x5A, 0x55, 0x51, 0x5B, 0x00, 0x5B, 0x00}));
  EXPECT_EQ(Check(0, files), "");
  const Outcome verify = Mmc_Run({"verify", "--work", Work("W1")});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

  // 700000 bytes fill 342 blocks, so this file alone is longer than the 300 blocks to which a
  // short track is padded.
  Add("b.bin", e2e::Bytes(700000, 3), files, true, {"--mode", "image"});
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  // The first session takes blocks 0 to 299. The next begins 11400 blocks after its end, at 11700,
  // past the lead-out, lead-in and pregap between the two.
  EXPECT_EQ(starts[1], 300u + 11400u);
  EXPECT_EQ(Check(starts[1], files), "") << "the second session carries the first's files";
}

TEST_F(MmcCli, OneDiscWrittenInTurnsUnderBothCommandSets) {
  Files files;
  Add("vendor1.txt", "under the vendor set\n", files, false);
  Add("mmc2.bin", e2e::Bytes(300000, 5), files, true);
  Add("vendor3.txt", "the vendor set again\n", files, false);
  const std::vector<uint32_t> starts = Session_Starts();
  // This has to stop the test on a mismatch, since `starts[2]` is read next.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(Check(starts[2], files), "");
  // Both read the same disc alike.
  const Outcome vendor = Run({"disc"}), mmc = Mmc_Run({"disc"});
  // The whole text is compared, so the disc report must not mention which command set was used.
  EXPECT_EQ(vendor.out, mmc.out);
}

TEST_F(MmcCli, APowerCutInTheMiddleIsFixedAndTheNextSessionVerifies) {
  Files files;
  Add("one.txt", "before the power cut\n", files, true);
  // 12 MiB is 6144 blocks of 2048 bytes, so the power cut set below at 3000 blocks falls about
  // halfway through the data.
  Put("two/big.bin", e2e::Bytes(12 << 20, 12));
  // The job is run directly because `Add` asserts success, and its file is not put into `files`,
  // so the final check does not expect it.
  const Outcome cut =
      Mmc_Run({"add-session", "--work", Work("W2"), (dir / "src" / "two").string() + "=\\TWO"},
              {"STARLOOM_VIRTUAL_FAULTS=power blocks=3000"});
  ASSERT_NE(cut.status, 0) << cut.out;
  const Outcome shown = Mmc_Run({"disc"});
  EXPECT_TRUE(Has(shown.out, "(incomplete)")) << shown.out;

  // With the log on standard output, the messages and the opcodes sent can both be searched for in
  // `fixed.out`.
  const Outcome fixed = Mmc_Run({"fix"}, {"STARLOOM_VIRTUAL_LOG=/dev/stdout"});
  EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
  // The first job wrote track 1, so the interrupted one left track 2 behind.
  EXPECT_TRUE(Has(fixed.out, "Trying to repair track 2\n")) << fixed.out;
  EXPECT_TRUE(Has(fixed.out, "Attempting to fixate the CD\n")) << fixed.out;
  EXPECT_FALSE(Has(fixed.out, "op=2A")) << "a damaged track takes no writes:\n" << fixed.out;
  EXPECT_TRUE(Has(fixed.out, "op=5B")) << fixed.out;
  const Outcome repaired = Mmc_Run({"disc"});
  EXPECT_FALSE(Has(repaired.out, "(incomplete)")) << repaired.out;

  const std::string more = Put("more.txt", "after the repair\n");
  const Outcome next = Mmc_Run({"add-session", "--work", Work("W3"), more + "=\\MORE.TXT"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_TRUE(Has(next.out, "Session 2 is not whole on the CD: the files of session 1 are carried\n")) << next.out;
  const Outcome verify = Mmc_Run({"verify", "--work", Work("W3")});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  const std::vector<uint32_t> starts = Session_Starts();
  // The repaired session still counts as one, which puts the new session third, at index 2.
  ASSERT_EQ(starts.size(), 3u);
  files["/MORE.TXT"] = "after the repair\n";
  EXPECT_EQ(Check(starts[2], files), "");
  // The first session must still read by itself from block 0, with its single file, after the
  // repair and the later write.
  EXPECT_EQ(Check(0, {{"/ONE.TXT", "before the power cut\n"}}), "");
}

TEST_F(MmcCli, BlankErasesACdRwAndRefusesACdR) {
  Files files;
  Add("old.txt", "to be erased\n", files, true);
  // The medium is not set to CD-RW here, so the refusal comes from the disc and not from the
  // command set.
  const Outcome refused = Mmc_Run({"blank"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_TRUE(Has(refused.err, "Only a CD-RW can be blanked")) << refused.err;
  EXPECT_EQ(Session_Starts().size(), 1u) << "the CD-R is as it was";

  // The first element spells out its type because the type of the list is deduced from it; the
  // second is then converted. The argument count, 1 or 2, also tells the passes apart in the trace
  // and in the work directory's name.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"blank"}, {"blank", "--full"}}) {
    SCOPED_TRACE(args.size() == 1 ? "fast" : "full");
    // Each pass first writes a session, so that there is something to erase. In the first pass it
    // joins the one that holds OLD.TXT; in the second the disc has just been blanked.
    const Outcome rewritten = Mmc_Run({"add-session", "--work", Work("W-" + std::to_string(args.size())),
                                       Put("new.txt", "rewritten\n") + "=\\NEW.TXT"},
                                      {Cdrw});
    ASSERT_EQ(rewritten.status, 0) << rewritten.out << rewritten.err;
    const Outcome blanked = Mmc_Run(args, {Cdrw});
    EXPECT_EQ(blanked.status, 0) << blanked.out << blanked.err;
    EXPECT_TRUE(Has(blanked.out, "The CD-RW is blank\n")) << blanked.out;
    const Outcome shown = Mmc_Run({"disc"}, {Cdrw});
    EXPECT_TRUE(Session_Starts().empty()) << shown.out;
  }
  const std::string again = Put("again.txt", "on the blank CD-RW\n");
  // A blanked disc must take a first session at block 0 again, which the check below reads from
  // there.
  const Outcome first = Mmc_Run({"add-session", "--work", Work("W9"), again + "=\\AGAIN.TXT"}, {Cdrw});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(Check(0, {{"/AGAIN.TXT", "on the blank CD-RW\n"}}), "");

  // Under the vendor command set the message speaks of the writer, not of the disc as in the first
  // refusal.
  const Outcome vendor = Run({"blank"});
  EXPECT_EQ(vendor.status, 1);
  EXPECT_TRUE(Has(vendor.err, "This writer can not blank a disc")) << vendor.err;
}
}  // namespace

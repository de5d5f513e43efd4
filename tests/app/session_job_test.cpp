// The session job end to end, in process: the program's state as the main window holds it, the
// virtual writer with its disc in a temporary folder, real source trees, and outside ISO 9660 readers
// on every disc written. What the user would see (status lines, shown messages, buttons) is kept on
// one timeline.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_setup.h"
#include "app/main_state.h"
#include "app/session_job.h"
#include "app/tray.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "e2e_checks.h"
#include "image/cd_image_test_access.h"
#include "platform/aspi/aspi_manager.h"
#include "device/aspi_transport.h"
#include "device/device_wait.h"
#include "device/disc_query.h"
#include "device/disc_repair.h"
#include "scsi/opcodes.h"
#include "support/stop_request.h"
#include "virtual_writer/fault_rules.h"
#include "support/message_pump.h"
#include "support/text_utils.h"
#include "virtual_writer/virtual_writer.h"

namespace Op = scsi::op;

namespace {
namespace fs = std::filesystem;
using e2e::Files;

// The user's view of the main window: the status report, the error display and the buttons.
class Screen final : public ReportList, public ErrorDisplay, public MainUi {
public:
  enum Kind { Status, Shown, Enable, Disable, Text };
  struct Event {
    Kind kind;
    std::string text;  // a status line, a shown entry ("kind|text"), a button text
    int id = 0;
  };

  int Add_Line(const char* text) override {
    lines.emplace_back(text);
    events.push_back({Status, text});
    if (on_line) on_line(lines.back());
    return 0;
  }
  int Count() const override { return int(lines.size()); }
  void Select(int) override {}
  int Get_Line(int index, std::string& out) const override {
    if (index < 0 || index >= Count()) return -1;
    out = lines[size_t(index)];
    return 0;
  }
  void Clear() override { lines.clear(); }

  void Message_Box(WindowHandle, const char* text, const char* caption) override {
    events.push_back({Shown, std::string(text) + "|" + caption});
  }
  // Newest first, each detail indented by three spaces; recorded oldest first.
  void List_Dialog(WindowHandle, const char* const* shown, int count) override {
    std::vector<std::string> entries;
    for (int i = 0; i + 1 < count; i += 2) entries.push_back(std::string(shown[i]) + "|" + (shown[i + 1] + 3));
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) events.push_back({Shown, *it});
  }

  void Enable_Button(int id, bool enable) override { events.push_back({enable ? Enable : Disable, {}, id}); }
  void Set_Button_Text(int id, const char* text) override { events.push_back({Text, text, id}); }
  WindowHandle Owner() override { return this; }

  // The job's own progress lines, in order; echoes of queued messages and the verify's lists are
  // left out.
  std::vector<std::string> Job_Lines() const {
    static const std::set<std::string> job = {
        "Creating DB of files to copy", "No files specified", "Creating and writing the image file",
        "Creating image file to write to the CD", "Finished writing image", "Cutting the CD", "CD has been cut",
        "Finished writing the image to CD", "Verifying all files on CD are correct",
        "All files were cut to cd correctly", "Cancel requested"};
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (job.count(l) || l.rfind("Adding ", 0) == 0) out.push_back(l);
    return out;
  }
  // The verify's mismatch lines, in order.
  std::vector<std::string> Verify_Lines() const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind("File Did Not Verify", 0) == 0 || l.rfind("   Disk: ", 0) == 0 || l.rfind("More than 10", 0) == 0)
        out.push_back(l);
    return out;
  }
  // Every entry shown, oldest first.
  std::vector<std::string> Shown_Messages() const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.kind == Shown) out.push_back(e.text);
    return out;
  }
  bool Was_Shown(const std::string& entry) const {
    const auto shown = Shown_Messages();
    return std::find(shown.begin(), shown.end(), entry) != shown.end();
  }
  // Index of the first such event, or -1.
  int Find(Kind kind, const std::string& text) const {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].kind == kind && events[i].text == text) return int(i);
    return -1;
  }
  void Forget() {
    events.clear();
    lines.clear();
  }

  std::vector<Event> events;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_line;  // lets a test act in the middle of a job
};

// The message pump of the process, handed to a test's hook while it is set.
std::function<void()> pump_hook;
void Pump() {
  if (pump_hook) pump_hook();
}

constexpr int Job_Buttons[] = {Id_Add_Path,   Id_Delete_Path,  Id_Modify_Path, Id_Setup_Session,
                               Id_Lock_Unlock, Id_CD_Utilities, Id_Add_Session, Id_Eject_Tray,
                               Id_Print_Report, Id_Clear_Report};

class SessionJob : public ::testing::Test {
protected:
  void SetUp() override {
    Set_Error_Display(&screen);
    Set_Message_Pump(Pump);
    Start_Writer(Config(Disc()));
    ASSERT_EQ(Main_Setup(state, &screen, screen, false), 0);
    ASSERT_TRUE(state.Setup->Writer.Valid) << "the virtual writer is the default writer";
    Use_Work_Dir(Next_Work_Dir());
    screen.Forget();
  }
  void TearDown() override {
    pump_hook = nullptr;
    Set_Message_Pump(nullptr);
    Aspi::Shutdown();
    Set_Error_Display(nullptr);
  }

  // (Re)starts the ASPI manager with one virtual writer at adapter 0, target 4: the setup's writer.
  void Start_Writer(const VirtualWriterConfig& config) {
    Aspi::Shutdown();
    writer.reset();  // the old drive lets go of the disc first
    writer = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(writer));
  }

  // The test writer on that disc, under the test's command set.
  VirtualWriterConfig Config(const fs::path& disc) const {
    VirtualWriterConfig config = Test_Writer_Config(disc);
    config.dialect = dialect;
    return config;
  }
  fs::path Disc() const { return dir / "disc.img"; }
  fs::path Work() const { return state.Setup->Work_Dir; }
  std::string Next_Work_Dir() { return (dir / ("WORK" + std::to_string(++work_dirs))).string(); }
  void Use_Work_Dir(const std::string& path) { Copy_Text(state.Setup->Work_Dir, path.c_str(), 256); }
  void Add_Item(const std::string& source, const std::string& cd_path) {
    for (auto& slot : *state.Items) {
      if (slot) continue;
      slot = std::make_unique<PathItem_T>();  // value-initialised: both names all zeros
      Copy_Text(slot->Source_Name, source.c_str(), sizeof slot->Source_Name);
      Copy_Text(slot->CD_Name, cd_path.c_str(), sizeof slot->CD_Name);
      return;
    }
    FAIL() << "item table full";
  }
  void Clear_Items() {
    for (auto& slot : *state.Items) slot.reset();
  }
  // Writes a source file under src/ and returns its path.
  std::string Put(const std::string& rel, const std::string& bytes) { return dir.Write("src/" + rel, bytes).string(); }

  // As the user does it: lock the tray (which queries the disc), then press the job button.
  int16_t Run_Job() {
    Lock_Tray(state, screen);
    EXPECT_EQ(state.Tray_Locked, 1);
    screen.Forget();
    return Session_Job(state, screen);
  }
  // A job that writes the items as the next session with the given mode; new work directory.
  int16_t Write_Session(int16_t mode) {
    Use_Work_Dir(Next_Work_Dir());
    state.Setup->Image_Mode = mode;
    state.Setup->Verify_CD = 0;
    return Run_Job();
  }
  // The verify job over the work directory of the last build.
  int16_t Verify_Job() {
    state.Setup->Verify_CD = 1;
    state.Setup->Image_Mode = CDSetup_T::Mode_Existing_Image;
    return Run_Job();
  }

  std::vector<uint32_t> Session_Starts() const {
    std::vector<uint32_t> out;
    for (const SessionRecord& s : writer->Inspect().disc.sessions) out.push_back(s.Start());
    return out;
  }
  bool Disc_Is_Blank() const { return writer->Inspect().disc.sessions.empty(); }
  std::string Check(uint32_t start, const Files& files) {
    return e2e::Check_Session(Disc(), start, files, dir / "check");
  }
  // The state the end of every job leaves: buttons back, tray unlocked, job over.
  void Expect_Released() {
    EXPECT_EQ(state.Job_Running, 0);
    EXPECT_EQ(state.Tray_Locked, 0);
    EXPECT_FALSE(writer->Inspect().locked);
    EXPECT_NE(screen.Find(Screen::Text, "Lock Tray"), -1);
  }

  TempDir dir;
  WriterDialect dialect = WriterDialect::Vendor;
  std::shared_ptr<VirtualWriter> writer;
  Screen screen;
  MainState state;
  int work_dirs = 0;
};

// ---- Jobs that write ----

// Each image mode, under each command set of the virtual writer.
class EachMode : public SessionJob, public ::testing::WithParamInterface<std::tuple<int16_t, std::string>> {
protected:
  EachMode() {
    if (std::get<1>(GetParam()) == "mmc") dialect = WriterDialect::Mmc;
  }
};

TEST_P(EachMode, TwoItemsBecomeOneReadableSession) {
  const int16_t mode = std::get<0>(GetParam());
  const std::string docs = fs::path(Put("docs/readme.txt", "read me\n")).parent_path().string();
  Put("docs/guide/intro.txt", e2e::Bytes(5000, 1));
  const std::string data = Put("data.bin", e2e::Bytes(70000, 2));
  Add_Item(docs, "\\DOCS");
  Add_Item(data, "\\DATA.BIN");
  uint8_t running_while_adding = 0;
  screen.on_line = [&](const std::string& l) {
    if (l.rfind("Adding ", 0) == 0) running_while_adding = state.Job_Running;
  };
  state.Setup->Image_Mode = mode;

  ASSERT_EQ(Run_Job(), 0);

  EXPECT_EQ(screen.Job_Lines(),
            e2e::Job_Lines({docs, data}, mode == CDSetup_T::Mode_Direct ? e2e::Direct_Lines_After_Adding
                                                                        : e2e::Image_Lines_After_Adding));
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{});

  // Ten buttons off before the first item and on again in the same order; the tray's unlock then
  // disables "Add Session" once more.
  std::vector<std::string> buttons;
  for (const Screen::Event& e : screen.events) {
    if (e.kind == Screen::Enable || e.kind == Screen::Disable)
      buttons.push_back((e.kind == Screen::Enable ? "on " : "off ") + std::to_string(e.id));
  }
  std::vector<std::string> expected_buttons;
  for (int id : Job_Buttons) expected_buttons.push_back("off " + std::to_string(id));
  for (int id : Job_Buttons) expected_buttons.push_back("on " + std::to_string(id));
  expected_buttons.push_back("off " + std::to_string(Id_Add_Session));
  EXPECT_EQ(buttons, expected_buttons);
  EXPECT_LT(screen.Find(Screen::Status, "Creating DB of files to copy"), screen.Find(Screen::Disable, ""));
  EXPECT_LT(screen.Find(Screen::Disable, ""), screen.Find(Screen::Status, "Adding " + docs));
  EXPECT_EQ(running_while_adding, 1);
  Expect_Released();

  ASSERT_EQ(Session_Starts(), std::vector<uint32_t>{0});
  const Files files = {{"/DOCS/README.TXT", "read me\n"},
                       {"/DOCS/GUIDE/INTRO.TXT", e2e::Bytes(5000, 1)},
                       {"/DATA.BIN", e2e::Bytes(70000, 2)}};
  EXPECT_EQ(Check(0, files), "");
  if (mode == CDSetup_T::Mode_New_Image) {
    // The session on the disc is the image file, its descriptor as read back from it included.
    const std::string image = Read_File(Work() / "IMAGE.FIL");
    ASSERT_EQ(image.size() % 2048, 0u);
    EXPECT_TRUE(Read_File(Disc()).compare(0, image.size(), image) == 0);
  }
  for (const char* name : {"IMAGEDB.DAT", "PATHTBLL", "PATHTBLM", "DIRFILE"})
    EXPECT_TRUE(fs::exists(Work() / name)) << name << " stays for a verify job";
}

INSTANTIATE_TEST_SUITE_P(WriteDirectAndNewImage, EachMode,
                         ::testing::Combine(::testing::Values(int16_t(0), int16_t(1)),
                                            ::testing::Values(std::string("vendor"), std::string("mmc"))),
                         [](const ::testing::TestParamInfo<std::tuple<int16_t, std::string>>& info) {
                           return std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// The same job under each command set of the virtual writer: "vendor" (its default) and "mmc".
class EachDialect : public SessionJob, public ::testing::WithParamInterface<std::string> {
protected:
  EachDialect() {
    if (GetParam() == "mmc") dialect = WriterDialect::Mmc;
  }
  // The command that fixates a session: the vendor set's own, or MMC's CLOSE TRACK/SESSION.
  uint8_t Fixate_Op() const { return dialect == WriterDialect::Mmc ? Op::Close_Track_Session : Op::Fixate; }
};
INSTANTIATE_TEST_SUITE_P(Dialects, EachDialect, ::testing::Values(std::string("vendor"), std::string("mmc")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(EachDialect, ExistingImageIsCutWithoutBuilding) {
  Add_Item(Put("tree/a.txt", "first\n"), "\\A.TXT");
  Add_Item(fs::path(Put("tree/sub/b.bin", e2e::Bytes(9000, 3))).parent_path().string(), "\\SUB");
  ASSERT_EQ(Write_Session(1), 0);
  const std::string first_disc = Read_File(Disc());

  // Another blank disc in the drive, the same work directory: the image is written again.
  Start_Writer(Config(dir / "second.img"));
  state.Setup->Image_Mode = CDSetup_T::Mode_Existing_Image;
  state.Setup->Cleanup = 1;
  ASSERT_EQ(Run_Job(), 0);

  EXPECT_EQ(screen.Job_Lines(),
            (std::vector<std::string>{"Cutting the CD", "CD has been cut", "Finished writing the image to CD"}));
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{});
  EXPECT_EQ(Read_File(dir / "second.img"), first_disc);
  EXPECT_FALSE(fs::exists(Work())) << "cleanup removes the work directory";
  Expect_Released();
}

TEST_P(EachDialect, ThreeSessionsKeepEveryEarlierFile) {
  Files files;
  // Session 1, written direct: a tree with an empty file.
  const std::string one = fs::path(Put("s1/docs/readme.txt", "one\n")).parent_path().parent_path().string();
  Put("s1/data/a.bin", e2e::Bytes(5000, 10));
  Put("s1/empty.txt", "");
  Add_Item(one, "\\");
  ASSERT_EQ(Write_Session(0), 0);
  files = {{"/DOCS/README.TXT", "one\n"}, {"/DATA/A.BIN", e2e::Bytes(5000, 10)}, {"/EMPTY.TXT", ""}};

  // Session 2, through an image file, cleaned up: a new file beside an old one, and README again.
  Clear_Items();
  Add_Item(Put("s2/b.bin", e2e::Bytes(3000, 11)), "\\DATA\\B.BIN");
  Add_Item(Put("s2/readme.txt", "two, longer than one\n"), "\\DOCS\\README.TXT");
  state.Setup->Cleanup = 1;
  ASSERT_EQ(Write_Session(1), 0);
  files["/DATA/B.BIN"] = e2e::Bytes(3000, 11);
  files["/DOCS/README.TXT"] = "two, longer than one\n";

  // Session 3, direct again: a new directory, README a third time.
  Clear_Items();
  Add_Item(fs::path(Put("s3/new/x.txt", "x\n")).parent_path().string(), "\\NEW");
  Add_Item(Put("s3/readme.txt", "three\n"), "\\DOCS\\README.TXT");
  ASSERT_EQ(Write_Session(0), 0);
  files["/NEW/X.TXT"] = "x\n";
  files["/DOCS/README.TXT"] = "three\n";

  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(state.Image.State().Layout.Session_Start, starts[2]) << "the builder laid out for where the drive wrote";
  EXPECT_EQ(Check(starts[2], files), "");

  // The earlier sessions are still there as they were written.
  EXPECT_EQ(Check(starts[0], {{"/DOCS/README.TXT", "one\n"}, {"/DATA/A.BIN", e2e::Bytes(5000, 10)}, {"/EMPTY.TXT", ""}}),
            "");
  EXPECT_EQ(Check(starts[1], {{"/DOCS/README.TXT", "two, longer than one\n"},
                              {"/DATA/A.BIN", e2e::Bytes(5000, 10)},
                              {"/DATA/B.BIN", e2e::Bytes(3000, 11)},
                              {"/EMPTY.TXT", ""}}),
            "");

  // The file added again carries the next version, and only the newest entry is listed.
  const fs::path view = dir / "view3.iso";
  ASSERT_TRUE(iso::Session_View(Disc(), {}, starts[2], view));
  const std::string listing = iso::Isoinfo(view).run.out;
  EXPECT_NE(listing.find("README.TXT;3"), std::string::npos) << listing;
  size_t readmes = 0;
  for (size_t at = listing.find("README.TXT;"); at != std::string::npos; at = listing.find("README.TXT;", at + 1)) ++readmes;
  EXPECT_EQ(readmes, 1u) << listing;
}

TEST_F(SessionJob, PauseForWritingSitsWhereTheModeSaysSo) {
  Add_Item(Put("p.txt", "pause\n"), "\\P.TXT");
  state.Setup->Pause_Write = 1;
  const std::string pause = "User Message|Ready to write image to CD writer";

  ASSERT_EQ(Write_Session(0), 0);
  // Direct: before the image is generated.
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{pause});
  EXPECT_LT(screen.Find(Screen::Status, "Adding " + (dir / "src/p.txt").string()), screen.Find(Screen::Shown, pause));
  EXPECT_LT(screen.Find(Screen::Shown, pause), screen.Find(Screen::Status, "Creating and writing the image file"));

  ASSERT_EQ(Write_Session(1), 0);
  // Image file: once it is complete, between "Cutting the CD" and the writing.
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{pause});
  EXPECT_LT(screen.Find(Screen::Status, "Cutting the CD"), screen.Find(Screen::Shown, pause));
  EXPECT_LT(screen.Find(Screen::Shown, pause), screen.Find(Screen::Status, "CD has been cut"));
}

class AudioFormat : public SessionJob, public ::testing::WithParamInterface<int16_t> {};

TEST_P(AudioFormat, OneSourceGoesOutUnchangedAsAnAudioTrack) {
  const int16_t mode = GetParam();
  const std::string audio = e2e::Bytes(200001, 20);
  const std::string source = Put("track.raw", audio);
  Add_Item(source, "\\TRACK.RAW");
  state.Setup->CD_Format = CDSetup_T::Format_Audio;

  ASSERT_EQ(Write_Session(mode), 0);

  EXPECT_EQ(screen.Job_Lines(),
            e2e::Job_Lines({source}, mode == CDSetup_T::Mode_Direct ? e2e::Direct_Lines_After_Adding
                                                                    : e2e::Image_Lines_After_Adding));
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{});

  const VirtualWriter::Status status = writer->Inspect();
  ASSERT_EQ(status.disc.sessions.size(), 1u);
  ASSERT_EQ(status.disc.sessions[0].tracks.size(), 1u);
  const TrackRecord& track = status.disc.sessions[0].tracks[0];
  EXPECT_TRUE(track.audio);
  EXPECT_EQ(track.start, 0u);
  // No descriptors: the file from its first byte, its last block filled with zeros.
  const std::string disc = Read_File(Disc());
  ASSERT_GE(disc.size(), 98u * 2048);
  EXPECT_TRUE(disc.compare(0, audio.size(), audio) == 0);
  EXPECT_EQ(disc.substr(audio.size(), 98 * 2048 - audio.size()), std::string(98 * 2048 - audio.size(), '\0'));
}

INSTANTIATE_TEST_SUITE_P(WriteDirectAndNewImage, AudioFormat, ::testing::Values(int16_t(0), int16_t(1)));

// ---- The verify job ----

TEST_P(EachDialect, VerifyComparesTheNewFilesOnly) {
  // Session 1's file is carried into session 2 but is not compared again, so a byte that reads back
  // wrong there goes unnoticed by this verify. Level 1 only: OLD.TXT lies at block 18.
  state.Setup->Long_Names = CDSetup_T::Names_Plain;
  Add_Item(Put("old.txt", "old file\n"), "\\OLD.TXT");
  ASSERT_EQ(Write_Session(0), 0);
  Clear_Items();
  Add_Item(fs::path(Put("new/one.txt", e2e::Bytes(40000, 30))).parent_path().string(), "\\NEW");
  Put("new/deep/two.txt", e2e::Bytes(100, 31));
  ASSERT_EQ(Write_Session(1), 0);
  writer->Add_Fault(FaultRule::Flip_Block(18, 0));  // OLD.TXT, at the first block after the descriptors

  state.Setup->Pause_Verify = 1;
  ASSERT_EQ(Verify_Job(), 0);

  EXPECT_EQ(screen.Job_Lines(),
            (std::vector<std::string>{"Verifying all files on CD are correct", "All files were cut to cd correctly"}));
  const std::string pause = "User Message|Ready to verify CD ROM Contents";
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{pause});
  EXPECT_LT(screen.Find(Screen::Shown, pause), screen.Find(Screen::Status, "Verifying all files on CD are correct"));
  // The tray was opened and closed again so that the drive reads the new table of contents.
  // The vendor set's tray command, or MMC's START STOP UNIT with the eject bit.
  std::string tray;  // "o" open, "c" close, in order
  for (const VirtualWriter::LoggedCommand& c : writer->Command_Log()) {
    if (dialect == WriterDialect::Vendor && c.Opcode() == Op::Tray) tray += c.cdb[8] == 1 ? "o" : "c";
    if (dialect == WriterDialect::Mmc && c.Opcode() == Op::Start_Stop_Unit && (c.cdb[4] & 0x02))
      tray += c.cdb[4] & 0x01 ? "c" : "o";
  }
  EXPECT_EQ(tray.substr(0, 1), "o");
  EXPECT_EQ(tray.find('o', 1), std::string::npos);
  EXPECT_EQ(tray.back(), 'c');
  Expect_Released();
}

class Mismatches : public SessionJob, public ::testing::WithParamInterface<int> {};

TEST_P(Mismatches, TheFirstTenAreListedThenOneSummaryLine) {
  const int bad = GetParam();
  state.Setup->Long_Names = CDSetup_T::Names_Plain;  // level 1 only: the files from block 18 on
  std::vector<std::string> sources;
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    sources.push_back(Put(name, "file " + std::to_string(i) + "\n"));
    Add_Item(sources.back(), std::string("\\") + name);
  }
  ASSERT_EQ(Write_Session(1), 0);
  ASSERT_EQ(Session_Starts(), std::vector<uint32_t>{0});
  // Items are added in order, one block each, from block 18 on: F01.TXT is block 18.
  for (int i = 0; i < bad; ++i) writer->Add_Fault(FaultRule::Flip_Block(uint32_t(18 + i), 0, 0x20));

  EXPECT_EQ(Verify_Job(), -1) << "differences make the job's result a failure";

  // The pass walks the path key backwards: F<bad> first.
  const char drive = char('A' + state.Setup->CD_Drive);
  std::vector<std::string> expected;
  for (int i = bad; i >= 1 && int(expected.size()) < 20; --i) {
    char line[64];
    std::snprintf(line, sizeof line, "File Did Not Verify, CD: %c:\\F%02d.TXT", drive, i);
    expected.push_back(line);
    expected.push_back("   Disk: " + sources[size_t(i - 1)]);
  }
  if (bad > 10) expected.push_back("More than 10 files did not verify");
  EXPECT_EQ(screen.Verify_Lines(), expected);
  EXPECT_EQ(screen.Job_Lines(), std::vector<std::string>{"Verifying all files on CD are correct"});
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{"User Message|Files were found that were different"});
  Expect_Released();
}

INSTANTIATE_TEST_SUITE_P(TenElevenTwelve, Mismatches, ::testing::Values(10, 11, 12));

// ---- Failure paths ----

TEST_F(SessionJob, NoWriterChosenTouchesNothing) {
  Add_Item(Put("a.txt", "a"), "\\A.TXT");
  state.Setup->Writer.Valid = 0;

  EXPECT_EQ(Session_Job(state, screen), -1);

  ASSERT_EQ(screen.events.size(), 3u) << "the echo and the message box, no button";
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"User Message", "  A CD Writer has not been selected in setup"}));
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{"User Message|A CD Writer has not been selected in setup"});
  EXPECT_EQ(state.Job_Running, 0);
  EXPECT_FALSE(fs::exists(Work()));
}

TEST_F(SessionJob, NoItemsStopsBeforeBuilding) {
  state.Setup->Cleanup = 1;
  EXPECT_EQ(Write_Session(1), -1);

  EXPECT_EQ(screen.Job_Lines(), (std::vector<std::string>{"Creating DB of files to copy", "No files specified"}));
  EXPECT_FALSE(screen.Was_Shown("Program Error|Unable to cut the compact disk"));
  EXPECT_TRUE(Disc_Is_Blank());
  EXPECT_FALSE(fs::exists(Work())) << "cleanup still runs";
  Expect_Released();
}

TEST_F(SessionJob, ASourceThatCannotBeAddedStopsTheJobAfterTheOthers) {
  const std::string fifo = (dir / "src" / "pipe").string();
  fs::create_directories(dir / "src");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string source;
    std::vector<std::string> messages;  // in the order queued
  };
  const std::string missing = (dir / "src" / "missing.txt").string();
  const Case cases[] = {
      {missing, {"Unable to stat source file|" + missing + ": " + std::strerror(ENOENT)}},
      {fifo, {"User Message|Source file is not a regular file", "A named pipe (FIFO)|" + fifo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Clear_Items();
    const std::string before = Put("before.txt", "b"), after = Put("after/c.txt", "c");
    Add_Item(before, "\\BEFORE.TXT");
    Add_Item(c.source, "\\BAD");
    Add_Item(fs::path(after).parent_path().string(), "\\AFTER");

    EXPECT_EQ(Write_Session(0), -1);

    EXPECT_EQ(screen.Job_Lines(), (std::vector<std::string>{"Creating DB of files to copy", "Adding " + before,
                                                             "Adding " + c.source,
                                                             "Adding " + fs::path(after).parent_path().string()}));
    std::vector<std::string> want = c.messages;
    want.push_back("Program Error|Error while adding a path");
    EXPECT_EQ(screen.Shown_Messages(), want);
    EXPECT_TRUE(Disc_Is_Blank());
    Expect_Released();
  }
}

TEST_F(SessionJob, ExistingImageThatIsNotThere) {
  fs::create_directories(Work());
  state.Setup->Image_Mode = CDSetup_T::Mode_Existing_Image;

  EXPECT_EQ(Run_Job(), -1);

  EXPECT_EQ(screen.Job_Lines(), std::vector<std::string>{});
  EXPECT_TRUE(screen.Was_Shown("Program Error|Unable to open the existing image file"));
  EXPECT_TRUE(screen.Was_Shown("User Message|Unable to get primary vol descr from image"));
  EXPECT_TRUE(Disc_Is_Blank());
  Expect_Released();
}

TEST_F(SessionJob, CancelDuringALargeWalk) {
  for (int i = 0; i < 3000; ++i) Put("many/f" + std::to_string(i) + ".txt", "x");
  const std::string many = (dir / "src" / "many").string();
  Add_Item(many, "\\MANY");
  // "Terminate" as the main window handles it while the walk pumps messages.
  int pumps = 0;
  pump_hook = [&] {
    if (state.Job_Running && ++pumps == 300) {
      state.Image.Request_Cancel();
      Put_Status(state.Report.get(), "Cancel requested");
    }
  };

  EXPECT_EQ(Write_Session(0), -1);

  EXPECT_EQ(screen.Job_Lines(),
            (std::vector<std::string>{"Creating DB of files to copy", "Adding " + many, "Cancel requested"}));
  EXPECT_EQ(screen.Shown_Messages(), std::vector<std::string>{"Program Error|Error while adding a path"})
      << "the builder stops without a message of its own";
  EXPECT_TRUE(Disc_Is_Blank());
  Expect_Released();
}

// The writer answers busy to everything once the job is under way: the job fails after the busy
// limit (shortened here) instead of waiting for ever, and the program stays usable.
TEST_F(SessionJob, AWriterBusyForEverEndsTheJobFailedInBoundedTime) {
  const DeviceWaitLimits saved = Device_Wait_Limits();
  Device_Wait_Limits().busy = std::chrono::milliseconds(300);
  Device_Wait_Limits().after_timeout = std::chrono::milliseconds(50);
  const std::string data = Put("data.bin", e2e::Bytes(70000, 2));
  Add_Item(data, "\\DATA.BIN");
  FaultRule busy = FaultRule::Busy(0);
  busy.count = 0;
  screen.on_line = [&](const std::string& l) {
    if (l == "Creating DB of files to copy") writer->Add_Fault(busy);
  };
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Write_Session(0), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(screen.Was_Shown("User Message|Time out waiting for device"));
  EXPECT_TRUE(screen.Was_Shown("User Message|ASPI manager is busy, try later"));
  EXPECT_TRUE(Disc_Is_Blank());

  screen.on_line = nullptr;
  writer->Clear_Faults();
  Device_Wait_Limits() = saved;
  ASSERT_EQ(Write_Session(0), 0) << "the writer answers again: so does the program";
  EXPECT_EQ(Check(0, {{"/DATA.BIN", e2e::Bytes(70000, 2)}}), "");
}

// A fixation that would never end, and "Terminate" pressed while the job waits for it, as the main
// window handles the button: the wait ends at once with a message, the tray is released, and the
// session left open is repaired by Fix CD.
TEST_F(SessionJob, TerminateStopsTheWaitForAFixationThatNeverEnds) {
  const std::string data = Put("data.bin", e2e::Bytes(70000, 3));
  Add_Item(data, "\\DATA.BIN");
  writer->Add_Fault(FaultRule::Hold(Op::Fixate, 3600 * 1000));
  unsigned pumps = 0;
  bool terminated = false;
  pump_hook = [&] {
    if (terminated || !state.Job_Running || ++pumps % 256 != 0) return;
    for (const auto& c : writer->Command_Log()) {
      if (c.Opcode() != Op::Fixate) continue;
      terminated = true;
      state.Image.Request_Cancel();
      Request_Stop();
      Put_Status(state.Report.get(), "Cancel requested");
      return;
    }
  };
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Write_Session(0), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  ASSERT_TRUE(terminated);
  for (const char* entry : {"User Message|SCSI command has been aborted.", "User Message|The wait for the CD writer was stopped",
                            "User Message|Failure in fixation", "Program Error|Failure finishing the CD"})
    EXPECT_TRUE(screen.Was_Shown(entry)) << entry;
  Expect_Released();
  EXPECT_FALSE(Stop_Requested()) << "the next job starts afresh";
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Writing) << "the session was never fixated";

  pump_hook = nullptr;
  writer->Clear_Faults();
  CDInfo_C info;
  Query_CD(info, state.Setup->Writer);
  ASSERT_EQ(Fix_CD(state.Setup->Writer, info, state.Report.get()), 0);
  EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Appendable);
  EXPECT_EQ(Check(0, {{"/DATA.BIN", e2e::Bytes(70000, 3)}}), "");
}

// Zeros in place of a file would pass for it: the job fails naming the file, and nothing is cut.
TEST_F(SessionJob, ASourceDeletedAfterItWasAddedFailsTheJobNamingIt) {
  const std::string gone = Put("set/gone.bin", e2e::Bytes(5000, 40));
  Put("set/kept.bin", e2e::Bytes(7000, 41));
  Add_Item((dir / "src" / "set").string(), "\\SET");
  screen.on_line = [&](const std::string& l) {
    if (l == "Creating image file to write to the CD") fs::remove(gone);
  };

  EXPECT_EQ(Write_Session(1), -1);

  EXPECT_TRUE(screen.Was_Shown("Unable to open source file|" + gone + ": " + std::strerror(ENOENT)));
  EXPECT_TRUE(screen.Was_Shown("Program Error|Unable to create the image file"));
  EXPECT_EQ(screen.Find(Screen::Status, "Cutting the CD"), -1);
  EXPECT_TRUE(Disc_Is_Blank());
  Expect_Released();
}

TEST_P(EachDialect, AnImageLargerThanTheSpaceLeftIsNotStarted) {
  VirtualWriterConfig small = Config(Disc());
  small.blocks = 600;
  Start_Writer(small);
  const std::string big = Put("big.bin", e2e::Bytes(2 << 20, 50));
  Add_Item(big, "\\BIG.BIN");

  EXPECT_EQ(Write_Session(0), -1);

  EXPECT_EQ(screen.Job_Lines(), (std::vector<std::string>{"Creating DB of files to copy", "Adding " + big,
                                                          "Creating and writing the image file"}));
  const Layout_T& layout = state.Image.State().Layout;
  const std::string bytes = std::to_string(uint64_t(layout.Next_Block - layout.Session_Start) * 2048);
  EXPECT_EQ(screen.Shown_Messages(), (std::vector<std::string>{"User Message|Image file would be to large to fit onto the CD",
                                                               "User Message|Image would be " + bytes + " bytes",
                                                               "Program Error|Unable to create the image file"}));
  EXPECT_GT(layout.Next_Block - layout.Session_Start, 1024u);
  EXPECT_TRUE(Disc_Is_Blank());
  Expect_Released();
}

// ---- A disc left open, and failures at the end of a session ----

TEST_P(EachDialect, ADiscLeftOpenIsRefusedButVerified) {
  const Files first = {{"/A.TXT", "first\n"}};
  Add_Item(Put("a.txt", "first\n"), "\\A.TXT");
  ASSERT_EQ(Write_Session(1), 0);
  const std::string verify_dir = Work().string();
  writer->Add_Fault(FaultRule::Power_Cut(40));
  Clear_Items();
  Add_Item(Put("big.bin", e2e::Bytes(1 << 20, 60)), "\\BIG.BIN");
  EXPECT_EQ(Write_Session(0), -1);
  Start_Writer(Config(Disc()));  // the program starts again
  const std::string toc = Read_File(Disc().string() + ".toc");

  for (int16_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Write_Session(mode), -1);
    EXPECT_EQ(state.Info->Last_Session_Complete, 0);
    EXPECT_EQ(screen.Shown_Messages(),
              std::vector<std::string>{
                  "User Message|The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it"});
    EXPECT_EQ(screen.Job_Lines(), std::vector<std::string>{});
    EXPECT_TRUE(std::none_of(screen.events.begin(), screen.events.end(), [](const Screen::Event& e) {
      return e.kind == Screen::Disable && e.id == Id_Add_Path;
    })) << "the job's buttons were not touched";
    EXPECT_FALSE(fs::exists(Work())) << "refused before the work files are made";
    EXPECT_EQ(Read_File(Disc().string() + ".toc"), toc);
    Expect_Released();
  }

  // A verify only reads: it is not refused.
  Use_Work_Dir(verify_dir);
  Verify_Job();
  EXPECT_NE(screen.Find(Screen::Status, "Verifying all files on CD are correct"), -1);
  EXPECT_FALSE(screen.Was_Shown(
      "User Message|The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it"));
  EXPECT_EQ(Check(0, first), "");
}

TEST_P(EachDialect, AfterTheRepairOfAnOnlySessionCutShortNothingEarlierIsCarried) {
  writer->Add_Fault(FaultRule::Power_Cut(10));
  Add_Item(Put("big.bin", e2e::Bytes(1 << 20, 61)), "\\BIG.BIN");
  EXPECT_EQ(Write_Session(1), -1);
  Start_Writer(Config(Disc()));  // the program starts again
  Lock_Tray(state, screen);
  ASSERT_EQ(state.Info->Last_Session_Complete, 0);
  ASSERT_EQ(Fix_CD(state.Setup->Writer, *state.Info, state.Report.get()), 0);
  Unlock_Tray(state, screen);
  EXPECT_EQ(state.Info->Descriptor_Session, 0);

  Clear_Items();
  Add_Item(Put("new.txt", "after the repair\n"), "\\NEW.TXT");
  ASSERT_EQ(Write_Session(0), 0);
  EXPECT_NE(screen.Find(Screen::Status, "Session 1 is not whole on the CD: no earlier files are carried"), -1);
  const std::vector<uint32_t> starts = Session_Starts();
  ASSERT_EQ(starts.size(), 2u);
  const Files files = {{"/NEW.TXT", "after the repair\n"}};
  if (dialect == WriterDialect::Mmc) {
    // MMC's repair only closes the track, so the disc's first 64 KiB stay zero and xorriso takes the
    // disc image file for a blank medium; the outside readers read the session from a view of it.
    const fs::path view = dir / "view2.iso";
    ASSERT_TRUE(iso::Session_View(Disc(), {}, starts[1], view));
    EXPECT_EQ(iso::Check_All(view, e2e::Tree_Of(files)), "");
  } else {
    EXPECT_EQ(Check(starts[1], files), "");
  }
}

TEST_P(EachDialect, TheEndOfASessionIsToldTruthfully) {
  struct Case {
    const char* name;
    int16_t mode;
    bool close_fails;          // the work files cannot be closed once the session is fixated
    std::vector<std::string> shown;
  };
  const std::string after = "User Message|The session was written to the CD; the failure came after it";
  const std::string full = std::string("Failure closing directories Fd|") + std::strerror(ENOSPC);
  const std::string flush = "User Message|Failure flushing the cd writer cache";
  const std::string finish = "Program Error|Failure finishing the CD";
  const Case cases[] = {
      {"direct, the work files full at the close", 0, true, {full, "Program Error|Unable to close the work files", after}},
      {"image file, the work files full at the close", 1, true,
       {full, "Program Error|Unable to close files after writing", after}},
      {"direct, the cache flush fails", 0, false, {flush, finish, "Program Error|Unable to create the image file"}},
      {"image file, the cache flush fails", 1, false, {flush, finish, "Program Error|Unable to cut the compact disk"}},
  };
  const uint8_t fixate = Fixate_Op();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Disc());
    fs::remove(Disc().string() + ".toc");
    Start_Writer(Config(Disc()));
    Clear_Items();
    Add_Item(Put("a.txt", "kept\n"), "\\A.TXT");
    bool swapped = false;
    if (c.close_fails) {
      // While the fixation runs, the directories file is left with bytes that cannot be written.
      writer->Add_Fault(FaultRule::Hold(fixate, 200));
      pump_hook = [&] {
        const auto log = writer->Command_Log();
        if (swapped ||
            std::none_of(log.begin(), log.end(), [fixate](const auto& e) { return e.Opcode() == fixate; }))
          return;
        swapped = true;
        std::FILE*& dirs = CDImageTestAccess::Dir_File(state.Image);
        std::fclose(dirs);
        dirs = std::fopen("/dev/full", "w");
        ASSERT_NE(dirs, nullptr);
        std::fputc('x', dirs);
      };
    } else {
      writer->Add_Fault(FaultRule::Fail(Op::Synchronize_Cache, 1, 3, 0x0C));
    }

    EXPECT_EQ(Write_Session(c.mode), -1);
    pump_hook = nullptr;

    EXPECT_EQ(swapped, c.close_fails);
    // The job's own texts in this order, among the device's; the note only once the session is on
    // the disc.
    const std::vector<std::string> shown = screen.Shown_Messages();
    auto at = shown.begin();
    for (const std::string& text : c.shown) {
      at = std::find(at, shown.end(), text);
      ASSERT_NE(at, shown.end()) << text << " not in order in:\n" << ::testing::PrintToString(shown);
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), after), c.close_fails ? 1 : 0);
    // The fixation ran either way: the session is on the disc and reads back.
    EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Appendable);
    EXPECT_EQ(Check(0, {{"/A.TXT", "kept\n"}}), "");
    Expect_Released();
  }
}

}  // namespace

// "Terminate" at each stage of a job, pressed as the main window handles it, and the disc after it.
// Stopped before the first WRITE, the disc is as it was; after it, the session is left incomplete
// and said so, Fix CD repairs it, and the next session is written and verifies.
TEST_P(EachDialect, TerminateAtEachStageStopsTheJob) {
  struct Case {
    const char* name;
    int16_t mode;             // 0 straight to the writer, 1 an image file then the cut
    bool verify;              // a verify job over a first session
    const char* line;         // Terminate once the stage's line is shown ("Adding " + the source's path)...
    int writes;               // ...and the drive has taken this many WRITEs
    bool incomplete;          // the disc is left with a session for Fix CD
    std::vector<std::string> shown;  // among the messages shown
  };
  const std::string stopped = std::string("User Message|") + Writing_Stopped_Text;
  const std::string repair = std::string("User Message|") + Incomplete_Session_Text;
  const Case cases[] = {
      {"collecting", 0, false, "Adding ", 0, false, {"Program Error|Error while adding a path"}},
      {"the image build", 1, false, "Creating image file to write to the CD", 0, false,
       {"Program Error|Unable to create the image file"}},
      {"the ring's fill", 0, false, "Creating and writing the image file", 0, false,
       {stopped, "Program Error|Unable to create the image file"}},
      {"the ring's drain", 0, false, "Creating and writing the image file", 3, true,
       {stopped, repair, "Program Error|Unable to create the image file"}},
      {"the cut", 1, false, "Cutting the CD", 25, true, {stopped, repair, "Program Error|Unable to cut the compact disk"}},
      {"the verify", 0, true, "Verifying all files on CD are correct", 0, false,
       {"Program Error|Unable to verify that all files were correct."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Disc());
    fs::remove(Disc().string() + ".toc");
    VirtualWriterConfig config = Config(Disc());
    config.speed = 40;  // 600 KiB take a tenth of a second: time enough to press Terminate mid-write
    Start_Writer(config);
    Clear_Items();
    for (int i = 0; i < 20; ++i) Put("tree/f" + std::to_string(i) + ".txt", e2e::Bytes(300, i));
    const std::string tree = (dir / "src" / "tree").string();
    const std::string big = Put("big.bin", e2e::Bytes(600 * 1024, 7));
    Add_Item(tree, "\\TREE");
    Add_Item(big, "\\BIG.BIN");
    if (c.verify) {
      ASSERT_EQ(Write_Session(0), 0);
    }

    bool line_seen = false, pressed = false;
    screen.on_line = [&](const std::string& l) { line_seen |= l.rfind(c.line, 0) == 0; };
    pump_hook = [&] {
      if (pressed || !line_seen || !state.Job_Running) return;
      int writes = 0;
      if (c.writes > 0)
        for (const auto& command : writer->Command_Log()) writes += command.Opcode() == Op::Write_10;
      if (writes < c.writes) return;
      pressed = true;
      state.Image.Request_Cancel();
      Request_Stop();
      Put_Status(state.Report.get(), "Cancel requested");
    };
    const size_t sessions_before = writer->Inspect().disc.sessions.size();
    EXPECT_EQ(c.verify ? Verify_Job() : Write_Session(c.mode), -1);
    pump_hook = nullptr;
    screen.on_line = nullptr;
    ASSERT_TRUE(pressed);
    for (const std::string& entry : c.shown) EXPECT_TRUE(screen.Was_Shown(entry)) << entry;
    EXPECT_EQ(screen.Was_Shown(repair), c.incomplete);
    for (const char* end : {"Finished writing the image to CD", "CD has been cut", "All files were cut to cd correctly"})
      EXPECT_EQ(screen.Find(Screen::Status, end), -1) << end;
    if (c.mode == CDSetup_T::Mode_Direct) {
      EXPECT_EQ(screen.Find(Screen::Status, "Finished writing image"), -1);
    }
    EXPECT_FALSE(Stop_Requested());
    Expect_Released();

    if (!c.incomplete) {
      EXPECT_EQ(writer->Inspect().disc.sessions.size(), sessions_before) << "nothing was written";
      continue;
    }
    ASSERT_EQ(writer->Inspect().disc.State(), DiscState::Writing) << "the session was never fixated";
    Lock_Tray(state, screen);
    ASSERT_EQ(state.Info->Last_Session_Complete, 0);
    ASSERT_EQ(Fix_CD(state.Setup->Writer, *state.Info, state.Report.get()), 0);
    Unlock_Tray(state, screen);
    EXPECT_EQ(writer->Inspect().disc.State(), DiscState::Appendable);

    Clear_Items();
    Add_Item(Put("next.txt", "after the repair\n"), "\\NEXT.TXT");
    ASSERT_EQ(Write_Session(0), 0);
    ASSERT_EQ(Verify_Job(), 0);
    EXPECT_NE(screen.Find(Screen::Status, "All files were cut to cd correctly"), -1);
    const std::vector<uint32_t> starts = Session_Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(Check(starts[1], {{"/NEXT.TXT", "after the repair\n"}}), "");
  }
}

// Each stage's line is served to the window as the stage starts, before its work: a pump follows
// every line of the job before the next line comes.
TEST_F(SessionJob, EachStageLineIsServedWhenTheStageStarts) {
  Add_Item(Put("a.txt", "a\n"), "\\A.TXT");
  for (const int16_t mode : {int16_t(0), int16_t(1)}) {
    SCOPED_TRACE(mode);
    std::string waiting;  // the last line shown and not yet followed by a pump
    std::vector<std::string> unserved;
    screen.on_line = [&](const std::string& l) {
      if (!waiting.empty()) unserved.push_back(waiting);
      waiting = l;
    };
    pump_hook = [&] { waiting.clear(); };
    ASSERT_EQ(Write_Session(mode), 0);
    pump_hook = nullptr;
    screen.on_line = nullptr;
    const std::vector<std::string> stages = screen.Job_Lines();
    EXPECT_GE(stages.size(), 4u);
    for (const std::string& line : stages)
      EXPECT_EQ(std::count(unserved.begin(), unserved.end(), line), 0) << line << " waited for the next line";
  }
}

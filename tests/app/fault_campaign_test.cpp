// The fault campaign: starloom-cli run as a user runs it over a disc that already holds one session,
// while the virtual writer fails, stalls or answers busy to one command of the job (at the start, the
// middle and the end of a session, every command the jobs send), while the power goes or the program
// is killed in the middle of a write, and over previous sessions that cannot be read. Whatever goes
// wrong, a job that says it succeeded has put exactly what was asked on the disc, a job that failed
// says why, the earlier sessions keep their bytes, and the disc takes a next session (after Fix CD
// where the failure left the last session incomplete). Each case is one CTest test, so they run in
// parallel.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"

namespace {
namespace fs = std::filesystem;
using cli::Has;
using cli::Outcome;
using e2e::Files;

constexpr const char* Incomplete_Refusal =
    "The last session on the CD is incomplete: use Fix CD (starloom-cli fix) to repair it";
constexpr const char* Directory_Error = "The CD Directory structure is in error";
constexpr const char* Directory_Read_Failure = "Failure reading device in add cd directory";
// What the virtual writer says of a list of rules that does not parse.
constexpr const char* Rules_Ignored = "ignoring the fault rules";
// No job may hang: one that has not ended by then is killed and the case fails.
constexpr const char* Time_Limit_Seconds = "100";

// The job under test: session 2 written straight to the disc or through an image file, or the verify
// of a session 2 written before.
enum class Job { Direct, Image, Verify };

// What the job must end with.
enum class Expect {
  Ok,          // exit 0; the session is on the disc and verifies (for the verify job: it passes)
  Untouched,   // exit 1 before anything was written: the disc's files keep every byte
  Incomplete,  // exit 1 after writing began: the last session is incomplete until Fix CD repairs it
  Failed,      // exit 1; the last session may be incomplete (then Fix CD repairs it) or untouched
  Written,     // exit 1 after the session was written and fixated: it is complete and verifies
  Differs,     // the verify job: exit 1, files were found that were different
  Killed,      // killed by the test: the disc is then as Failed leaves it
};

// Damage to session 1 before the job: the bad discs no job may read as empty.
enum class Damage {
  None,
  Zero_Descriptor,   // the primary volume descriptor block all zeros
  Record_Length_0,   // the length byte of a file's record in the root directory
  Record_Length_1,
  Record_Length_255,
  Directory_Size_0,  // a subdirectory's record says it has no bytes
  Zero_Root,         // the root directory's block reads back as zeros
  Zero_Subdirectory,
  Name_Length_Edit,  // a byte flipped in the disc image: a name longer than its record
  Name_Length_Flip,  // the same byte flipped by the drive as it reads the block
  Root_Extent_Flip,  // the drive flips the low byte of the root's block in the descriptor as it reads it
  File_Extent_Flip,  // ... and of DATA.BIN's first block in the root directory
};

// A kill of the program: once this line is in its status report, after the delay.
struct Kill {
  const char* after_line = nullptr;
  int delay_ms = 0;
};

struct Case {
  std::string name;
  Job job;
  std::string faults;  // STARLOOM_VIRTUAL_FAULTS of the job under test
  Expect expect;
  // Texts the messages (standard error) must hold, each one of alternatives separated by '|'.
  std::vector<std::string> says = {};
  Damage damage = Damage::None;
  Kill kill = {};
  bool ignore_previous = false;
  int status = 1;  // the exit status of a failed job
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The sense keys' texts, as the job's messages show them.
const std::string Not_Ready = "Disk could not be accessed";
const std::string Medium = "Error from dust on disk or bad data on disk";
const std::string Hardware = "Hardware failure detected";
const std::string Illegal = "Bad command sent to device";
const std::string Attention = "Someone else may of changed parameters on device";
const std::string Aborted = "Command aborted, may be able to retry";
const std::string Overflow = "volume overflow; went past end of volume";
const std::string Deferred = "Executing the sense command";
const std::string Query_Failed = "Unable to query the CD Writer about the CD";
const std::string Unreadable_Previous = std::string(Directory_Error) + "|" + Directory_Read_Failure;

// The command sequences the cases aim at, for a disc holding session 1 (a root and one subdirectory)
// and session 2 of 150000 + 5 bytes; #n is the n-th command of that operation code in the run.
//  every job: 12#1 bus scan; 1B#1 01#1 stop and rezero (quiet); 01#2 1B#2 rezero, start (results
//    unused); 00#1 test unit ready (quiet); 1E#1 prevent removal (quiet, one retry after a tray
//    cycle); query: E5#1 43#1 session count, E5#2 43#2 15#1 E2#1 space left, 42#1 bar code, 43#3
//    E5#3 E5#4 last session, 28#1 its descriptor, 42#2 bar code.
//  direct: 15#2 E2#2 start address; 28#2 28#3 session 1's directories; 01#3 00#2 15#3 1A#1 1B#3 E6#1
//    E2#3 prepare; 2A#1-4 the image in four writes; 35#1 E9#1 03#1 finish; 1E#2 1B#4 allow removal;
//    1B#5 01#4 stop and rezero (quiet); 1E#3 1B#6 the tray's unlock.
//  image: as direct up to 28#3, then 15#3 E2#3 the image's start address, 01#3 00#2 15#4 1A#1 1B#3
//    E6#1 E2#4 prepare; 2A#1-16 system area, 2A#17 descriptor, 2A#18 terminator, 2A#19-27 the rest
//    ten blocks a write; then as direct.
//  verify: 1E#2 1B#3 allow removal, 1B#4 01#3 stop and rezero; E7#1 open, 03#1 wait, E7#2 (quiet)
//    E7#3 close, 03#2 wait; E5#5 43#4 43#5 E5#6 E5#7 the writer drive's table of contents; 28#2 the
//    descriptor, 28#3-5 the root, \NEW and \NEW\SUB, 28#6-16 the files; 1E#3 1B#5 the tray's unlock.
std::vector<Case> Cases() {
  using E = Expect;
  using D = Damage;
  const Job Dj = Job::Direct, Ij = Job::Image, Vj = Job::Verify;
  return {
      // ---- Direct: the start of the job (bus scan, tray lock, disc query) ----
      {"Direct_Inquiry_Hardware", Dj, "fail op=12 key=4 code=44", E::Untouched, {"Must select a valid device"}, {}, {}, false, 2},
      {"Direct_LockStop_NotReady", Dj, "fail op=1B key=2 code=04", E::Ok},
      {"Direct_LockRezero_Attention", Dj, "fail op=01 n=2 key=6 code=29", E::Ok},
      {"Direct_LockStartUnit_Aborted", Dj, "fail op=1B n=2 key=11 code=47", E::Ok},
      {"Direct_LockTestReady_NotReady", Dj, "fail op=00 key=2 code=04", E::Ok},
      {"Direct_Prevent_Illegal", Dj, "fail op=1E key=5 code=24", E::Ok},
      {"Direct_PreventTwice_Illegal", Dj, "fail op=1E key=5 code=83 count=2", E::Untouched, {"Unable to lock the cd device"}},
      {"Direct_QueryTrackInfo_Medium", Dj, "fail op=E5 key=3 code=57", E::Untouched, {Medium, Query_Failed}},
      {"Direct_QuerySessionToc_Hardware", Dj, "fail op=43 key=4 code=44", E::Untouched, {Hardware, Query_Failed}},
      {"Direct_QueryLeadOut_Illegal", Dj, "fail op=43 n=2 key=5 code=24", E::Untouched, {Illegal}},
      {"Direct_QueryModeSelect_Attention", Dj, "fail op=15 key=6 code=28", E::Untouched, {Attention}},
      {"Direct_QueryNextAddress_NotReady", Dj, "fail op=E2 key=2 code=04", E::Untouched, {Not_Ready}},
      {"Direct_QueryBarCode_Illegal", Dj, "fail op=42 key=5 code=C0", E::Ok},
      {"Direct_QueryLastSession_Overflow", Dj, "fail op=43 n=3 key=13 code=00", E::Untouched, {Overflow, Query_Failed}},
      {"Direct_QueryLastTrack_Medium", Dj, "fail op=E5 n=4 key=3 code=57", E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryDescriptor_Medium", Dj, "fail op=28 key=3 code=11", E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryDescriptor_Deferred", Dj, "fail op=28 key=3 code=11 deferred", E::Untouched, {Medium, Deferred}},
      // ---- Direct: the middle (the build reads session 1, the writer is prepared, the image written) ----
      {"Direct_StartAddress_Hardware", Dj, "fail op=E2 n=2 key=4 code=44", E::Untouched, {Hardware, "Unable to create the image file"}},
      {"Direct_RootDirectory_Medium", Dj, "fail op=28 n=2 key=3 code=11", E::Untouched, {Medium, Unreadable_Previous}},
      {"Direct_RootDirectory_Deferred", Dj, "fail op=28 n=2 key=3 code=11 deferred", E::Untouched, {Deferred, Unreadable_Previous}},
      {"Direct_SubDirectory_Aborted", Dj, "fail op=28 n=3 key=11 code=47", E::Untouched, {Aborted, Unreadable_Previous}},
      {"Direct_RootDirectory_Blank", Dj, "fail op=28 n=2 key=8 code=B2", E::Untouched, {"Read failure, no EFM present", Unreadable_Previous}},
      {"Direct_RootDirectory_Recovered", Dj, "fail op=28 n=2 key=1 code=18", E::Ok},
      {"Direct_PrepareRezero_Attention", Dj, "fail op=01 n=3 key=6 code=29", E::Untouched, {Attention, "Error, not able to reset device"}},
      {"Direct_PrepareTestReady_NotReady", Dj, "fail op=00 n=2 key=2 code=04", E::Untouched, {Not_Ready, "Error, device not ready"}},
      {"Direct_PrepareModeSelect_Illegal", Dj, "fail op=15 n=3 key=5 code=26", E::Untouched, {Illegal, "Unable to set the mode"}},
      {"Direct_PrepareModeSense_Hardware", Dj, "fail op=1A key=4 code=44", E::Untouched, {Hardware, "Unable to get mode data"}},
      {"Direct_PrepareSpinUp_NotReady", Dj, "fail op=1B n=3 key=2 code=04", E::Untouched, {Not_Ready, "Unable to spin up the unit"}},
      {"Direct_StartWrite_Illegal", Dj, "fail op=E6 key=5 code=AE", E::Failed, {Illegal, "Failure starting the write operation"}},
      {"Direct_StartWrite_Recovered", Dj, "fail op=E6 key=1 code=17", E::Ok},
      {"Direct_WritableAddress_Medium", Dj, "fail op=E2 n=3 key=3 code=57", E::Failed, {Medium, "Failure getting the first writable address"}},
      {"Direct_FirstWrite_Medium", Dj, "fail op=2A key=3 code=33", E::Failed, {Medium, "Error in write, most likely from dust on disk"}},
      {"Direct_MiddleWrite_NotReady", Dj, "fail op=2A n=2 key=2 code=04", E::Incomplete, {Not_Ready}},
      {"Direct_MiddleWrite_Medium", Dj, "fail op=2A n=2 key=3 code=33", E::Incomplete, {Medium}},
      {"Direct_MiddleWrite_Hardware", Dj, "fail op=2A n=3 key=4 code=44", E::Incomplete, {Hardware}},
      {"Direct_MiddleWrite_Illegal", Dj, "fail op=2A n=2 key=5 code=21", E::Incomplete, {Illegal}},
      {"Direct_MiddleWrite_Attention", Dj, "fail op=2A n=3 key=6 code=29", E::Incomplete, {Attention}},
      {"Direct_MiddleWrite_Aborted", Dj, "fail op=2A n=2 key=11 code=B7", E::Incomplete, {Aborted}},
      {"Direct_MiddleWrite_Overflow", Dj, "fail op=2A n=3 key=13 code=00", E::Incomplete, {Overflow}},
      {"Direct_MiddleWrite_Protected", Dj, "fail op=2A n=2 key=7 code=A4", E::Incomplete, {"Disk is write protected."}},
      {"Direct_MiddleWrite_Deferred", Dj, "fail op=2A n=3 key=3 code=33 deferred", E::Incomplete, {Medium, Deferred}},
      {"Direct_MiddleWrite_Recovered", Dj, "fail op=2A n=2 key=1 code=17", E::Ok},
      {"Direct_LastWrite_Hardware", Dj, "fail op=2A n=4 key=4 code=44", E::Incomplete, {Hardware}},
      // ---- Direct: the end (flush, fixation, release) ----
      {"Direct_Flush_Medium", Dj, "fail op=35 key=3 code=33", E::Failed, {Medium, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Deferred", Dj, "fail op=35 key=4 code=44 deferred", E::Failed, {Hardware, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Recovered", Dj, "fail op=35 key=1 code=17", E::Ok},
      {"Direct_Fixation_Medium", Dj, "fail op=E9 key=3 code=A9", E::Incomplete, {Medium, "Failure in fixation"}},
      {"Direct_Fixation_Aborted", Dj, "fail op=E9 key=11 code=47", E::Incomplete, {Aborted, "Failure in fixation"}},
      {"Direct_Fixation_Deferred", Dj, "fail op=E9 key=4 code=A9 deferred", E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Direct_Fixation_Recovered", Dj, "fail op=E9 key=1 code=17", E::Ok},
      {"Direct_ReadyAfterFixation_NotReady", Dj, "fail op=03 key=2 code=04", E::Ok},
      {"Direct_AllowRemoval_Illegal", Dj, "fail op=1E n=2 key=5 code=24", E::Written, {Illegal, "Unable to unlock the device"}},
      {"Direct_StopUnit_Hardware", Dj, "fail op=1B n=4 key=4 code=44", E::Written, {Hardware, "Unable to unlock the device"}},
      {"Direct_StopAfterJob_Attention", Dj, "fail op=1B n=5 key=6 code=29", E::Ok},
      {"Direct_TrayUnlock_Illegal", Dj, "fail op=1E n=3 key=5 code=24", E::Ok},
      {"Direct_TrayStopUnit_Aborted", Dj, "fail op=1B n=6 key=11 code=47", E::Ok},
      // ---- Direct: busy, slow, power ----
      {"Direct_Busy_FirstCommands", Dj, "busy count=5", E::Ok},
      {"Direct_Busy_Writes", Dj, "busy op=2A n=2 count=3", E::Ok},
      {"Direct_Busy_Fixation", Dj, "busy op=E9 count=2", E::Ok},
      {"Direct_Busy_ForEver", Dj, "busy op=2A n=2 count=0", E::Failed},
      {"Direct_Hold_Write", Dj, "hold op=2A n=2 ms=1500", E::Ok},
      {"Direct_Hold_Fixation", Dj, "hold op=E9 ms=1500", E::Ok},
      {"Direct_PowerCut_MiddleWrite", Dj, "power blocks=45", E::Incomplete},
      {"Direct_PowerCut_LastWrite", Dj, "power blocks=95", E::Incomplete},
      // ---- Image: the build, the preparation, every kind of write, the end ----
      {"Image_RootDirectory_Hardware", Ij, "fail op=28 n=2 key=4 code=44", E::Untouched, {Hardware, Unreadable_Previous}},
      {"Image_ImageAddress_Illegal", Ij, "fail op=E2 n=3 key=5 code=24", E::Untouched, {Illegal}},
      {"Image_PrepareModeSense_Attention", Ij, "fail op=1A key=6 code=29", E::Untouched, {Attention, "Unable to get mode data"}},
      {"Image_SystemArea_Medium", Ij, "fail op=2A key=3 code=33", E::Failed, {Medium}},
      {"Image_SystemArea_Recovered", Ij, "fail op=2A n=5 key=1 code=17", E::Ok},
      {"Image_Descriptor_Hardware", Ij, "fail op=2A n=17 key=4 code=44", E::Incomplete, {Hardware}},
      {"Image_Descriptor_Recovered", Ij, "fail op=2A n=17 key=1 code=17", E::Ok},
      {"Image_Terminator_Illegal", Ij, "fail op=2A n=18 key=5 code=21", E::Incomplete, {Illegal}},
      {"Image_FirstData_Aborted", Ij, "fail op=2A n=19 key=11 code=47", E::Incomplete, {Aborted}},
      {"Image_MiddleData_NotReady", Ij, "fail op=2A n=23 key=2 code=04", E::Incomplete, {Not_Ready}},
      {"Image_MiddleData_Deferred", Ij, "fail op=2A n=22 key=3 code=33 deferred", E::Incomplete, {Medium, Deferred}},
      {"Image_MiddleData_Recovered", Ij, "fail op=2A n=23 key=1 code=17", E::Ok},
      {"Image_LastData_Overflow", Ij, "fail op=2A n=27 key=13 code=00", E::Incomplete, {Overflow}},
      {"Image_Flush_Attention", Ij, "fail op=35 key=6 code=29", E::Failed, {Attention, "Failure flushing the cd writer cache"}},
      {"Image_Fixation_Hardware", Ij, "fail op=E9 key=4 code=44", E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Image_AllowRemoval_NotReady", Ij, "fail op=1E n=2 key=2 code=04", E::Written, {Not_Ready, "Unable to unlock the device"}},
      {"Image_Busy_Writes", Ij, "busy op=2A n=10 count=4", E::Ok},
      {"Image_Hold_Flush", Ij, "hold op=35 ms=1000", E::Ok},
      {"Image_PowerCut_Descriptors", Ij, "power blocks=10", E::Incomplete},
      {"Image_PowerCut_Data", Ij, "power blocks=60", E::Incomplete},
      // ---- Verify: the start, the tray cycle, the reads, the end ----
      {"Verify_QueryTrackInfo_Medium", Vj, "fail op=E5 key=3 code=57", E::Untouched, {Medium, Query_Failed}},
      {"Verify_AllowRemoval_Illegal", Vj, "fail op=1E n=2 key=5 code=24", E::Untouched, {Illegal, "Unable to unlock the device"}},
      {"Verify_TrayOpen_Illegal", Vj, "fail op=E7 key=5 code=83", E::Untouched, {Illegal}},
      {"Verify_TrayClose_Hardware", Vj, "fail op=E7 n=3 key=4 code=53", E::Untouched, {Hardware}},
      {"Verify_ReadyAfterOpen_NotReady", Vj, "fail op=03 key=2 code=03", E::Ok},
      {"Verify_WriterDriveToc_Medium", Vj, "fail op=43 n=4 key=3 code=57", E::Untouched, {Medium}},
      {"Verify_WriterDriveTrack_Attention", Vj, "fail op=E5 n=6 key=6 code=28", E::Untouched, {Attention}},
      {"Verify_WriterDriveDescriptor_Blank", Vj, "fail op=28 n=2 key=8 code=B2", E::Untouched, {"Read failure, no EFM present"}},
      {"Verify_RootRead_Medium", Vj, "fail op=28 n=3 key=3 code=11", E::Untouched, {Medium}},
      {"Verify_FileRead_Hardware", Vj, "fail op=28 n=9 key=4 code=44", E::Untouched, {Hardware}},
      {"Verify_FileRead_Deferred", Vj, "fail op=28 n=9 key=3 code=11 deferred", E::Untouched, {Medium, Deferred}},
      {"Verify_LastRead_Aborted", Vj, "fail op=28 n=16 key=11 code=47", E::Untouched, {Aborted}},
      {"Verify_FileRead_Recovered", Vj, "fail op=28 n=9 key=1 code=18", E::Ok},
      {"Verify_FileRead_Busy", Vj, "busy op=28 n=5 count=3", E::Ok},
      {"Verify_FileRead_Flipped", Vj, "flip n=9 offset=100", E::Differs, {"Files were found that were different"}},
      // The low byte of \NEW's block in the root directory (after ".", "..", DATA.BIN;1 and DOCS).
      {"Verify_DirectoryFlipped", Vj, "flip n=3 offset=152 xor=01", E::Untouched},
      {"Verify_TrayUnlock_Illegal", Vj, "fail op=1E n=3 key=5 code=24", E::Ok},
      // ---- Kills at several points of a write ----
      {"Kill_Direct_ReadingSession1", Dj, "hold op=28 n=2 ms=4000", E::Killed, {}, {}, {"Adding ", 300}},
      {"Kill_Direct_BeforeTrack", Dj, "hold op=E6 ms=4000", E::Killed, {}, {}, {"Creating and writing the image file", 300}},
      {"Kill_Direct_MiddleWrite", Dj, "hold op=2A n=3 ms=4000", E::Killed, {}, {}, {"Creating and writing the image file", 1500}},
      {"Kill_Direct_Fixation", Dj, "hold op=E9 ms=4000", E::Killed, {}, {}, {"Creating and writing the image file", 1500}},
      {"Kill_Image_Building", Ij, "hold op=E2 n=3 ms=4000", E::Killed, {}, {}, {"Creating image file to write to the CD", 300}},
      {"Kill_Image_SystemArea", Ij, "hold op=2A n=10 ms=4000", E::Killed, {}, {}, {"Cutting the CD", 1000}},
      {"Kill_Image_MiddleData", Ij, "hold op=2A n=24 ms=4000", E::Killed, {}, {}, {"Cutting the CD", 1000}},
      {"Kill_Image_Flush", Ij, "hold op=35 ms=4000", E::Killed, {}, {}, {"Cutting the CD", 1000}},
      {"Kill_Image_AfterFixation", Ij, "hold op=1E n=2 ms=4000", E::Killed, {}, {}, {"Cutting the CD", 1000}},
      // ---- Previous sessions that cannot be read ----
      {"BadDisc_ZeroDescriptor", Dj, "", E::Untouched, {Directory_Error}, D::Zero_Descriptor},
      {"BadDisc_RecordLength0", Dj, "", E::Untouched, {Directory_Error}, D::Record_Length_0},
      {"BadDisc_RecordLength1", Dj, "", E::Untouched, {Directory_Error}, D::Record_Length_1},
      {"BadDisc_RecordLength255", Dj, "", E::Untouched, {Directory_Error}, D::Record_Length_255},
      {"BadDisc_DirectorySize0", Dj, "", E::Untouched, {Directory_Error}, D::Directory_Size_0},
      {"BadDisc_RootReadsZeros", Dj, "", E::Untouched, {Directory_Error}, D::Zero_Root},
      {"BadDisc_SubdirectoryReadsZeros", Dj, "", E::Untouched, {Directory_Error}, D::Zero_Subdirectory},
      {"BadDisc_NameLengthEdited", Dj, "", E::Untouched, {Directory_Error}, D::Name_Length_Edit},
      {"BadDisc_NameLengthFlippedOnRead", Ij, "", E::Untouched, {Directory_Error}, D::Name_Length_Flip},
      {"BadDisc_RootExtentFlippedOnRead", Dj, "", E::Untouched, {Directory_Error}, D::Root_Extent_Flip},
      {"BadDisc_FileExtentFlippedOnRead", Dj, "", E::Untouched, {Directory_Error}, D::File_Extent_Flip},
      {"BadDisc_IgnoredPrevious", Dj, "", E::Ok, {}, D::Zero_Root, {}, true},
  };
}

// Session 1's files, and what the job under test adds as session 2.
const Files Session1_Files = {{"/README.TXT", "session one\n"},
                              {"/DATA.BIN", e2e::Bytes(5000, 1)},
                              {"/DOCS/GUIDE.TXT", e2e::Bytes(3000, 2)}};
const Files New_Files = {{"/NEW/BIG.BIN", e2e::Bytes(150000, 3)}, {"/NEW/SUB/NOTE.TXT", "note\n"}};
const Files Next_Files = {{"/NEXT.TXT", "the next session\n"}};

Files Joined(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// A session as "starloom-cli disc" lists it.
struct Listed {
  uint32_t start = 0;  // of its first track
  bool incomplete = false;
};

struct Listing {
  Outcome run;
  std::vector<Listed> sessions;
  bool Any_Incomplete() const {
    return std::any_of(sessions.begin(), sessions.end(), [](const Listed& s) { return s.incomplete; });
  }
};

// Where session 1's directories lie in the disc image.
struct Places {
  uint32_t root = 0;    // the root directory's block
  uint32_t docs = 0;    // \DOCS's block
  size_t data_bin = 0;  // DATA.BIN's record, as a byte offset in the root's block
  size_t docs_record = 0;
};

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

class FaultCampaign : public ::testing::TestWithParam<Case> {
protected:
  std::vector<std::string> Env(const std::string& faults = {}) const {
    std::vector<std::string> extra;
    if (!faults.empty()) extra.push_back("STARLOOM_VIRTUAL_FAULTS=" + faults);
    return cli::Environment(Disc(), dir.path(), extra);
  }
  // A run that is not to be killed by the test: under a time limit, so a job that hangs fails the case.
  Outcome Run(const std::vector<std::string>& args, const std::string& faults = {}) const {
    return cli::Run(args, Env(faults), {}, {"timeout", "-s", "KILL", Time_Limit_Seconds});
  }
  // A run killed (SIGKILL) once its status report shows the line, after the delay.
  Outcome Run_Killed(const std::vector<std::string>& args, const std::string& faults, const Kill& kill, bool& sent) const {
    sent = false;
    return cli::Run(args, Env(faults), [&](const std::string& out, pid_t child) {
      if (sent || !Has(out, kill.after_line)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(kill.delay_ms));
      sent = true;
      ::kill(child, SIGKILL);
    });
  }

  fs::path Disc() const { return dir / "disc.img"; }
  fs::path Toc() const { return dir / "disc.img.toc"; }
  std::string Work(const std::string& name) const { return (dir / name).string(); }
  // Both files of the disc, to tell whether a job changed anything.
  std::string Disc_Bytes() const { return Read_File(Disc()) + '\0' + Read_File(Toc()); }

  Listing List() const {
    Listing l;
    l.run = Run({"disc"});
    for (const std::string& line : l.run.Lines()) {
      int number = 0, tracks = 0;
      long start = 0, length = 0;
      if (std::sscanf(line.c_str(), "      track %d: start %ld", &number, &start) == 2) {
        if (!l.sessions.empty() && l.sessions.back().start == UINT32_MAX) l.sessions.back().start = uint32_t(start);
      } else if (std::sscanf(line.c_str(), "%d%d%ld%ld", &number, &tracks, &start, &length) == 4) {
        l.sessions.push_back({UINT32_MAX, Has(line, " (incomplete)")});
      }
    }
    return l;
  }

  // Writes session 1 (and for the verify job session 2, whose work directory it keeps).
  void Make_Disc(Job job) {
    const std::string s1 = dir.Write("src1/readme.txt", "session one\n").parent_path().string();
    dir.Write("src1/data.bin", e2e::Bytes(5000, 1));
    dir.Write("src1/docs/guide.txt", e2e::Bytes(3000, 2));
    source2 = dir.Write("src2/big.bin", e2e::Bytes(150000, 3)).parent_path().string();
    dir.Write("src2/sub/note.txt", "note\n");
    next_source = dir.Write("src3/next.txt", "the next session\n").string();
    const Outcome one = Run({"add-session", "--work", Work("W1"), "--cleanup", "--volume-id", "CAMPAIGN", s1 + "=\\"});
    ASSERT_EQ(one.status, 0) << one.err;
    if (job == Job::Verify) {
      const Outcome two = Run({"add-session", "--mode", "image", "--work", Work("W2"), source2 + "=\\NEW"});
      ASSERT_EQ(two.status, 0) << two.err;
    }
    const Listing l = List();
    ASSERT_EQ(l.sessions.size(), job == Job::Verify ? 2u : 1u) << l.run.out << l.run.err;
    for (const Listed& s : l.sessions) starts.push_back(s.start);
  }

  Places Locate() const {
    Places p;
    const std::string disc = Read_File(Disc());
    const size_t pvd = size_t(starts[0] + 16) * 2048;
    p.root = Le32(disc, pvd + 156 + 2);
    const std::string root = disc.substr(size_t(p.root) * 2048, 2048);
    for (size_t at = 0; at < root.size() && root[at] != 0; at += uint8_t(root[at])) {
      const std::string name = root.substr(at + 33, uint8_t(root[at + 32]));
      if (name.rfind("DATA.BIN", 0) == 0) p.data_bin = at;
      if (name == "DOCS") p.docs_record = at, p.docs = Le32(root, at + 2);
    }
    return p;
  }

  void Edit(uint64_t at, const std::string& bytes) const {
    std::fstream f(Disc(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }

  // Damages session 1; returns the fault rule that goes with the damage, if any.
  std::string Apply(Damage damage) const {
    const Places p = Locate();
    EXPECT_NE(p.data_bin, 0u);
    EXPECT_NE(p.docs, 0u);
    const uint64_t root = uint64_t(p.root) * 2048;
    const std::string zeros(2048, '\0');
    const uint8_t name_length = uint8_t(Read_File(Disc())[root + p.docs_record + 32]);
    switch (damage) {
      case Damage::None: break;
      case Damage::Zero_Descriptor: Edit(uint64_t(starts[0] + 16) * 2048, zeros); break;
      case Damage::Record_Length_0: Edit(root + p.data_bin, std::string(1, '\0')); break;
      case Damage::Record_Length_1: Edit(root + p.data_bin, std::string(1, '\1')); break;
      case Damage::Record_Length_255: Edit(root + p.data_bin, std::string(1, '\xFF')); break;
      case Damage::Directory_Size_0: Edit(root + p.docs_record + 10, std::string(8, '\0')); break;
      case Damage::Zero_Root: Edit(root, zeros); break;
      case Damage::Zero_Subdirectory: Edit(uint64_t(p.docs) * 2048, zeros); break;
      case Damage::Name_Length_Edit: Edit(root + p.docs_record + 32, std::string(1, char(name_length ^ 0xFF))); break;
      case Damage::Root_Extent_Flip:
        return "flip block=" + std::to_string(starts[0] + 16) + " offset=158 xor=01";
      case Damage::File_Extent_Flip:
        return "flip block=" + std::to_string(p.root) + " offset=" + std::to_string(p.data_bin + 2) + " xor=01";
      case Damage::Name_Length_Flip:
        return "flip block=" + std::to_string(p.root) + " offset=" + std::to_string(p.docs_record + 32) + " xor=FF";
    }
    return {};
  }

  // Every message text of the case in standard error.
  void Expect_Says(const Outcome& o, const std::vector<std::string>& says) const {
    for (const std::string& alternatives : says) {
      bool found = false;
      std::istringstream in(alternatives);
      for (std::string text; std::getline(in, text, '|');) found |= Has(o.err, text);
      EXPECT_TRUE(found) << "the messages name the cause '" << alternatives << "':\n" << o.err;
    }
  }

  // The work directory holds exactly what a verify job needs, and no journal or scratch file.
  void Expect_Work_Files(const std::string& work, bool image) const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work, ec)) names.insert(e.path().filename().string());
    std::set<std::string> kept = {"IMAGEDB.DAT", "PATHTBLL", "PATHTBLM", "DIRFILE"};
    if (image) kept.insert("IMAGE.FIL");
    EXPECT_EQ(names, kept) << work;
  }

  // The files of one session as xorriso extracts them at its start.
  Files Extracted(uint32_t start) const {
    const fs::path out = dir / ("extract" + std::to_string(start));
    std::error_code ec;
    fs::remove_all(out, ec);
    EXPECT_EQ(iso::Extract_Xorriso(Disc(), out, start), 0) << "session at " << start;
    const Files files = e2e::Files_Under(out);
    fs::remove_all(out, ec);
    return files;
  }

  std::string Check(uint32_t start, const Files& files) const {
    return e2e::Check_Session(Disc(), start, files, dir / "check");
  }

  // After a failed job: Fix CD where the last session was left incomplete (a job before it is refused);
  // then every session before the job keeps its bytes.
  void Repair_If_Needed(bool must_be_incomplete) {
    const Listing before = List();
    ASSERT_EQ(before.run.status, 0) << before.run.err;
    if (must_be_incomplete) {
      ASSERT_TRUE(before.Any_Incomplete()) << "the disc shows its last session incomplete:\n" << before.run.out;
    }
    if (before.Any_Incomplete()) {
      EXPECT_TRUE(before.sessions.back().incomplete) << "only the last session can be incomplete:\n" << before.run.out;
      const std::string disc = Disc_Bytes();
      const Outcome refused = Run({"add-session", "--work", Work("REFUSED"), "--cleanup", next_source + "=\\NEXT.TXT"});
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_TRUE(Has(refused.err, Incomplete_Refusal)) << refused.err;
      EXPECT_TRUE(Disc_Bytes() == disc) << "a refused job writes nothing";
      EXPECT_FALSE(fs::exists(Work("REFUSED")));

      const Outcome fix = Run({"fix"});
      EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
      const Listing after = List();
      EXPECT_EQ(after.run.status, 0) << after.run.err;
      EXPECT_FALSE(after.Any_Incomplete()) << after.run.out;
    }
  }

  // The next session adds one file, verifies, and keeps what the sessions before it hold: exactly
  // `carried` when that is known, else at least session 1's files.
  void Next_Session(const Files* carried) {
    const Outcome add = Run({"add-session", "--work", Work("W3"), next_source + "=\\NEXT.TXT"});
    ASSERT_EQ(add.status, 0) << "the disc takes a next session:\n" << add.err;
    const Outcome verify = Run({"verify", "--work", Work("W3"), "--cleanup"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(Has(verify.out, "All files were cut to cd correctly")) << verify.out;
    EXPECT_FALSE(fs::exists(Work("W3"))) << "the verify's cleanup leaves no work directory";
    const Listing l = List();
    ASSERT_FALSE(l.sessions.empty());
    EXPECT_FALSE(l.Any_Incomplete()) << l.run.out;
    const uint32_t last = l.sessions.back().start;
    if (carried) {
      EXPECT_EQ(Check(last, Joined(*carried, Next_Files)), "");
    } else {
      const Files got = Extracted(last);
      for (const auto& [path, bytes] : Joined(Session1_Files, Next_Files)) {
        const auto it = got.find(path);
        EXPECT_TRUE(it != got.end() && it->second == bytes) << path << " in the next session";
      }
    }
    if (!session1_damaged) {
      EXPECT_EQ(Check(starts[0], Session1_Files), "") << "session 1 keeps its bytes";
    }
    EXPECT_FALSE(fs::exists(Toc().string() + ".tmp")) << "no scratch table of contents stays beside the disc";
  }

  void Run_Write_Case(const Case& c);
  void Run_Verify_Case(const Case& c);

  TempDir dir;
  std::vector<uint32_t> starts;  // of the sessions before the job
  std::string source2, next_source;
  bool session1_damaged = false;
};

void FaultCampaign::Run_Write_Case(const Case& c) {
  std::string faults = c.faults;
  const bool damaged = c.damage != Damage::None;
  session1_damaged = damaged;
  if (damaged) {
    const std::string rule = Apply(c.damage);
    faults += (faults.empty() || rule.empty() ? "" : ";") + rule;
  }
  const std::string disc = Disc_Bytes();
  const bool keep_work = c.expect == Expect::Ok || c.expect == Expect::Written;
  std::vector<std::string> args = {"add-session", "--mode", c.job == Job::Image ? "image" : "direct", "--work", Work("W2")};
  if (!keep_work && c.expect != Expect::Killed) args.push_back("--cleanup");
  if (c.ignore_previous) args.push_back("--ignore-previous");
  args.push_back(source2 + "=\\NEW");

  bool sent = false;
  const Outcome o = c.expect == Expect::Killed ? Run_Killed(args, faults, c.kill, sent) : Run(args, faults);
  SCOPED_TRACE("faults: " + faults + "\nstatus report:\n" + o.out + "messages:\n" + o.err);
  ASSERT_FALSE(Has(o.err, Rules_Ignored));
  const Files session2 = c.ignore_previous ? New_Files : Joined(Session1_Files, New_Files);

  switch (c.expect) {
    case Expect::Ok:
    case Expect::Written: {
      if (c.expect == Expect::Ok) {
        EXPECT_EQ(o.status, 0) << "the job succeeds";
      } else {
        EXPECT_EQ(o.status, 1) << "a failure after the session was fixated is still told";
      }
      Expect_Says(o, c.says);
      const Listing l = List();
      ASSERT_EQ(l.sessions.size(), 2u) << l.run.out << l.run.err;
      EXPECT_FALSE(l.Any_Incomplete()) << l.run.out;
      const Outcome verify = Run({"verify", "--work", Work("W2")});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
      EXPECT_TRUE(Has(verify.out, "All files were cut to cd correctly")) << verify.out;
      Expect_Work_Files(Work("W2"), c.job == Job::Image);
      EXPECT_EQ(Check(l.sessions[1].start, session2), "");
      Next_Session(&session2);
      return;
    }
    case Expect::Untouched:
      EXPECT_EQ(o.status, c.status);
      Expect_Says(o, c.says);
      EXPECT_FALSE(Has(o.out, "Finished writing the image to CD"));
      EXPECT_TRUE(Disc_Bytes() == disc) << "nothing was written";
      EXPECT_FALSE(fs::exists(Work("W2"))) << "the cleanup leaves no work directory";
      if (damaged) return;  // the disc needs --ignore-previous from now on
      Next_Session(&Session1_Files);
      return;
    case Expect::Incomplete:
    case Expect::Failed:
      EXPECT_EQ(o.status, 1);
      Expect_Says(o, c.says);
      EXPECT_FALSE(Has(o.out, "Finished writing the image to CD"));
      EXPECT_FALSE(fs::exists(Work("W2"))) << "the cleanup leaves no work directory";
      Repair_If_Needed(c.expect == Expect::Incomplete);
      Next_Session(nullptr);
      return;
    case Expect::Killed:
      ASSERT_TRUE(sent) << "the kill came too late";
      EXPECT_EQ(o.status, -1) << "killed";
      Repair_If_Needed(false);
      Next_Session(nullptr);
      return;
    case Expect::Differs: break;
  }
  ADD_FAILURE() << "no such outcome for a job that writes";
}

void FaultCampaign::Run_Verify_Case(const Case& c) {
  const std::string disc = Disc_Bytes();
  const Outcome o = Run({"verify", "--work", Work("W2")}, c.faults);
  SCOPED_TRACE("faults: " + c.faults + "\nstatus report:\n" + o.out + "messages:\n" + o.err);
  ASSERT_FALSE(Has(o.err, Rules_Ignored));
  EXPECT_EQ(o.status, c.expect == Expect::Ok ? 0 : 1);
  Expect_Says(o, c.says);
  EXPECT_EQ(Has(o.out, "All files were cut to cd correctly"), c.expect == Expect::Ok);
  EXPECT_TRUE(Disc_Bytes() == disc) << "a verify writes nothing";
  Expect_Work_Files(Work("W2"), true);
  // The disc is as good as before: a verify without the fault passes, and the next session follows.
  const Outcome again = Run({"verify", "--work", Work("W2")});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(Check(starts[1], Joined(Session1_Files, New_Files)), "");
  const Files both = Joined(Session1_Files, New_Files);
  Next_Session(&both);
}

TEST_P(FaultCampaign, EndsTruthfullyAndTheDiscTakesTheNextSession) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make_Disc(c.job));
  if (c.job == Job::Verify)
    Run_Verify_Case(c);
  else
    Run_Write_Case(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultCampaign, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

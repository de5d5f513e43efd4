// The fault campaign: starloom-cli run as a user runs it over a disc that already holds one session,
// while the virtual writer fails, stalls or answers busy to one command of the job (at the start, the
// middle and the end of a session, every command the jobs send), while the power goes or the program
// is killed in the middle of a write, over previous sessions that cannot be read, and while Fix CD
// itself meets the same. Whatever goes wrong, a job that says it succeeded has put exactly what was
// asked on the disc, a job that failed says why, the earlier sessions keep their bytes, and the disc
// takes a next session (after Fix CD where the failure left the last session incomplete). A case
// names the command it strikes by what it is, not by a count that the next command added to a job
// would shift. Each case is one CTest test, so they run in parallel. The cases run with the writer
// speaking the vendor command set, and those listed in Mmc_Cases() again with it speaking MMC.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "command_trail.h"
#include "common/iso_readers.h"
#include "common/temp_dir.h"
#include "e2e_checks.h"
#include "scsi/opcodes.h"

namespace Op = scsi::op;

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

// The job under test: session 2 written straight to the disc or through an image file, the verify
// of a session 2 written before, or Fix CD over a session 2 a power cut left incomplete.
enum class Job { Direct, Image, Verify, Fix };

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

// Damage to the disc before the job: the bad discs no job may read as empty. The edits change the
// image; the flips are the drive's, as it reads (fault rules of the job's run only).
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
  New_Extent_Flip,   // ... and of \NEW's block in session 2's root directory (the verify job)
};

// A kill of the program: once this line is in its status report, after the delay.
struct Kill {
  const char* after_line = nullptr;
  int delay_ms = 0;
};

// Blocks a case's command may be named by; each is looked up on the disc when the case runs.
enum class Place {
  Any,
  Descriptor,    // the primary volume descriptor of the last session before the job
  Last_Block,    // the last block of that session's volume
  Root,          // that session's root directory
  Subdirectory,  // and its \DOCS
  New_Block,     // block `offset` of the session the job writes
  New_Data,      // the middle block of \NEW\BIG.BIN in the session the job writes, or verifies
};

// The one command a case's rule is aimed at, by what it is: which command of an operation code in a
// phase of the job, where a phase is the run of commands after a status line (or the run's start)
// up to the next line that begins a phase. A clean run of the same job on a copy of the disc tells which occurrence of
// its operation code that is.
struct Aim {
  trail::Target target;  // its block from `place`
  Place place = Place::Any;
  uint32_t offset = 0;
};

// The phases, by the status line that begins each.
constexpr const char* At_Start = nullptr;  // the bus scan, the tray lock, the disc query (the verify: and its tray cycle)
constexpr const char* Creating_DB = "Creating DB of files to copy";  // the session's start address
constexpr const char* Adding = "Adding ";                             // session 1's directories read
constexpr const char* Writing = "Creating and writing the image file";  // direct: prepare, write, finish
constexpr const char* Image_Made = "Finished writing image";  // direct: the release; image: its start address
constexpr const char* Cutting = "Cutting the CD";             // image: prepare, write, finish
constexpr const char* Cut = "Finished writing the image to CD";  // image: the release
constexpr const char* Verifying = "Verifying all files on CD are correct";
constexpr const char* Verified = "All files were cut to cd correctly";
constexpr const char* Inspected = "Track 1 ok";  // fix: the inspection of track 2
constexpr const char* Repairing = "Trying to repair track";  // fix: the filler WRITEs
constexpr const char* Fixating = "Attempting to fixate the CD";

const std::vector<std::string> Phases = {Creating_DB, Adding,   Writing,   Image_Made, Cutting, Cut,
                                         Verifying,   Verified, Inspected, Repairing,  Fixating};

// The k-th command of the operation code in the phase, the k-th from its end, the middle one.
Aim First(int op, const char* phase = At_Start, int k = 1) { return {{op, phase, k}}; }
Aim Last(int op, const char* phase = At_Start, int k = 1) { return {{op, phase, -k}}; }
Aim Middle(int op, const char* phase) { return {{op, phase, 0}}; }
// The first READ of the phase that returns the block; the first WRITE that carries it.
Aim Reading(Place place, const char* phase) { return {{Op::Read_10, phase, 1}, place}; }
Aim Writing_Block(uint32_t offset) { return {{Op::Write_10, Cutting, 1}, Place::New_Block, offset}; }
Aim Writing_Data() { return {{Op::Write_10, Cutting, 1}, Place::New_Data}; }

struct Case {
  std::string name;
  Job job;
  // STARLOOM_VIRTUAL_FAULTS of the job under test; with an aim, its first rule gets the aimed
  // command's op= and n= (a flip rule its n=).
  std::string faults;
  Aim aim;
  Expect expect;
  // Texts the messages (standard error) must hold, each one of alternatives separated by '|'.
  std::vector<std::string> says = {};
  Damage damage = Damage::None;
  Kill kill = {};
  bool ignore_previous = false;
  int status = 1;  // the exit status of a failed job
  bool mmc = false;  // the virtual writer answers as an MMC writer (STARLOOM_VIRTUAL_DIALECT=mmc)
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
const std::string Kept = "The session was written to the CD; the failure came after it";
const std::string Fix_Failed = "Possiable error fixing the CD";

std::vector<Case> Cases() {
  using E = Expect;
  using D = Damage;
  using P = Place;
  const Job Dj = Job::Direct, Ij = Job::Image, Vj = Job::Verify, Fj = Job::Fix;
  return {
      // ---- Direct: the start of the job (bus scan, tray lock, disc query) ----
      {"Direct_Inquiry_Hardware", Dj, "fail key=4 code=44", First(Op::Inquiry), E::Untouched, {"Must select a valid device"}, {}, {}, false, 2},
      {"Direct_LockStop_NotReady", Dj, "fail key=2 code=04", First(Op::Start_Stop_Unit), E::Ok},
      {"Direct_LockRezero_Attention", Dj, "fail key=6 code=29", First(Op::Rezero_Unit, At_Start, 2), E::Ok},
      {"Direct_LockStartUnit_Aborted", Dj, "fail key=11 code=47", First(Op::Start_Stop_Unit, At_Start, 2), E::Ok},
      {"Direct_LockTestReady_NotReady", Dj, "fail key=2 code=04", First(Op::Test_Unit_Ready), E::Ok},
      {"Direct_Prevent_Illegal", Dj, "fail key=5 code=24", First(Op::Prevent_Allow_Medium_Removal), E::Ok},
      {"Direct_PreventTwice_Illegal", Dj, "fail key=5 code=83 count=2", First(Op::Prevent_Allow_Medium_Removal), E::Untouched, {"Unable to lock the cd device"}},
      // The query: the session count (track information, session table), the space left (track
      // information, lead-out, next writable address), the bar code, the last session's table and
      // tracks, whether it is complete (its last track, the next writable address), its descriptor
      // and its last block, the bar code again.
      {"Direct_QueryTrackInfo_Medium", Dj, "fail key=3 code=57", First(Op::Track_Information), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QuerySessionToc_Hardware", Dj, "fail key=4 code=44", First(Op::Read_Toc), E::Untouched, {Hardware, Query_Failed}},
      {"Direct_QueryLeadOut_Illegal", Dj, "fail key=5 code=24", First(Op::Read_Toc, At_Start, 2), E::Untouched, {Illegal}},
      {"Direct_QueryModeSelect_Attention", Dj, "fail key=6 code=28", First(Op::Mode_Select_6), E::Untouched, {Attention}},
      {"Direct_QueryNextAddress_NotReady", Dj, "fail key=2 code=04", First(Op::Next_Writable_Address), E::Untouched, {Not_Ready}},
      {"Direct_QueryBarCode_Illegal", Dj, "fail key=5 code=C0", First(Op::Read_Sub_Channel), E::Ok},
      {"Direct_QueryLastSession_Overflow", Dj, "fail key=13 code=00", Last(Op::Read_Toc), E::Untouched, {Overflow, Query_Failed}},
      {"Direct_QueryLastTrack_Medium", Dj, "fail key=3 code=57", Last(Op::Track_Information, At_Start, 2), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryCompleteTrack_Hardware", Dj, "fail key=4 code=44", Last(Op::Track_Information), E::Untouched, {Hardware, Query_Failed}},
      {"Direct_QueryCompleteModeSelect_Illegal", Dj, "fail key=5 code=26", Last(Op::Mode_Select_6), E::Untouched, {Illegal, Query_Failed}},
      {"Direct_QueryCompleteAddress_NotReady", Dj, "fail key=2 code=04", Last(Op::Next_Writable_Address), E::Untouched, {Not_Ready, Query_Failed}},
      {"Direct_QueryDescriptor_Medium", Dj, "fail key=3 code=11", Reading(P::Descriptor, At_Start), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryDescriptor_Deferred", Dj, "fail key=3 code=11 deferred", Reading(P::Descriptor, At_Start), E::Untouched, {Medium, Deferred}},
      {"Direct_QueryLastBlock_Aborted", Dj, "fail key=11 code=47", Reading(P::Last_Block, At_Start), E::Untouched, {Aborted, Query_Failed}},
      {"Direct_QueryLastBarCode_Illegal", Dj, "fail key=5 code=C0", Last(Op::Read_Sub_Channel), E::Ok},
      // ---- Direct: the middle (the build reads session 1, the writer is prepared, the image written) ----
      {"Direct_StartAddress_Hardware", Dj, "fail key=4 code=44", First(Op::Next_Writable_Address, Creating_DB), E::Untouched, {Hardware, "Unable to create the image file"}},
      {"Direct_StartAddressMode_Aborted", Dj, "fail key=11 code=47", First(Op::Mode_Select_6, Creating_DB), E::Untouched, {Aborted, "Unable to create the image file"}},
      {"Direct_RootDirectory_Medium", Dj, "fail key=3 code=11", Reading(P::Root, Adding), E::Untouched, {Medium, Unreadable_Previous}},
      {"Direct_RootDirectory_Deferred", Dj, "fail key=3 code=11 deferred", Reading(P::Root, Adding), E::Untouched, {Deferred, Unreadable_Previous}},
      {"Direct_SubDirectory_Aborted", Dj, "fail key=11 code=47", Reading(P::Subdirectory, Adding), E::Untouched, {Aborted, Unreadable_Previous}},
      {"Direct_RootDirectory_Blank", Dj, "fail key=8 code=B2", Reading(P::Root, Adding), E::Untouched, {"Read failure, no EFM present", Unreadable_Previous}},
      {"Direct_RootDirectory_Recovered", Dj, "fail key=1 code=18", Reading(P::Root, Adding), E::Ok},
      {"Direct_PrepareRezero_Attention", Dj, "fail key=6 code=29", First(Op::Rezero_Unit, Writing), E::Untouched, {Attention, "Error, not able to reset device"}},
      {"Direct_PrepareTestReady_NotReady", Dj, "fail key=2 code=04", First(Op::Test_Unit_Ready, Writing), E::Untouched, {Not_Ready, "Error, device not ready"}},
      {"Direct_PrepareModeSelect_Illegal", Dj, "fail key=5 code=26", First(Op::Mode_Select_6, Writing), E::Untouched, {Illegal, "Unable to set the mode"}},
      {"Direct_PrepareModeSense_Hardware", Dj, "fail key=4 code=44", First(Op::Mode_Sense_6, Writing), E::Untouched, {Hardware, "Unable to get mode data"}},
      {"Direct_PrepareSpinUp_NotReady", Dj, "fail key=2 code=04", First(Op::Start_Stop_Unit, Writing), E::Untouched, {Not_Ready, "Unable to spin up the unit"}},
      {"Direct_StartWrite_Illegal", Dj, "fail key=5 code=AE", First(Op::Start_Write, Writing), E::Failed, {Illegal, "Failure starting the write operation"}},
      {"Direct_StartWrite_Recovered", Dj, "fail key=1 code=17", First(Op::Start_Write, Writing), E::Ok},
      {"Direct_WritableAddress_Medium", Dj, "fail key=3 code=57", First(Op::Next_Writable_Address, Writing), E::Failed, {Medium, "Failure getting the first writable address"}},
      {"Direct_FirstWrite_Medium", Dj, "fail key=3 code=33", First(Op::Write_10, Writing), E::Failed, {Medium, "Error in write, most likely from dust on disk"}},
      {"Direct_MiddleWrite_NotReady", Dj, "fail key=2 code=04", Middle(Op::Write_10, Writing), E::Incomplete, {Not_Ready}},
      {"Direct_MiddleWrite_Medium", Dj, "fail key=3 code=33", Middle(Op::Write_10, Writing), E::Incomplete, {Medium}},
      {"Direct_MiddleWrite_Hardware", Dj, "fail key=4 code=44", Last(Op::Write_10, Writing, 2), E::Incomplete, {Hardware}},
      {"Direct_MiddleWrite_Illegal", Dj, "fail key=5 code=21", Middle(Op::Write_10, Writing), E::Incomplete, {Illegal}},
      {"Direct_MiddleWrite_Attention", Dj, "fail key=6 code=29", Last(Op::Write_10, Writing, 2), E::Incomplete, {Attention}},
      {"Direct_MiddleWrite_Aborted", Dj, "fail key=11 code=B7", Middle(Op::Write_10, Writing), E::Incomplete, {Aborted}},
      {"Direct_MiddleWrite_Overflow", Dj, "fail key=13 code=00", Last(Op::Write_10, Writing, 2), E::Incomplete, {Overflow}},
      {"Direct_MiddleWrite_Protected", Dj, "fail key=7 code=A4", Middle(Op::Write_10, Writing), E::Incomplete, {"Disk is write protected."}},
      {"Direct_MiddleWrite_Deferred", Dj, "fail key=3 code=33 deferred", Last(Op::Write_10, Writing, 2), E::Incomplete, {Medium, Deferred}},
      {"Direct_MiddleWrite_Recovered", Dj, "fail key=1 code=17", Middle(Op::Write_10, Writing), E::Ok},
      {"Direct_LastWrite_Hardware", Dj, "fail key=4 code=44", Last(Op::Write_10, Writing), E::Incomplete, {Hardware}},
      // ---- Direct: the end (flush, fixation, release) ----
      {"Direct_Flush_Medium", Dj, "fail key=3 code=33", First(Op::Synchronize_Cache, Writing), E::Failed, {Medium, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Deferred", Dj, "fail key=4 code=44 deferred", First(Op::Synchronize_Cache, Writing), E::Failed, {Hardware, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Recovered", Dj, "fail key=1 code=17", First(Op::Synchronize_Cache, Writing), E::Ok},
      {"Direct_Fixation_Medium", Dj, "fail key=3 code=A9", First(Op::Fixate, Writing), E::Incomplete, {Medium, "Failure in fixation"}},
      {"Direct_Fixation_Aborted", Dj, "fail key=11 code=47", First(Op::Fixate, Writing), E::Incomplete, {Aborted, "Failure in fixation"}},
      {"Direct_Fixation_Deferred", Dj, "fail key=4 code=A9 deferred", First(Op::Fixate, Writing), E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Direct_Fixation_Recovered", Dj, "fail key=1 code=17", First(Op::Fixate, Writing), E::Ok},
      {"Direct_ReadyAfterFixation_NotReady", Dj, "fail key=2 code=04", Last(Op::Request_Sense, Writing), E::Ok},
      {"Direct_AllowRemoval_Illegal", Dj, "fail key=5 code=24", First(Op::Prevent_Allow_Medium_Removal, Image_Made), E::Written, {Illegal, "Unable to unlock the device", Kept}},
      {"Direct_StopUnit_Hardware", Dj, "fail key=4 code=44", First(Op::Start_Stop_Unit, Image_Made), E::Written, {Hardware, "Unable to unlock the device", Kept}},
      {"Direct_StopAfterJob_Attention", Dj, "fail key=6 code=29", First(Op::Start_Stop_Unit, Image_Made, 2), E::Ok},
      {"Direct_TrayUnlock_Illegal", Dj, "fail key=5 code=24", Last(Op::Prevent_Allow_Medium_Removal, Image_Made), E::Ok},
      {"Direct_TrayStopUnit_Aborted", Dj, "fail key=11 code=47", Last(Op::Start_Stop_Unit, Image_Made), E::Ok},
      // ---- Direct: busy, slow, power ----
      {"Direct_Busy_FirstCommands", Dj, "busy count=5", {}, E::Ok},
      {"Direct_Busy_Writes", Dj, "busy count=3", Middle(Op::Write_10, Writing), E::Ok},
      {"Direct_Busy_Fixation", Dj, "busy count=2", First(Op::Fixate, Writing), E::Ok},
      {"Direct_Busy_ForEver", Dj, "busy count=0", Middle(Op::Write_10, Writing), E::Failed},
      {"Direct_Hold_Write", Dj, "hold ms=1500", Middle(Op::Write_10, Writing), E::Ok},
      {"Direct_Hold_Fixation", Dj, "hold ms=1500", First(Op::Fixate, Writing), E::Ok},
      {"Direct_PowerCut_MiddleWrite", Dj, "power blocks=45", {}, E::Incomplete},
      {"Direct_PowerCut_LastWrite", Dj, "power blocks=95", {}, E::Incomplete},
      // ---- Image: the build, the preparation, every kind of write, the end ----
      {"Image_RootDirectory_Hardware", Ij, "fail key=4 code=44", Reading(P::Root, Adding), E::Untouched, {Hardware, Unreadable_Previous}},
      {"Image_ImageAddress_Illegal", Ij, "fail key=5 code=24", First(Op::Next_Writable_Address, Image_Made), E::Untouched, {Illegal}},
      {"Image_PrepareModeSense_Attention", Ij, "fail key=6 code=29", First(Op::Mode_Sense_6, Cutting), E::Untouched, {Attention, "Unable to get mode data"}},
      {"Image_SystemArea_Medium", Ij, "fail key=3 code=33", Writing_Block(0), E::Failed, {Medium}},
      {"Image_SystemArea_Recovered", Ij, "fail key=1 code=17", Writing_Block(4), E::Ok},
      {"Image_Descriptor_Hardware", Ij, "fail key=4 code=44", Writing_Block(16), E::Incomplete, {Hardware}},
      {"Image_Descriptor_Recovered", Ij, "fail key=1 code=17", Writing_Block(16), E::Ok},
      {"Image_Terminator_Illegal", Ij, "fail key=5 code=21", Writing_Block(17), E::Incomplete, {Illegal}},
      {"Image_FirstData_Aborted", Ij, "fail key=11 code=47", Writing_Block(18), E::Incomplete, {Aborted}},
      {"Image_MiddleData_NotReady", Ij, "fail key=2 code=04", Writing_Data(), E::Incomplete, {Not_Ready}},
      {"Image_MiddleData_Deferred", Ij, "fail key=3 code=33 deferred", Writing_Data(), E::Incomplete, {Medium, Deferred}},
      {"Image_MiddleData_Recovered", Ij, "fail key=1 code=17", Writing_Data(), E::Ok},
      {"Image_LastData_Overflow", Ij, "fail key=13 code=00", Last(Op::Write_10, Cutting), E::Incomplete, {Overflow}},
      {"Image_Flush_Attention", Ij, "fail key=6 code=29", First(Op::Synchronize_Cache, Cutting), E::Failed, {Attention, "Failure flushing the cd writer cache"}},
      {"Image_Fixation_Hardware", Ij, "fail key=4 code=44", First(Op::Fixate, Cutting), E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Image_AllowRemoval_NotReady", Ij, "fail key=2 code=04", First(Op::Prevent_Allow_Medium_Removal, Cut), E::Written, {Not_Ready, "Unable to unlock the device", Kept}},
      {"Image_Busy_Writes", Ij, "busy count=4", Writing_Block(9), E::Ok},
      {"Image_Hold_Flush", Ij, "hold ms=1000", First(Op::Synchronize_Cache, Cutting), E::Ok},
      {"Image_PowerCut_Descriptors", Ij, "power blocks=10", {}, E::Incomplete},
      {"Image_PowerCut_Data", Ij, "power blocks=60", {}, E::Incomplete},
      // ---- Verify: the start, the tray cycle, the reads, the end ----
      {"Verify_QueryTrackInfo_Medium", Vj, "fail key=3 code=57", First(Op::Track_Information), E::Untouched, {Medium, Query_Failed}},
      {"Verify_AllowRemoval_Illegal", Vj, "fail key=5 code=24", Last(Op::Prevent_Allow_Medium_Removal), E::Untouched, {Illegal, "Unable to unlock the device"}},
      {"Verify_TrayOpen_Illegal", Vj, "fail key=5 code=83", First(Op::Tray), E::Untouched, {Illegal}},
      {"Verify_TrayClose_Hardware", Vj, "fail key=4 code=53", Last(Op::Tray), E::Untouched, {Hardware}},
      {"Verify_ReadyAfterOpen_NotReady", Vj, "fail key=2 code=03", First(Op::Request_Sense), E::Ok},
      {"Verify_WriterDriveToc_Medium", Vj, "fail key=3 code=57", First(Op::Read_Toc, Verifying), E::Untouched, {Medium}},
      {"Verify_WriterDriveTrack_Attention", Vj, "fail key=6 code=28", First(Op::Track_Information, Verifying, 2), E::Untouched, {Attention}},
      {"Verify_WriterDriveDescriptor_Blank", Vj, "fail key=8 code=B2", Reading(P::Descriptor, Verifying), E::Untouched, {"Read failure, no EFM present"}},
      {"Verify_RootRead_Medium", Vj, "fail key=3 code=11", Reading(P::Root, Verifying), E::Untouched, {Medium}},
      {"Verify_FileRead_Hardware", Vj, "fail key=4 code=44", Reading(P::New_Data, Verifying), E::Untouched, {Hardware}},
      {"Verify_FileRead_Deferred", Vj, "fail key=3 code=11 deferred", Reading(P::New_Data, Verifying), E::Untouched, {Medium, Deferred}},
      {"Verify_LastRead_Aborted", Vj, "fail key=11 code=47", Last(Op::Read_10, Verifying), E::Untouched, {Aborted}},
      {"Verify_FileRead_Recovered", Vj, "fail key=1 code=18", Reading(P::New_Data, Verifying), E::Ok},
      {"Verify_FileRead_Busy", Vj, "busy count=3", Reading(P::New_Data, Verifying), E::Ok},
      {"Verify_FileRead_Flipped", Vj, "flip offset=100", Reading(P::New_Data, Verifying), E::Differs, {"Files were found that were different"}},
      {"Verify_DirectoryFlipped", Vj, "", {}, E::Untouched, {}, D::New_Extent_Flip},
      {"Verify_TrayUnlock_Illegal", Vj, "fail key=5 code=24", First(Op::Prevent_Allow_Medium_Removal, Verified), E::Ok},
      // ---- Kills at several points of a write ----
      {"Kill_Direct_ReadingSession1", Dj, "hold ms=4000", Reading(P::Root, Adding), E::Killed, {}, {}, {Adding, 300}},
      {"Kill_Direct_BeforeTrack", Dj, "hold ms=4000", First(Op::Start_Write, Writing), E::Killed, {}, {}, {Writing, 300}},
      {"Kill_Direct_MiddleWrite", Dj, "hold ms=4000", Last(Op::Write_10, Writing, 2), E::Killed, {}, {}, {Writing, 1500}},
      {"Kill_Direct_Fixation", Dj, "hold ms=4000", First(Op::Fixate, Writing), E::Killed, {}, {}, {Writing, 1500}},
      {"Kill_Image_Building", Ij, "hold ms=4000", First(Op::Next_Writable_Address, Image_Made), E::Killed, {}, {}, {Image_Made, 300}},
      {"Kill_Image_SystemArea", Ij, "hold ms=4000", Writing_Block(9), E::Killed, {}, {}, {Cutting, 1000}},
      {"Kill_Image_MiddleData", Ij, "hold ms=4000", Writing_Data(), E::Killed, {}, {}, {Cutting, 1000}},
      {"Kill_Image_Flush", Ij, "hold ms=4000", First(Op::Synchronize_Cache, Cutting), E::Killed, {}, {}, {Cutting, 1000}},
      {"Kill_Image_AfterFixation", Ij, "hold ms=4000", First(Op::Prevent_Allow_Medium_Removal, Cut), E::Killed, {}, {}, {Cutting, 1000}},
      // ---- Fix CD itself failing, killed or cut off (the second fix repairs) ----
      {"Fix_Recover_Illegal", Fj, "fail key=5 code=20", First(Op::Recover), E::Ok},
      {"Fix_TrackInspection_Hardware", Fj, "fail key=4 code=44", First(Op::Track_Information, Inspected), E::Failed, {Hardware, Fix_Failed}},
      {"Fix_FirstFiller_Medium", Fj, "fail key=3 code=0C", First(Op::Write_10, Repairing), E::Failed, {Medium, Fix_Failed}},
      {"Fix_MiddleFiller_Hardware", Fj, "fail key=4 code=44", Middle(Op::Write_10, Repairing), E::Failed, {Hardware, Fix_Failed}},
      {"Fix_LastFiller_Deferred", Fj, "fail key=3 code=0C deferred", Last(Op::Write_10, Repairing), E::Failed, {Medium, Fix_Failed}},
      {"Fix_Filler_Recovered", Fj, "fail key=1 code=17", Middle(Op::Write_10, Repairing), E::Ok},
      {"Fix_Fixation_Medium", Fj, "fail key=3 code=A9", First(Op::Fixate, Fixating), E::Failed, {Medium, "Failure in fixation", Fix_Failed}},
      {"Fix_Fixation_Deferred", Fj, "fail key=4 code=A9 deferred", First(Op::Fixate, Fixating), E::Failed, {Hardware, "Failure in fixation", Fix_Failed}},
      {"Fix_Busy_Filler", Fj, "busy count=3", Middle(Op::Write_10, Repairing), E::Ok},
      {"Fix_PowerCut_Filler", Fj, "power blocks=100", {}, E::Failed, {Fix_Failed}},
      {"Kill_Fix_Filler", Fj, "hold ms=4000", Middle(Op::Write_10, Repairing), E::Killed, {}, {}, {Repairing, 300}},
      {"Kill_Fix_Fixation", Fj, "hold ms=4000", First(Op::Fixate, Fixating), E::Killed, {}, {}, {Fixating, 300}},
      // ---- Previous sessions that cannot be read ----
      {"BadDisc_ZeroDescriptor", Dj, "", {}, E::Untouched, {Directory_Error}, D::Zero_Descriptor},
      {"BadDisc_RecordLength0", Dj, "", {}, E::Untouched, {Directory_Error}, D::Record_Length_0},
      {"BadDisc_RecordLength1", Dj, "", {}, E::Untouched, {Directory_Error}, D::Record_Length_1},
      {"BadDisc_RecordLength255", Dj, "", {}, E::Untouched, {Directory_Error}, D::Record_Length_255},
      {"BadDisc_DirectorySize0", Dj, "", {}, E::Untouched, {Directory_Error}, D::Directory_Size_0},
      {"BadDisc_RootReadsZeros", Dj, "", {}, E::Untouched, {Directory_Error}, D::Zero_Root},
      {"BadDisc_SubdirectoryReadsZeros", Dj, "", {}, E::Untouched, {Directory_Error}, D::Zero_Subdirectory},
      {"BadDisc_NameLengthEdited", Dj, "", {}, E::Untouched, {Directory_Error}, D::Name_Length_Edit},
      {"BadDisc_NameLengthFlippedOnRead", Ij, "", {}, E::Untouched, {Directory_Error}, D::Name_Length_Flip},
      {"BadDisc_RootExtentFlippedOnRead", Dj, "", {}, E::Untouched, {Directory_Error}, D::Root_Extent_Flip},
      {"BadDisc_FileExtentFlippedOnRead", Dj, "", {}, E::Untouched, {Directory_Error}, D::File_Extent_Flip},
      {"BadDisc_IgnoredPrevious", Dj, "", {}, E::Ok, {}, D::Zero_Root, {}, true},
  };
}

// The same cases with the writer answering as an MMC writer: each row names a case above and aims
// at the MMC command of the same role, with what that must end with there. The MMC query reads the
// session count (disc information), the space left (disc information, the invisible track's
// information), the bar code (disc information), the last session (disc information, its tracks'
// information), whether it is complete (disc information), its descriptor and last block, the bar
// code again. The writer is prepared with TEST UNIT READY, the profile, disc information, MODE SENSE
// and SELECT of page 05h (with page 2Ah between), SET CD SPEED, the spin-up and the invisible
// track's next writable address; the track is written from there (a short one padded one block a
// WRITE after another look at the track), then SYNCHRONIZE CACHE, page 05h again, disc information,
// CLOSE TRACK and CLOSE SESSION each followed by TEST UNIT READY. Fix CD closes the open track and
// session the same way; it writes no filler.
// Only the rows where the command sets differ, or where the state of an MMC track matters, run:
// the lock and tray commands of the job's start and end and the READs of earlier sessions are the
// same commands under both sets, sent by the same code, and a few of them run here as a sample.
// Vendor only, for want of an MMC command of their role: the rezero of the preparation, the query's
// MODE SELECT and next writable address of its completeness check (MMC reads the session's state
// from the disc information), and the repair's filler WRITEs (busy, failed, cut off or killed).
struct MmcRow {
  const char* name;  // of the case above
  Aim aim;
  Expect expect;
  std::vector<std::string> says = {};
};

std::vector<Case> Mmc_Cases() {
  using E = Expect;
  const char *Sense_Page = "Unable to get mode data", *Set_Page = "Unable to set the mode";
  const Aim New_Data_Write = {{Op::Write_10, Writing, 1}, Place::New_Data};
  const std::vector<MmcRow> rows = {
      {"Direct_Inquiry_Hardware", First(Op::Inquiry), E::Untouched, {"Must select a valid device"}},
      {"Direct_LockRezero_Attention", First(Op::Rezero_Unit, At_Start, 2), E::Ok},
      {"Direct_PreventTwice_Illegal", First(Op::Prevent_Allow_Medium_Removal), E::Untouched, {"Unable to lock the cd device"}},
      {"Direct_QueryTrackInfo_Medium", First(Op::Read_Disc_Information), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QuerySessionToc_Hardware", First(Op::Read_Toc, At_Start), E::Untouched, {Hardware, Query_Failed}},
      {"Direct_QueryLeadOut_Illegal", First(Op::Read_Track_Information), E::Untouched, {Illegal}},
      {"Direct_QueryModeSelect_Attention", First(Op::Read_Disc_Information, At_Start, 2), E::Untouched, {Attention}},
      {"Direct_QueryNextAddress_NotReady", First(Op::Read_Track_Information), E::Untouched, {Not_Ready}},
      {"Direct_QueryBarCode_Illegal", First(Op::Read_Disc_Information, At_Start, 3), E::Ok},
      {"Direct_QueryLastSession_Overflow", First(Op::Read_Disc_Information, At_Start, 4), E::Untouched, {Overflow, Query_Failed}},
      {"Direct_QueryLastTrack_Medium", Last(Op::Read_Toc, At_Start), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryCompleteTrack_Hardware", Last(Op::Read_Disc_Information, At_Start, 2), E::Untouched, {Hardware, Query_Failed}},
      {"Direct_QueryDescriptor_Medium", Reading(Place::Descriptor, At_Start), E::Untouched, {Medium, Query_Failed}},
      {"Direct_QueryLastBlock_Aborted", Reading(Place::Last_Block, At_Start), E::Untouched, {Aborted, Query_Failed}},
      {"Direct_QueryLastBarCode_Illegal", Last(Op::Read_Disc_Information), E::Ok},
      {"Direct_StartAddress_Hardware", First(Op::Read_Track_Information, Creating_DB), E::Untouched, {Hardware, "Unable to create the image file"}},
      {"Direct_StartAddressMode_Aborted", First(Op::Read_Disc_Information, Creating_DB), E::Untouched, {Aborted, "Unable to create the image file"}},
      {"Direct_RootDirectory_Medium", Reading(Place::Root, Adding), E::Untouched, {Medium, Unreadable_Previous}},
      {"Direct_PrepareTestReady_NotReady", First(Op::Test_Unit_Ready, Writing), E::Untouched, {Not_Ready, "Error, device not ready"}},
      {"Direct_PrepareModeSelect_Illegal", First(Op::Mode_Select_10, Writing), E::Untouched, {Illegal, Set_Page}},
      {"Direct_PrepareModeSense_Hardware", First(Op::Mode_Sense_10, Writing), E::Untouched, {Hardware, Sense_Page}},
      {"Direct_PrepareSpinUp_NotReady", First(Op::Start_Stop_Unit, Writing), E::Untouched, {Not_Ready, "Unable to spin up the unit"}},
      // The first WRITE at the next writable address opens the track.
      {"Direct_StartWrite_Illegal", First(Op::Write_10, Writing), E::Failed, {Illegal}},
      {"Direct_StartWrite_Recovered", First(Op::Write_10, Writing), E::Ok},
      {"Direct_WritableAddress_Medium", First(Op::Read_Track_Information, Writing), E::Untouched, {Medium, "Failure getting the first writable address"}},
      {"Direct_FirstWrite_Medium", First(Op::Write_10, Writing), E::Failed, {Medium, "Error in write, most likely from dust on disk"}},
      {"Direct_MiddleWrite_NotReady", New_Data_Write, E::Incomplete, {Not_Ready}},
      {"Direct_MiddleWrite_Medium", New_Data_Write, E::Incomplete, {Medium}},
      {"Direct_MiddleWrite_Illegal", New_Data_Write, E::Incomplete, {Illegal}},
      {"Direct_MiddleWrite_Attention", New_Data_Write, E::Incomplete, {Attention}},
      {"Direct_MiddleWrite_Aborted", New_Data_Write, E::Incomplete, {Aborted}},
      {"Direct_MiddleWrite_Overflow", New_Data_Write, E::Incomplete, {Overflow}},
      {"Direct_MiddleWrite_Protected", New_Data_Write, E::Incomplete, {"Disk is write protected."}},
      {"Direct_MiddleWrite_Deferred", New_Data_Write, E::Incomplete, {Medium, Deferred}},
      {"Direct_MiddleWrite_Recovered", New_Data_Write, E::Ok},
      // The last WRITEs of a short track are its padding, part of the flush: the session is all
      // written, and the closing that follows pads the rest.
      {"Direct_MiddleWrite_Hardware", Last(Op::Write_10, Writing, 2), E::Failed, {Hardware, "Failure flushing the cd writer cache"}},
      {"Direct_LastWrite_Hardware", Last(Op::Write_10, Writing), E::Failed, {Hardware, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Medium", First(Op::Synchronize_Cache, Writing), E::Failed, {Medium, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Deferred", First(Op::Synchronize_Cache, Writing), E::Failed, {Hardware, "Failure flushing the cd writer cache"}},
      {"Direct_Flush_Recovered", First(Op::Synchronize_Cache, Writing), E::Ok},
      {"Direct_Fixation_Medium", First(Op::Close_Track_Session, Writing), E::Incomplete, {Medium, "Failure in fixation"}},
      {"Direct_Fixation_Aborted", First(Op::Close_Track_Session, Writing, 2), E::Incomplete, {Aborted, "Failure in fixation"}},
      {"Direct_Fixation_Deferred", First(Op::Close_Track_Session, Writing), E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Direct_Fixation_Recovered", First(Op::Close_Track_Session, Writing), E::Ok},
      {"Direct_ReadyAfterFixation_NotReady", Last(Op::Test_Unit_Ready, Writing), E::Ok},
      {"Direct_AllowRemoval_Illegal", First(Op::Prevent_Allow_Medium_Removal, Image_Made), E::Written, {Illegal, "Unable to unlock the device", Kept}},
      {"Direct_Busy_FirstCommands", {}, E::Ok},
      {"Direct_Busy_Writes", New_Data_Write, E::Ok},
      {"Direct_Busy_Fixation", First(Op::Close_Track_Session, Writing), E::Ok},
      {"Direct_Busy_ForEver", New_Data_Write, E::Failed},
      {"Direct_Hold_Write", New_Data_Write, E::Ok},
      {"Direct_Hold_Fixation", First(Op::Close_Track_Session, Writing), E::Ok},
      {"Direct_PowerCut_MiddleWrite", {}, E::Incomplete},
      {"Direct_PowerCut_LastWrite", {}, E::Incomplete},
      {"Image_ImageAddress_Illegal", First(Op::Read_Track_Information, Image_Made), E::Untouched, {Illegal}},
      {"Image_PrepareModeSense_Attention", First(Op::Mode_Sense_10, Cutting), E::Untouched, {Attention, Sense_Page}},
      {"Image_SystemArea_Medium", Writing_Block(0), E::Failed, {Medium}},
      {"Image_SystemArea_Recovered", Writing_Block(4), E::Ok},
      {"Image_Descriptor_Hardware", Writing_Block(16), E::Incomplete, {Hardware}},
      {"Image_Terminator_Illegal", Writing_Block(17), E::Incomplete, {Illegal}},
      {"Image_FirstData_Aborted", Writing_Block(18), E::Incomplete, {Aborted}},
      {"Image_MiddleData_NotReady", Writing_Data(), E::Incomplete, {Not_Ready}},
      {"Image_MiddleData_Deferred", Writing_Data(), E::Incomplete, {Medium, Deferred}},
      {"Image_MiddleData_Recovered", Writing_Data(), E::Ok},
      {"Image_LastData_Overflow", Last(Op::Write_10, Cutting), E::Failed, {Overflow, "Failure flushing the cd writer cache"}},
      {"Image_Flush_Attention", First(Op::Synchronize_Cache, Cutting), E::Failed, {Attention, "Failure flushing the cd writer cache"}},
      {"Image_Fixation_Hardware", First(Op::Close_Track_Session, Cutting), E::Incomplete, {Hardware, "Failure in fixation"}},
      {"Image_AllowRemoval_NotReady", First(Op::Prevent_Allow_Medium_Removal, Cut), E::Written, {Not_Ready, "Unable to unlock the device", Kept}},
      {"Image_Busy_Writes", Writing_Block(9), E::Ok},
      {"Image_Hold_Flush", First(Op::Synchronize_Cache, Cutting), E::Ok},
      {"Image_PowerCut_Descriptors", {}, E::Incomplete},
      {"Image_PowerCut_Data", {}, E::Incomplete},
      {"Verify_QueryTrackInfo_Medium", First(Op::Read_Disc_Information), E::Untouched, {Medium, Query_Failed}},
      // The release stops the unit after ALLOW; the tray cycle then ejects, waits, loads and waits.
      {"Verify_TrayOpen_Illegal", Last(Op::Start_Stop_Unit, At_Start, 2), E::Untouched, {Illegal}},
      {"Verify_TrayClose_Hardware", Last(Op::Start_Stop_Unit), E::Untouched, {Hardware}},
      {"Verify_ReadyAfterOpen_NotReady", Last(Op::Test_Unit_Ready, At_Start, 2), E::Ok},
      {"Verify_WriterDriveToc_Medium", First(Op::Read_Disc_Information, Verifying), E::Untouched, {Medium}},
      {"Verify_WriterDriveTrack_Attention", First(Op::Read_Toc, Verifying, 2), E::Untouched, {Attention}},
      {"Verify_FileRead_Hardware", Reading(Place::New_Data, Verifying), E::Untouched, {Hardware}},
      {"Verify_FileRead_Flipped", Reading(Place::New_Data, Verifying), E::Differs, {"Files were found that were different"}},
      // The repair's closing: CLOSE TRACK in the place of the vendor Recover, CLOSE SESSION in that of
      // the fixation. A repair that could not close tells so; the second one closes.
      {"Fix_Recover_Illegal", First(Op::Close_Track_Session, Fixating), E::Failed, {Illegal, Fix_Failed}},
      {"Fix_TrackInspection_Hardware", First(Op::Read_Track_Information, Inspected), E::Failed, {Hardware, Fix_Failed}},
      {"Fix_Fixation_Medium", First(Op::Close_Track_Session, Fixating, 2), E::Failed, {Medium, "Failure in fixation", Fix_Failed}},
      {"Fix_Fixation_Deferred", First(Op::Close_Track_Session, Fixating), E::Failed, {Hardware, "Failure in fixation", Fix_Failed}},
      {"Kill_Direct_BeforeTrack", First(Op::Mode_Select_10, Writing), E::Killed},
      {"Kill_Direct_MiddleWrite", New_Data_Write, E::Killed},
      {"Kill_Direct_Fixation", First(Op::Close_Track_Session, Writing), E::Killed},
      {"Kill_Image_MiddleData", Writing_Data(), E::Killed},
      {"Kill_Image_Flush", First(Op::Synchronize_Cache, Cutting), E::Killed},
      {"Kill_Image_AfterFixation", First(Op::Prevent_Allow_Medium_Removal, Cut), E::Killed},
      {"Kill_Fix_Fixation", First(Op::Close_Track_Session, Fixating), E::Killed},
      {"BadDisc_RootReadsZeros", {}, E::Untouched, {Directory_Error}},
      {"BadDisc_RootExtentFlippedOnRead", {}, E::Untouched, {Directory_Error}},
  };
  const std::vector<Case> vendor = Cases();
  std::vector<Case> cases;
  for (const MmcRow& row : rows) {
    const auto c = std::find_if(vendor.begin(), vendor.end(), [&](const Case& v) { return v.name == row.name; });
    if (c == vendor.end()) {
      std::fprintf(stderr, "the MMC row %s names no case\n", row.name);
      std::abort();
    }
    Case m = *c;
    m.aim = row.aim;
    m.expect = row.expect;
    if (row.expect != E::Killed) m.says = row.says;
    m.mmc = true;
    cases.push_back(m);
  }
  return cases;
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

uint32_t Le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// A directory record of a session in a disc image: the extent and length it gives, and where the
// record itself lies (its directory's block and the byte offset there).
struct Record {
  bool found = false;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint32_t directory = 0;
  size_t at = 0;
};

// The record of path ("NEW/BIG.BIN"; "" for the root, from the descriptor) in the session that
// starts at `session`. Names match without their ";1".
Record Lookup(const std::string& disc, uint32_t session, const std::string& path) {
  const size_t root = size_t(session + 16) * 2048 + 156;
  Record r{root + 34 <= disc.size(), Le32(disc, root + 2), Le32(disc, root + 10)};
  std::istringstream parts(path);
  for (std::string part; r.found && std::getline(parts, part, '/');) {
    r.found = false;
    for (uint32_t done = 0; done < r.size && !r.found; done += 2048) {
      const size_t block = size_t(r.extent) * 2048 + done;
      for (size_t at = 0; at < 2048 && block + at + 33 < disc.size() && disc[block + at] != 0;
           at += uint8_t(disc[block + at])) {
        const std::string name = disc.substr(block + at + 33, uint8_t(disc[block + at + 32]));
        if (name.substr(0, name.find(';')) != part) continue;
        r = {true, Le32(disc, block + at + 2), Le32(disc, block + at + 10), uint32_t(block / 2048), at};
        break;
      }
    }
  }
  return r;
}

// The first rule of `faults` aimed at the n-th command of the operation code.
std::string Aimed(const std::string& faults, int op, uint32_t n) {
  const size_t kind_end = faults.find(' ');
  const std::string kind = faults.substr(0, kind_end);
  char fields[32];
  if (kind == "flip")
    std::snprintf(fields, sizeof fields, " n=%u", n);
  else
    std::snprintf(fields, sizeof fields, " op=%02X n=%u", unsigned(op), n);
  return kind + fields + (kind_end == std::string::npos ? "" : faults.substr(kind_end));
}

class FaultCampaign : public ::testing::TestWithParam<Case> {
protected:
  std::vector<std::string> Env(const std::string& faults = {}, const fs::path& disc = {},
                               const std::vector<std::string>& more = {}) const {
    std::vector<std::string> extra = more;
    if (GetParam().mmc) extra.push_back("STARLOOM_VIRTUAL_DIALECT=mmc");
    if (!faults.empty()) extra.push_back("STARLOOM_VIRTUAL_FAULTS=" + faults);
    return cli::Environment(disc.empty() ? Disc() : disc, dir.path(), extra);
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

  // Writes session 1 (and for the verify job session 2, whose work directory it keeps; for the fix
  // job a session 2 a power cut leaves incomplete).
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
    if (job == Job::Fix) {
      const Outcome cut = Run({"add-session", "--work", Work("CUT"), "--cleanup", source2 + "=\\NEW"}, "power blocks=45");
      ASSERT_EQ(cut.status, 1) << cut.err;
      EXPECT_FALSE(fs::exists(Work("CUT"))) << "the cleanup leaves no work directory";
      const Listing after = List();
      ASSERT_EQ(after.sessions.size(), 2u) << after.run.out;
      ASSERT_TRUE(after.sessions.back().incomplete) << after.run.out;
    }
  }

  // The block a place names, on the disc as it is (session 1 or the sessions before the job) or on
  // `written`, the disc after a clean run of the job (the session it writes, from its first WRITE).
  int64_t Block_Of(const Aim& aim, const std::string& disc, const std::string& written,
                   const std::vector<trail::Entry>& commands, Job job) const {
    const uint32_t last = starts.back();
    int64_t new_start = trail::Any_Block;
    for (const trail::Entry& e : commands)
      if (e.command && e.op == Op::Write_10 && e.block != trail::Any_Block) {
        new_start = e.block;
        break;
      }
    switch (aim.place) {
      case Place::Any: return trail::Any_Block;
      case Place::Descriptor: return last + 16;
      case Place::Last_Block: return int64_t(Le32(disc, size_t(last + 16) * 2048 + 80)) - 1;
      case Place::Root: return Lookup(disc, last, "").extent;
      case Place::Subdirectory: return Lookup(disc, last, "DOCS").extent;
      case Place::New_Block: return new_start == trail::Any_Block ? new_start : new_start + aim.offset;
      case Place::New_Data: {
        const Record big = job == Job::Verify ? Lookup(disc, last, "NEW/BIG.BIN")
                           : new_start == trail::Any_Block ? Record{}
                                                           : Lookup(written, uint32_t(new_start), "NEW/BIG.BIN");
        if (!big.found) return trail::Any_Block;
        return big.extent + (big.size + 2047) / 2048 / 2;
      }
    }
    return trail::Any_Block;
  }

  // The case's fault rules, aimed: the same job run clean on a copy of the disc (its own work
  // directory where it makes one) shows which occurrence of its operation code the aimed command is.
  std::string Aimed_Faults(const Case& c, std::vector<std::string> args) {
    if (c.aim.target.op < 0) return c.faults;
    const fs::path copy = dir / "reference.img";
    std::error_code ec;
    fs::copy_file(Disc(), copy, fs::copy_options::overwrite_existing, ec);
    fs::copy_file(Toc(), copy.string() + ".toc", fs::copy_options::overwrite_existing, ec);
    for (std::string& a : args)
      if (a == Work("W2") && c.job != Job::Verify) a = Work("REFERENCE");
    const Outcome clean = cli::Run(args, Env({}, copy, {"STARLOOM_VIRTUAL_LOG=/dev/stdout"}), {},
                                   {"timeout", "-s", "KILL", Time_Limit_Seconds});
    EXPECT_EQ(clean.status, 0) << "the job without faults:\n" << clean.out << clean.err;
    const std::vector<trail::Entry> commands = trail::Parse(clean.out);
    trail::Target target = c.aim.target;
    if (c.aim.place != Place::Any) {
      target.block = Block_Of(c.aim, Read_File(Disc()), Read_File(copy), commands, c.job);
      EXPECT_NE(target.block, trail::Any_Block) << "the place is on the disc";
    }
    const uint32_t n = trail::Occurrence(commands, target, Phases);
    EXPECT_GT(n, 0u) << "the job without faults sends the command aimed at:\n" << clean.out;
    fs::remove_all(Work("REFERENCE"), ec);
    fs::remove(copy, ec);
    fs::remove(copy.string() + ".toc", ec);
    return Aimed(c.faults, target.op, n);
  }

  void Edit(uint64_t at, const std::string& bytes) const {
    std::fstream f(Disc(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }

  // Damages the disc; returns the fault rule that goes with the damage, if any.
  std::string Apply(Damage damage) const {
    const std::string image = Read_File(Disc());
    const Record data_bin = Lookup(image, starts[0], "DATA.BIN"), docs = Lookup(image, starts[0], "DOCS");
    EXPECT_TRUE(data_bin.found && docs.found);
    const uint64_t root = uint64_t(docs.directory) * 2048;
    const std::string zeros(2048, '\0');
    const uint8_t name_length = uint8_t(image[root + docs.at + 32]);
    switch (damage) {
      case Damage::None: break;
      case Damage::Zero_Descriptor: Edit(uint64_t(starts[0] + 16) * 2048, zeros); break;
      case Damage::Record_Length_0: Edit(root + data_bin.at, std::string(1, '\0')); break;
      case Damage::Record_Length_1: Edit(root + data_bin.at, std::string(1, '\1')); break;
      case Damage::Record_Length_255: Edit(root + data_bin.at, std::string(1, '\xFF')); break;
      case Damage::Directory_Size_0: Edit(root + docs.at + 10, std::string(8, '\0')); break;
      case Damage::Zero_Root: Edit(root, zeros); break;
      case Damage::Zero_Subdirectory: Edit(uint64_t(docs.extent) * 2048, zeros); break;
      case Damage::Name_Length_Edit: Edit(root + docs.at + 32, std::string(1, char(name_length ^ 0xFF))); break;
      case Damage::Root_Extent_Flip:
        return "flip block=" + std::to_string(starts[0] + 16) + " offset=158 xor=01";
      case Damage::File_Extent_Flip:
        return "flip block=" + std::to_string(docs.directory) + " offset=" + std::to_string(data_bin.at + 2) + " xor=01";
      case Damage::Name_Length_Flip:
        return "flip block=" + std::to_string(docs.directory) + " offset=" + std::to_string(docs.at + 32) + " xor=FF";
      case Damage::New_Extent_Flip: {
        const Record added = Lookup(image, starts.back(), "NEW");
        EXPECT_TRUE(added.found);
        return "flip block=" + std::to_string(added.directory) + " offset=" + std::to_string(added.at + 2) + " xor=01";
      }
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
  // Whether it ran Fix CD.
  bool Repair_If_Needed(bool must_be_incomplete) {
    const Listing before = List();
    EXPECT_EQ(before.run.status, 0) << before.run.err;
    if (must_be_incomplete) {
      EXPECT_TRUE(before.Any_Incomplete()) << "the disc shows its last session incomplete:\n" << before.run.out;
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
      return true;
    }
    return false;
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
  void Run_Fix_Case(const Case& c);

  TempDir dir;
  std::vector<uint32_t> starts;  // of the sessions before the job
  std::string source2, next_source;
  bool session1_damaged = false;
};

void FaultCampaign::Run_Write_Case(const Case& c) {
  const std::string rule = Apply(c.damage);
  // An edit stays on the disc; a flip is the drive's, in the job's run only.
  session1_damaged = c.damage != Damage::None && rule.empty();
  const bool keep_work = c.expect == Expect::Ok || c.expect == Expect::Written;
  std::vector<std::string> args = {"add-session", "--mode", c.job == Job::Image ? "image" : "direct", "--work", Work("W2")};
  if (!keep_work && c.expect != Expect::Killed) args.push_back("--cleanup");
  if (c.ignore_previous) args.push_back("--ignore-previous");
  args.push_back(source2 + "=\\NEW");
  std::string faults = Aimed_Faults(c, args);
  faults += (faults.empty() || rule.empty() ? "" : ";") + rule;
  const std::string disc = Disc_Bytes();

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
      if (session1_damaged) return;  // the disc needs --ignore-previous from now on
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
  const std::vector<std::string> args = {"verify", "--work", Work("W2")};
  std::string faults = Aimed_Faults(c, args);
  const std::string rule = Apply(c.damage);
  faults += (faults.empty() || rule.empty() ? "" : ";") + rule;
  const std::string disc = Disc_Bytes();
  const Outcome o = Run(args, faults);
  SCOPED_TRACE("faults: " + faults + "\nstatus report:\n" + o.out + "messages:\n" + o.err);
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

// Fix CD over session 2 cut short: whatever stops it, the disc keeps session 1, a second fix
// repairs it, and the next session follows.
void FaultCampaign::Run_Fix_Case(const Case& c) {
  const std::vector<std::string> args = {"fix"};
  const std::string faults = Aimed_Faults(c, args);
  bool sent = false;
  const Outcome o = c.expect == Expect::Killed ? Run_Killed(args, faults, c.kill, sent) : Run(args, faults);
  SCOPED_TRACE("faults: " + faults + "\nstatus report:\n" + o.out + "messages:\n" + o.err);
  ASSERT_FALSE(Has(o.err, Rules_Ignored));
  switch (c.expect) {
    case Expect::Ok: {
      EXPECT_EQ(o.status, 0) << "the repair succeeds";
      const Listing l = List();
      EXPECT_FALSE(l.Any_Incomplete()) << "repaired:\n" << l.run.out;
      break;
    }
    case Expect::Failed: EXPECT_EQ(o.status, 1) << "the repair tells it failed"; break;
    case Expect::Killed:
      ASSERT_TRUE(sent) << "the kill came too late";
      EXPECT_EQ(o.status, -1) << "killed";
      break;
    default: ADD_FAILURE() << "no such outcome for Fix CD";
  }
  Expect_Says(o, c.says);
  EXPECT_EQ(Check(starts[0], Session1_Files), "") << "session 1 keeps its bytes";
  if (!Repair_If_Needed(false)) {
    const Outcome again = Run({"fix"});
    EXPECT_EQ(again.status, 0) << "a disc the first fix left whole is fixed again without fault:\n"
                               << again.out << again.err;
  }
  Next_Session(nullptr);
}

TEST_P(FaultCampaign, EndsTruthfullyAndTheDiscTakesTheNextSession) {
  const Case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make_Disc(c.job));
  if (c.job == Job::Verify)
    Run_Verify_Case(c);
  else if (c.job == Job::Fix)
    Run_Fix_Case(c);
  else
    Run_Write_Case(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultCampaign, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Mmc, FaultCampaign, ::testing::ValuesIn(Mmc_Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

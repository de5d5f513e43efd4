#pragma once
// The device operations the rest of the program calls by name: tray and spindle, readiness, sessions
// and tracks, space left, block reads and writes, and the writer's steps of writing a session.
// Every operation takes the target's entry first; unless noted it returns 0, or -1 after queuing its
// messages. Nothing is shown to the user here.
#include <cstdint>
#include <functional>

#include "device/device_info.h"

constexpr uint16_t Sector_Size = 2048;       // the logical block of the disc and of every transfer
constexpr int32_t Max_Transfer_Blocks = 30;  // one transfer fills at most the largest low memory block
constexpr int32_t Max_Read_Blocks = 255;     // the most one Read_Blocks call accepts

int16_t Test_Unit_Ready(const DeviceInfo_C& device);  // 1 when the device answered good, else 0
int16_t Rezero_Unit(const DeviceInfo_C& device);
int16_t Start_Unit(const DeviceInfo_C& device);
int16_t Stop_Unit(const DeviceInfo_C& device);
void Stop_And_Rezero(const DeviceInfo_C& device);  // outcomes ignored
int16_t Open_Tray(const DeviceInfo_C& device);
int16_t Close_Tray(const DeviceInfo_C& device);
int16_t Prevent_Removal(const DeviceInfo_C& device);  // lock the tray, with one tray cycle to recover
int16_t Allow_Removal(const DeviceInfo_C& device);    // unlock the tray and stop the spindle

// Whole seconds of the time of day: Wait_Ready's only view of time, so a test can pass its own.
using SecondsClock = std::function<int64_t()>;
int64_t Time_Of_Day_Seconds();

// Polls until the device answers good; after limit_seconds, or at once for a device given up as not
// answering, queues "Time out waiting for device". A stop request ends it with Wait_Stopped_Text.
int16_t Wait_Ready(const DeviceInfo_C& device, int32_t limit_seconds,
                   const SecondsClock& clock = Time_Of_Day_Seconds);

int16_t Track_Info(const DeviceInfo_C& device, int16_t track, int32_t& start, int32_t& length,
                   int32_t& unwritten);
int16_t Session_Count(const DeviceInfo_C& device);  // sessions on the disc (0 when blank), or -1
int16_t Session_Info(const DeviceInfo_C& device, int16_t session, int16_t& first_track,
                     int32_t& first_track_start, int16_t& tracks, int32_t& total_length);
int32_t Space_Left(const DeviceInfo_C& device);              // blocks still writable, or -1
int32_t First_Writable_Address(const DeviceInfo_C& device);  // next writable address, or -1

// count blocks of Sector_Size bytes between buffer and the disc from block start on.
int16_t Read_Blocks(const DeviceInfo_C& device, void* buffer, int32_t start, int32_t count);
int16_t Write_Blocks(const DeviceInfo_C& device, void* buffer, int32_t start, int32_t count);

int16_t Start_Write(const DeviceInfo_C& device, uint8_t audio);  // opens a track (audio 1, data 0)
int16_t Flush_Cache(const DeviceInfo_C& device);
int16_t Recover_Disc(const DeviceInfo_C& device);                // always 0
// Fails when the command fails or the wait for the fixation's end was stopped; a wait that runs out
// of time leaves its message only.
int16_t Fixate(const DeviceInfo_C& device, uint8_t last_session);

// The disc's bar code as 12 digits, or an empty text; a buffer shared by all callers, overwritten by
// the next call.
const char* Read_Bar_Code(const DeviceInfo_C& device);

// Readies the writer for a session and opens its track; gives the address where the track starts
// and, when underrun_protected is given, whether the writer protects against buffer underruns (an
// MMC writer whose page 2Ah says so; the vendor set's writers never do), so a pause between WRITEs
// is harmless.
int16_t Prepare_Writer(const DeviceInfo_C& device, int32_t& first_writable, uint8_t audio,
                       bool* underrun_protected = nullptr);
// Flushes the writer's cache and fixates the session (the whole disc when last_session is set); the
// fixation is tried even after a failed flush, and either failure makes the result -1.
int16_t Finish_CD(const DeviceInfo_C& device, uint8_t last_session);

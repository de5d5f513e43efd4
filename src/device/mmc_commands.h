#pragma once
// The named operations of writer_commands.h as an MMC writer takes them. Each has the meaning,
// the arguments and the results of its namesake there; writer_commands.cpp hands a device over
// when it speaks MMC (writer_dialect.h).
//
// A session is one TAO data track: write parameters page 05h (TAO, Mode 1 blocks, track mode 4,
// another session allowed), the fastest speed, buffer underrun protection where page 2Ah has it,
// WRITE(10) from the next writable address, a track shorter than 300 blocks padded, SYNCHRONIZE
// CACHE, then CLOSE TRACK and CLOSE SESSION with Immed, each followed by the wait for readiness.
//
// The disc's sessions: the disc information counts them; the full TOC gives the complete ones
// (first and last track, start, lead-out); the open one, which no TOC holds yet, and the room left
// come from the track information. A TOC that cannot be read or that disagrees fails the query.
#include <cstdint>

#include "device/device_info.h"

namespace mmc {

// TEST UNIT READY as the device waits see it: its SRB status, but done also for a drive that has
// no disc to get ready (medium not present, the tray open): it is not busy, there is nothing to
// wait for. An MMC drive answers REQUEST SENSE good whether it is ready or not.
uint8_t Readiness(const DeviceInfo_C& device);

int16_t Open_Tray(const DeviceInfo_C& device);
int16_t Close_Tray(const DeviceInfo_C& device);

int16_t Track_Info(const DeviceInfo_C& device, int16_t track, int32_t& start, int32_t& length,
                   int32_t& unwritten);
int16_t Session_Count(const DeviceInfo_C& device);
int16_t Session_Info(const DeviceInfo_C& device, int16_t session, int16_t& first_track,
                     int32_t& first_track_start, int16_t& tracks, int32_t& total_length);
int32_t Space_Left(const DeviceInfo_C& device);
int32_t First_Writable_Address(const DeviceInfo_C& device);
int16_t Last_Session_Complete(const DeviceInfo_C& device);  // 1, 0, or -1

int16_t Start_Write(const DeviceInfo_C& device, uint8_t audio);
int16_t Flush_Cache(const DeviceInfo_C& device);
int16_t Fixate(const DeviceInfo_C& device, uint8_t last_session);
const char* Read_Bar_Code(const DeviceInfo_C& device);
int16_t Prepare_Writer(const DeviceInfo_C& device, int32_t& first_writable, uint8_t audio,
                       bool* underrun_protected = nullptr);

// Refuses (queues a message, -1) a disc that is not a CD-R or CD-RW; with rewritable, one that is
// not a CD-RW.
int16_t Check_Medium(const DeviceInfo_C& device, bool rewritable);

// Texts of the MMC side.
extern const char* const Not_Writable_Medium_Text;
extern const char* const Not_Rewritable_Medium_Text;
extern const char* const Disc_Closed_Text;
extern const char* const No_Next_Address_Text;
extern const char* const Data_Only_Text;

}  // namespace mmc

#pragma once
// The command trace (STARLOOM_SCSI_TRACE=FILE): one line per command any device of the manager ran,
// real or virtual, appended and flushed as the command ends, so that a user whose drive misbehaves
// can send what was said to it and what it answered. The line:
//
//   <seconds> <adapter>:<target>:<lun> cdb=<hex> <none|in|out>=<length> moved=<bytes> took=<seconds>
//       <status>[ sense=<hex>]
//
// all on one line: seconds since the trace was opened, at the command's end; status good, check
// (with the 18 sense bytes), busy, timeout, no-device or aborted. Each run of a program first writes
// a line beginning with "#" that names it.
#include <chrono>
#include <cstdint>
#include <string>

#include "scsi/scsi_target.h"

namespace Aspi {

using TraceClock = std::chrono::steady_clock;

// Opens the file STARLOOM_SCSI_TRACE names for appending (kept when it is the one open already), or
// ends the trace when the setting is unset or empty. Called while no worker runs commands.
void Open_Scsi_Trace();

// When a command begins; nothing is read from the clock while no trace is open.
TraceClock::time_point Trace_Start();

// Writes the line of a command that ended: its SRB (address and command block), the transfer length
// the SRB gave and the device's reply. Nothing while no trace is open.
void Trace_Command(TraceClock::time_point began, const uint8_t* srb, uint8_t cdb_length, uint32_t length,
                   const ScsiReply& reply);

// The line without its newline; address is adapter, target, LUN.
std::string Trace_Line(double at, double took, const uint8_t address[3], const uint8_t* cdb, uint8_t cdb_length,
                       uint32_t length, const ScsiReply& reply);

}  // namespace Aspi

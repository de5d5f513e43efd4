#pragma once
// How the device layer waits for a device, and when it stops waiting. A device that answers busy
// for too long, a command still pending past its timeout, and the user's stop request
// (support/stop_request.h) each end a wait. A command given up while the manager still holds it is
// aborted first and waited for until it has ended, so its request block and transfer memory are
// never reused while the device may still use them.
#include <chrono>
#include <cstdint>

class DeviceInfo_C;
class LowMemory_C;

struct DeviceWaitLimits {
  // Busy answers without a break for this long: the command is given up.
  std::chrono::milliseconds busy{60000};
  // Beyond a command's own timeout (Command_Timeout_Ms): a real device's host gives up first.
  std::chrono::milliseconds margin{5000};
  // Once a device was given up, until it answers again: the wait for each further command.
  std::chrono::milliseconds after_timeout{2000};
  // Tests only: when nonzero, the timeout of every command in place of Command_Timeout_Ms.
  std::chrono::milliseconds command{0};
};
// The limits in force. Tests shorten them and put the defaults back afterwards.
DeviceWaitLimits& Device_Wait_Limits();

using SteadyTime = std::chrono::steady_clock::time_point;

// Call_ASPI, serving messages and handing the SRB over again while the manager answers busy. Gives
// the command up (its status stays busy) once the device has answered busy for the busy limit
// without a break, or at once when a stop is requested; no message is queued for busy answers.
uint8_t Call_ASPI_Past_Busy(LowMemory_C& srb);

// Spin: serve messages between polls (a write the builder waits for); Patient: also yield, then
// sleep a little (commands that may take seconds).
enum class Poll : uint8_t { Spin, Patient };
// Waits until the SRB handed over at handed_over is no longer pending, serving messages; at its
// command's time limit or a stop request, aborts it first. Returns the status, never 0.
uint8_t Wait_For_Srb(LowMemory_C& srb, SteadyTime handed_over, Poll poll = Poll::Patient);

// For an SRB the device layer gave up since it was last handed over: queues its status text and why
// ("Time out waiting for device", or the stopped wait's text) and returns true; else false.
bool Report_Given_Up(const uint8_t* srb);
// True from the moment a command to the device was given up for busy answers or its time limit
// until the device answers a command again.
bool Device_Not_Answering(const DeviceInfo_C& device);

// Queued when a wait ends at the user's request, and when writing stops for it.
extern const char* const Wait_Stopped_Text;
extern const char* const Writing_Stopped_Text;
// Queued beside it when a stopped write had written blocks, and when a job meets such a disc.
extern const char* const Incomplete_Session_Text;

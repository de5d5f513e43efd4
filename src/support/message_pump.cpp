#include "support/message_pump.h"

#include <time.h>

#include <cstdint>

namespace {
MessagePumpFn installed_pump = nullptr;
int64_t last_pump_ns = 0;

// The coarse clock is read without entering the kernel and costs a few nanoseconds: fine enough
// for an interval of milliseconds, cheap enough for every block.
int64_t Now_Ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
}  // namespace

void Set_Message_Pump(MessagePumpFn pump) { installed_pump = pump; }

int Service_Messages() {
  if (installed_pump) {
    last_pump_ns = Now_Ns();
    installed_pump();
  }
  return 0;
}

void Service_Messages_If_Due() {
  if (!installed_pump) return;
  if (Now_Ns() - last_pump_ns >= std::chrono::nanoseconds(Pump_Interval).count()) Service_Messages();
}

#include "support/message_pump.h"

namespace {
MessagePumpFn installed_pump = nullptr;
}

void Set_Message_Pump(MessagePumpFn pump) { installed_pump = pump; }

int Service_Messages() {
  if (installed_pump) installed_pump();
  return 0;
}

#pragma once
// Service_Messages lets the user interface run between two units of long work. Without a dialog kit
// installed it returns at once, so non-dialog code runs headless.
#include <chrono>

using MessagePumpFn = void (*)();

void Set_Message_Pump(MessagePumpFn pump);  // the dialog kit installs its event pump; null removes it
int Service_Messages();

// The longest the loops of long work (the image build, the writes, the cut) go without serving
// messages: a fast writer finishes each command within the transport's own short wait, so no wait
// of the device layer would serve them, and the window would take no click for a whole write.
constexpr std::chrono::milliseconds Pump_Interval{20};
// Service_Messages when the last one is Pump_Interval or longer ago; else only a clock read. Called
// once per unit of work from those loops.
void Service_Messages_If_Due();

#pragma once
// Service_Messages lets the user interface run between two units of long work. Without a dialog kit
// installed it returns at once, so non-dialog code runs headless.

using MessagePumpFn = void (*)();

void Set_Message_Pump(MessagePumpFn pump);  // the dialog kit installs its event pump; null removes it
int Service_Messages();

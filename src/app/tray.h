#pragma once
// The writer's tray as the main window handles it: lock (and query the disc), unlock, eject, and the
// readying of the writer at start-up.
#include "app/main_state.h"

// Opens and closes the tray, waiting for the unit after each, so that the drive reads the disc's table
// of contents afresh. Every step runs; -1 when any of them failed.
int16_t Cycle_Tray(const DeviceInfo_C& writer);

void Lock_Tray(MainState& state, MainUi& ui);
void Unlock_Tray(MainState& state, MainUi& ui);
void Cm_Lock_Unlock(MainState& state, MainUi& ui);
void Cm_Eject_Tray(MainState& state, MainUi& ui);
// Start-up: rezero, cycle the tray when the unit is not ready, then lock when it is ready.
void Ready_Writer_At_Start(MainState& state, MainUi& ui);

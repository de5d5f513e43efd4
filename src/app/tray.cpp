/*
 * Moves the writer's tray between locked and unlocked and keeps the main window in step. Lock_Tray
 * and Unlock_Tray do the work for the button, eject and start-up handlers; they share
 * state.Tray_Locked, which decides what the button does next. Failures are queued in ErrQ, then
 * passed to Show_Errors.
 */
#include "app/tray.h"

#include "device/disc_query.h"
#include "device/writer_commands.h"

namespace {
constexpr int Tray_Wait_Seconds = 20;
}  // namespace

int16_t Cycle_Tray(const DeviceInfo_C& writer) {
  bool failed = Open_Tray(writer) == -1;
  // The |= evaluates its right side even when failed is already true, so a timed-out wait after
  // opening still leads on to Close_Tray.
  failed |= Wait_Ready(writer, Tray_Wait_Seconds) == -1;
  failed |= Close_Tray(writer) == -1;
  failed |= Wait_Ready(writer, Tray_Wait_Seconds) == -1;
  return failed ? -1 : 0;
}

void Lock_Tray(MainState& state, MainUi& ui) {
  const DeviceInfo_C& writer = state.Setup->Writer;
  if (writer.Valid) {
    Stop_And_Rezero(writer);
    Rezero_Unit(writer);
    Start_Unit(writer);
    if (!Test_Unit_Ready(writer)) Cycle_Tray(writer);
    if (Prevent_Removal(writer) == -1) {
      User_Message(ErrQ, "Unable to lock the cd device");
    } else if (Query_CD(*state.Info, writer) == -1) {
      User_Message(ErrQ, "Unable to query the CD Writer about the CD");
    } else {
      // Set only once both the removal lock and the disc query have succeeded; Add Session is
      // enabled on the same condition.
      state.Tray_Locked = 1;
      ui.Enable_Button(Id_Add_Session, true);
      ui.Set_Button_Text(Id_Lock_Unlock, "Unlock Tray");
    }
  }
  Show_Errors(ui.Owner());
}

void Unlock_Tray(MainState& state, MainUi& ui) {
  const DeviceInfo_C& writer = state.Setup->Writer;
  if (writer.Valid) {
    // On failure Tray_Locked stays as it was, so from 1 the next button press tries to unlock
    // again.
    if (Allow_Removal(writer) == -1) {
      User_Message(ErrQ, "Unable to unlock the cd device");
    } else {
      state.Tray_Locked = 0;
      ui.Enable_Button(Id_Add_Session, false);
      ui.Set_Button_Text(Id_Lock_Unlock, "Lock Tray");
    }
  }
  Show_Errors(ui.Owner());
}

void Cm_Lock_Unlock(MainState& state, MainUi& ui) {
  if (state.Tray_Locked == 1)
    Unlock_Tray(state, ui);
  else if (state.Setup->Writer.Valid)
    Lock_Tray(state, ui);
  else
    User_Message(ErrQ, "A CD Writer has not been selected in setup");
  Show_Errors(ui.Owner());
}

void Cm_Eject_Tray(MainState& state, MainUi& ui) {
  const DeviceInfo_C& writer = state.Setup->Writer;
  if (writer.Valid) {
    // Unlocking comes first because a drive told to prevent removal refuses to eject.
    if (state.Tray_Locked == 1) Unlock_Tray(state, ui);
    if (Open_Tray(writer) == -1) User_Message(ErrQ, "Unable to open the tray of the device");
  } else {
    User_Message(ErrQ, "A CD Writer has not been selected in setup");
  }
  Show_Errors(ui.Owner());
}

void Ready_Writer_At_Start(MainState& state, MainUi& ui) {
  const DeviceInfo_C& writer = state.Setup->Writer;
  if (!writer.Valid) return;
  Stop_And_Rezero(writer);
  if (!Test_Unit_Ready(writer)) Cycle_Tray(writer);
  // Tested again because the cycle may have made the unit ready; otherwise Unlock_Tray leaves the
  // button offering a lock.
  if (Test_Unit_Ready(writer))
    Lock_Tray(state, ui);
  else
    Unlock_Tray(state, ui);
}

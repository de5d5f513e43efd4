#pragma once
// The checks behind the setup dialog's and the item dialog's Ok, shared with the command-line front
// end so that both refuse the same input with the same texts. Each check queues its message; all run.
#include <cstdint>

#include "app/cd_setup.h"

// What the setup dialog's controls hold when Ok is pressed.
struct SetupChoice {
  char Work_Dir[256];
  uint8_t Verify_CD, Pause_Verify, Pause_Write, Last_Session, Ignore_Previous, Cleanup;
  int16_t Image_Mode;
  int16_t CD_Format;
  int16_t Drive_Number;          // -1 when no drive line is selected: CD_Drive keeps its value
  const DeviceInfo_C* Device;    // the selected entry, or null when no line is selected
  bool Device_Is_Terminator;     // the "CD Writer Not Found" line is selected
};

// Queues the complaints (and the ignore warning); writes the record only when none failed. 0 / -1.
// Showing the messages is the caller's.
int16_t Validate_Setup_Choice(const SetupChoice& choice, CDSetup_T& setup);

// The item dialog's checks on the two texts; writes the item only when all pass. 0 / -1.
int16_t Validate_Item_Texts(const char* source, const char* cd_name, PathItem_T& item);

#pragma once
// The checks behind the setup dialog's and the item dialog's Ok, shared with the command-line front
// end so that both refuse the same input with the same texts. Each check queues its message; all run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/cd_setup.h"

// What the setup dialog's controls hold when Ok is pressed.
struct SetupChoice {
  char Work_Dir[256];
  uint8_t Verify_CD, Pause_Verify, Pause_Write, Last_Session, Ignore_Previous, Cleanup;
  int16_t Image_Mode;
  int16_t CD_Format;
  int16_t Drive_Number;          // -1 when no drive line is selected: CD_Drive keeps its value
  const DeviceInfo_C* Device;    // the selected entry, or null when no line is selected
  bool Device_Is_Terminator;     // the "CD Writer Not Found" line is selected
  // Names_Plain or Names_Long as the user chose them, Names_As_Disc when left as it was.
  uint8_t Long_Names = CDSetup_T::Names_As_Disc;
};

// Queues the complaints (and the ignore warning); writes the record only when none failed. 0 / -1.
// Showing the messages is the caller's.
int16_t Validate_Setup_Choice(const SetupChoice& choice, CDSetup_T& setup);

// The item dialog's checks on the two texts; writes the item only when all pass. 0 / -1.
int16_t Validate_Item_Texts(const char* source, const char* cd_name, PathItem_T& item);

// The most bytes of a work directory: its database name (the directory, "/IMAGEDB.DAT") must fit
// the 255 bytes of a path field.
inline constexpr size_t Work_Dir_Max = 243;
// The most bytes of a source path or a CD path of a path item.
inline constexpr size_t Item_Text_Max = 255;
// The most bytes of the system and volume identifiers and of the publisher and preparer
// identifiers, as the volume descriptor dialog's edits take them.
inline constexpr size_t Short_Id_Max = 31;
inline constexpr size_t Long_Id_Max = 127;

// Refuses a text longer than its field with "<what> is longer than <max> bytes": 0 / -1.
int16_t Check_Fits(const char* what, std::string_view text, size_t max_bytes);

// The volume descriptor's four identifiers as the volume descriptor dialog's Ok and the command
// line give them; a null text leaves its field as it is.
struct IdentifierTexts {
  const std::string* System = nullptr;
  const std::string* Volume = nullptr;
  const std::string* Publisher = nullptr;
  const std::string* Preparer = nullptr;
};
// Checks every given identifier against its limit before any is stored, so a refusal changes
// nothing in setup. 0 / -1.
int16_t Store_Identifiers(const IdentifierTexts& texts, CDSetup_T& setup);

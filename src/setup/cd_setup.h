#pragma once
// What the next session job does: the session setup record and the table of path items.
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "device/device_info.h"

struct CDSetup_T {
  // Values of Image_Mode: write direct to CD, use a new image file, use the existing image.
  static constexpr int16_t Mode_Direct = 0, Mode_New_Image = 1, Mode_Existing_Image = 2;
  // Values of CD_Format: ISO 9660 data, CD audio.
  static constexpr int16_t Format_ISO9660 = 0, Format_Audio = 1;
  // Values of Long_Names: the level 1 tree only; Rock Ridge and Joliet beside it; as the previous
  // session had them (both on a disc without sessions).
  static constexpr uint8_t Names_Plain = 0, Names_Long = 1, Names_As_Disc = 2;
  char Work_Dir[256];        // holds the image database, the work files and the image file
  uint8_t Verify_CD;         // 1: the job only verifies the last build against the CD
  uint8_t Pause_Verify;      // 1: wait for the user before verifying
  uint8_t Pause_Write;       // 1: wait for the user before writing to the writer
  uint8_t Last_Session;      // 1: the session closes the disc
  uint8_t Ignore_Previous;   // 1: the previous session's tree is not carried over
  uint8_t Cleanup;           // 1: the work files and directory are deleted at the end of the job
  int16_t Image_Mode;        // Mode_Direct, Mode_New_Image or Mode_Existing_Image
  int16_t CD_Format;         // Format_ISO9660 or Format_Audio
  uint8_t CD_Drive;          // drive number (0 = A:) through which the verify reads the CD's files
  DeviceInfo_C Writer;       // Valid is nonzero exactly when a writer has been chosen
  char System_Id[33];
  char Volume_Id[33];
  char Publisher_Id[129];
  char Preparer_Id[129];
  uint8_t Long_Names;        // Names_Plain, Names_Long or Names_As_Disc
};

static_assert(std::is_trivially_copyable_v<CDSetup_T>, "a plain record, copied bytewise");

struct PathItem_T {
  char Source_Name[256];  // source file or directory on a local drive
  char CD_Name[256];      // the path it gets on the CD
};

static_assert(sizeof(PathItem_T) == 512, "255 characters and a NUL in each name");

constexpr int Max_Items = 30;
// Slots 0 to n - 1 hold the items in the order added; the rest are empty.
using Item_Table = std::array<std::unique_ptr<PathItem_T>, Max_Items>;

// Gives every field its default and picks the last write-once device on the bus as the writer
// (Writer is left as it is when there is none). 0, or -1 when the devices could not be listed.
int16_t Set_Default_Setup(CDSetup_T* setup);

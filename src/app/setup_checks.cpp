/*
 * Decides whether the texts and choices from the dialogs or the command line may enter the setup
 * record or a path item. The three storing functions work in two phases: they run their checks,
 * queuing a message on ErrQ for each complaint and noting the failure, and return -1 before the
 * first write if one failed. Check_Fits is the length test they share. The setup check also
 * touches the disk, making and removing the work directory to learn whether it can be created.
 */
#include "app/setup_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "image/cd_image.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

// The limit is inclusive and counts bytes, not characters: with 243, a text of 243 bytes passes
// and one of 244 is refused.
int16_t Check_Fits(const char* what, std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return 0;
  const std::string line = std::string(what) + " is longer than " + std::to_string(max_bytes) + " bytes";
  User_Error(ErrQ, line.c_str());
  return -1;
}

int16_t Store_Identifiers(const IdentifierTexts& texts, CDSetup_T& s) {
  // Keeps two sizes apart: max is the limit a text is checked against, field_size the whole array
  // that bounds the copy.
  struct Id {
    const char* what;
    char* field;
    size_t field_size, max;
    const std::string* text;
  } ids[] = {
      {"System Id", s.System_Id, sizeof s.System_Id, Short_Id_Max, texts.System},
      {"Volume Id", s.Volume_Id, sizeof s.Volume_Id, Short_Id_Max, texts.Volume},
      {"Publisher Id", s.Publisher_Id, sizeof s.Publisher_Id, Long_Id_Max, texts.Publisher},
      {"Preparer Id", s.Preparer_Id, sizeof s.Preparer_Id, Long_Id_Max, texts.Preparer},
  };
  int16_t result = 0;
  for (const Id& id : ids)
    if (id.text && Check_Fits(id.what, *id.text, id.max) != 0) result = -1;
  if (result != 0) return -1;
  for (const Id& id : ids)
    if (id.text) Copy_Text(id.field, id.text->c_str(), unsigned(id.field_size));
  return 0;
}

// The checks don't stop at the first failure, so one Ok reports several mistakes together.
int16_t Validate_Setup_Choice(const SetupChoice& c, CDSetup_T& setup) {
  bool failed = false;
  auto refuse = [&](const char* text) {
    User_Error(ErrQ, text);
    failed = true;
  };
  if (!c.Verify_CD && c.Pause_Verify) refuse("Pause verify only meaningfull when verify selected");
  if (c.Verify_CD && c.Image_Mode != CDSetup_T::Mode_Existing_Image)
    refuse("Must create and verify it two seperate steps");
  // Taken whole, never cut: a text longer than the limit is refused.
  const std::string work(c.Work_Dir, strnlen(c.Work_Dir, sizeof c.Work_Dir));
  if (work.empty()) refuse("Must specify a work directory");
  if (Check_Fits("Work directory", work, Work_Dir_Max) != 0) {
    failed = true;
  } else if (c.Image_Mode == CDSetup_T::Mode_Existing_Image) {
    struct stat st;
    if (stat(work.c_str(), &st) != 0) {
      refuse("Work directory does not exist for existing image");
    } else if (!c.Verify_CD) {
      // Writing it needs the image an earlier job left: one complaint now, not the job's four.
      struct stat image;
      if (stat(CDImage_C::Work_Path(work.c_str(), Image_File_Name), &image) != 0 || !S_ISREG(image.st_mode))
        refuse("No IMAGE.FIL in the work directory for existing image");
    }
  } else if (mkdir(work.c_str(), 0777) != 0) {
    // mkdir also fails on a directory that already exists, even an empty one, and on a missing
    // parent, since it makes one level only.
    refuse("Unable to create work directory");
  } else if (rmdir(work.c_str()) != 0) {
    Program_Error(ErrQ, "Unable to remove work directory in setup");
    failed = true;
  }
  // A warning only: failed stays as it was, so the choice is still accepted.
  if (c.Ignore_Previous) User_Message(ErrQ, "Ignore will effectively erase previous information");
  if (!c.Device)
    refuse(c.Device_Is_Terminator ? "Must select a valid device" : "Must select a device");
  else if (!c.Device->Valid)
    refuse("Device selected can not be opened");
  else if (!Is_CD_Writer(*c.Device))
    refuse("Device selected is not a CD Writer");
  // A null Device has set failed above, so the copy from *c.Device is reached only with a device.
  if (failed) return -1;

  Copy_Text(setup.Work_Dir, work.c_str(), sizeof setup.Work_Dir);
  setup.Verify_CD = c.Verify_CD ? 1 : 0;
  setup.Pause_Write = c.Pause_Write ? 1 : 0;
  setup.Pause_Verify = c.Pause_Verify ? 1 : 0;
  setup.Last_Session = c.Last_Session ? 1 : 0;
  setup.Cleanup = c.Cleanup ? 1 : 0;
  setup.Ignore_Previous = c.Ignore_Previous ? 1 : 0;
  if (c.Drive_Number >= 0) setup.CD_Drive = uint8_t(c.Drive_Number);
  setup.Writer = *c.Device;
  setup.Image_Mode = c.Image_Mode;
  setup.CD_Format = c.CD_Format;
  // A value above Names_As_Disc is stored as Names_As_Disc.
  setup.Long_Names = c.Long_Names <= CDSetup_T::Names_As_Disc ? c.Long_Names : CDSetup_T::Names_As_Disc;
  return 0;
}

int16_t Validate_Item_Texts(const char* source_in, const char* cd_in, PathItem_T& item) {
  bool failed = false;
  const std::string source(source_in), cd(cd_in);
  struct stat st;
  if (Check_Fits("Source path", source, Item_Text_Max) != 0) {
    failed = true;
  } else if (stat(source.c_str(), &st) != 0) {
    // stat follows symbolic links: a link counts as its target, and a dangling one ends here.
    Problem_Occurred(ErrQ, "Invalid Source Specified");
    failed = true;
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // Only regular files and directories can be archived: devices, pipes and sockets cannot.
    User_Error(ErrQ, "File is not valid for archiving");
    failed = true;
  }
  if (cd.empty()) {
    User_Error(ErrQ, "Must specify a destination");
    failed = true;
  }
  if (Check_Fits("CD path", cd, Item_Text_Max) != 0) failed = true;
  // Catches "C:\DOCS", whose second byte is the colon; "\DOCS" passes.
  if (cd.size() >= 2 && cd[1] == ':') {
    User_Error(ErrQ, "Do not specify a drive name for destination");
    failed = true;
  }
  if (failed) return -1;
  // The bytes behind each text keep what they held.
  std::memcpy(item.Source_Name, source.c_str(), source.size() + 1);
  // The extra byte is the terminating zero, so at most 256 bytes are written.
  std::memcpy(item.CD_Name, cd.c_str(), cd.size() + 1);
  return 0;
}

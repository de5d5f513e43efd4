// Filling the primary volume descriptor of a new session, and reading it back from the image file.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "setup/cd_setup.h"
#include "device/cd_info.h"
#include "image/cd_image.h"
#include "iso9660/iso9660_types.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

void CDImage_C::Fill_Pri_Desc(const CDSetup_T& setup, const CDInfo_C& info, PriVolDesc& desc) {
  // A disc with sessions keeps the identifiers of the session it carries, so its label stays what
  // the first session made it. A disc whose sessions were all cut short carries nothing of them, so
  // the new session starts the volume.
  const bool new_volume = info.Sessions == 0 || setup.Ignore_Previous || info.Descriptor_Session == 0;
  const PriVolDesc& previous = info;
  Copy_Text(desc.System_Id, new_volume ? setup.System_Id : previous.System_Id, sizeof desc.System_Id);
  Copy_Text(desc.Volume_Id, new_volume ? setup.Volume_Id : previous.Volume_Id, sizeof desc.Volume_Id);
  Copy_Text(desc.Publisher_Id, new_volume ? setup.Publisher_Id : previous.Publisher_Id, sizeof desc.Publisher_Id);
  Copy_Text(desc.Preparer_Id, new_volume ? setup.Preparer_Id : previous.Preparer_Id, sizeof desc.Preparer_Id);
  desc.Path_L = Layout.Path_L_Block;
  desc.Path_M = Layout.Path_M_Block;
  desc.Path_Table_Size = Layout.Path_Table_Size;
  desc.Root = DirRec("", 1, Layout.Root_Extent, Layout.Root_Length, 0, 1);
  // The volume space runs from disc block 0, so it covers every earlier session too.
  desc.Volume_Space = Layout.Next_Block;
}

int16_t CDImage_C::Get_Image_Pri(const CDInfo_C& info, PriVolDesc& desc) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[iso9660::Block_Size]);
  if (!buf) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate memory in query device");
    return -1;
  }
  std::FILE* f = std::fopen(Image_Path, "rb");
  if (!f) {
    Problem_Occurred(ErrQ, "Unable to open image in get image pri");
    return -1;
  }
  constexpr long Descriptor_Pos = 16L * iso9660::Block_Size;
  if (std::fseek(f, Descriptor_Pos, SEEK_SET) != 0 || std::ftell(f) != Descriptor_Pos) {
    Problem_Occurred(ErrQ, "Unable to seek in get image pri");
    std::fclose(f);
    return -1;
  }
  if (std::fread(buf.get(), 1, iso9660::Block_Size, f) != iso9660::Block_Size) {
    User_Message(ErrQ, "Unable to read device in query");
    std::fclose(f);
    return -1;
  }
  std::fclose(f);
  desc.Parse(buf.get());
  Copy_Text(desc.Bar_Code, info.Bar_Code, sizeof desc.Bar_Code);
  return 0;
}

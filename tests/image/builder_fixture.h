#pragma once
// A virtual CD writer with its disc in a temporary folder, the device layer over it, a session
// setup whose work directory lies in the same folder, and the image builder. Messages are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "setup/cd_setup.h"
#include "common/recording.h"
#include "common/temp_dir.h"
#include "common/virtual_bus.h"
#include "device/aspi_transport.h"
#include "device/cd_info.h"
#include "device/disc_query.h"
#include "device/write_engine.h"
#include "image/cd_image.h"
#include "platform/aspi/aspi_manager.h"
#include "support/text_utils.h"
#include "virtual_writer/virtual_writer.h"

using Items = std::vector<std::pair<std::string, std::string>>;  // source on disk, CD path

class BuilderTest : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override {
    Start_Writer(Writer_Config());
    setup = CDSetup_T{};
    Copy_Text(setup.Work_Dir, Work().c_str(), sizeof setup.Work_Dir);
    setup.Image_Mode = CDSetup_T::Mode_New_Image;
    setup.Writer = device;
    Copy_Text(setup.System_Id, "System Identifier Field", sizeof setup.System_Id);
    Copy_Text(setup.Volume_Id, "STARLOOM_TEST", sizeof setup.Volume_Id);
    Copy_Text(setup.Publisher_Id, "Publisher Identifier Field", sizeof setup.Publisher_Id);
    Copy_Text(setup.Preparer_Id, "Data Preparer Id Field", sizeof setup.Preparer_Id);
    ASSERT_EQ(Query_CD(info, device), 0);
    Drain();
  }
  void TearDown() override {
    image.Close_Image(setup);
    Aspi::Shutdown();
  }

  VirtualWriterConfig Writer_Config() const {
    VirtualWriterConfig config = Test_Writer_Config(Disc());
    return config;
  }

  // (Re)starts the manager and the device layer with a drive over the disc files.
  void Start_Writer(const VirtualWriterConfig& config) {
    Aspi::Shutdown();
    writer.reset();  // the old drive lets go of the disc first
    writer = std::make_shared<VirtualWriter>(config);
    ASSERT_TRUE(Start_Virtual_Bus(writer));
    device = DeviceInfo_C{};
    device.Scsi_Id = 4;
    device.Dev_Type = 4;
    device.Valid = 1;
  }

  std::filesystem::path Disc() const { return dir / "disc.img"; }
  // The work directory of the setup; in the test's folder unless a test moves it.
  std::filesystem::path Work() const { return work.empty() ? dir / "WORK" : work; }
  void Move_Work(const std::filesystem::path& to) {
    work = to;
    Copy_Text(setup.Work_Dir, to.c_str(), sizeof setup.Work_Dir);
  }
  std::filesystem::path Image() const { return Work() / "IMAGE.FIL"; }
  std::filesystem::path Src(const std::string& rel = "") const { return dir / "src" / rel; }

  // Writes a source file under src/ and returns its path.
  std::string Put(const std::string& rel, const std::string& bytes) const {
    return dir.Write("src/" + rel, bytes).string();
  }

  // A whole build as the session job runs it, without the write: 0, or the first stage's -1.
  int Build(const Items& items) {
    // The job hands Start the descriptor of the session it carries, so the setup's Names_As_Disc
    // can follow it.
    const PriVolDesc* previous = info.Sessions > 0 && !setup.Ignore_Previous ? &info : nullptr;
    if (image.Start(setup, 0, previous) != 0) return -1;
    for (const auto& [source, cd] : items)
      if (image.Add_File(source.c_str(), cd.c_str()) != 0) return -1;
    if (setup.CD_Format == CDSetup_T::Format_ISO9660 && image.Finish_DB(info, setup.Ignore_Previous) != 1) return -1;
    const int16_t made = setup.CD_Format == CDSetup_T::Format_ISO9660 ? image.Create_Image(setup, info)
                                                                      : image.Create_Audio_Image(setup, info);
    const int16_t closed = image.Close_Image(setup);
    return made == 0 && closed == 0 ? 0 : -1;
  }

  // Writes IMAGE.FIL to the disc as the next session, as the job does, and queries the disc again.
  int Cut() {
    PriVolDesc desc;
    if (image.Start(setup, 1) != 0) return -1;
    const int16_t pri = image.Get_Image_Pri(info, desc);
    const int16_t cut = pri == 0 ? Cut_Image_File(image.State().Image_Path, device, desc, setup.Last_Session, 0) : -1;
    image.Close_Image(setup);
    if (cut != 0) return -1;
    return Query_CD(info, device) == 0 ? 0 : -1;
  }

  // Removes the work files, as the job's clean-up does.
  int Clean() { return image.Delete_Image(); }

  // The queued messages as "kind|text", oldest first; empties the queue.
  std::vector<std::string> Messages() {
    std::vector<std::string> newest_first = Drain();
    return {newest_first.rbegin(), newest_first.rend()};
  }

  // Every record of the database in path key order, read after a build (the database reopened).
  std::vector<Image_Rec> Records() {
    std::vector<Image_Rec> out;
    CDImage_C reader;
    const std::string base = (Work() / "IMAGEDB").string();
    if (reader.Open_Data_Files(base.c_str()) != 0) return out;
    for (int16_t r = reader.Move_File(CDImage_C::Move_First); r == 1 && reader.On_Record();
         r = reader.Move_File(CDImage_C::Move_Next))
      out.push_back(reader.State().Rec);
    reader.Close_Data_Files();
    return out;
  }

  TempDir dir;
  std::filesystem::path work;  // empty: dir / "WORK"
  std::shared_ptr<VirtualWriter> writer;
  DeviceInfo_C device;
  CDSetup_T setup{};
  CDInfo_C info;
  CDImage_C image;
};

inline std::string Path_Of(const Image_Rec& rec) {
  char text[128];
  CDImage_C::Key_Path(rec.Key, int16_t(rec.Key.Depth), text, sizeof text);
  return text;
}

inline std::string Bytes_Of(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

// The drive's settings from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "virtual_writer/virtual_writer.h"

namespace {

// The settings belong to the whole process, so they are cleared before each test; otherwise a
// value from the developer's shell or an earlier test could decide the result. HOME is fixed
// because the default disc path is built from it.
class Environment : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"STARLOOM_VIRTUAL_DISC", "STARLOOM_VIRTUAL_BLOCKS", "STARLOOM_VIRTUAL_BARCODE",
                             "STARLOOM_VIRTUAL_SETTLE", "STARLOOM_VIRTUAL_SPEED", "STARLOOM_VIRTUAL_FAULTS",
                             "STARLOOM_VIRTUAL_LOG", "XDG_DATA_HOME"})
      unsetenv(name);
    setenv("HOME", "/home/someone", 1);
  }
};

TEST_F(Environment, Defaults) {
  const auto c = VirtualWriterConfig::From_Environment();
  EXPECT_EQ(c.disc_path, "/home/someone/.local/share/starloom/virtual-disc.img");
  EXPECT_EQ(c.blocks, 333000u);
  EXPECT_EQ(c.barcode, "");
  EXPECT_EQ(c.settle_ms, 1000);
  EXPECT_EQ(c.speed, 0);
  EXPECT_EQ(c.faults, "");
  EXPECT_EQ(c.log_path, "");
  // An absolute XDG_DATA_HOME takes the place of HOME/.local/share, while the
  // starloom/virtual-disc.img part stays the same.
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(VirtualWriterConfig::From_Environment().disc_path, "/data/starloom/virtual-disc.img");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(VirtualWriterConfig::From_Environment().disc_path,
            "/home/someone/.local/share/starloom/virtual-disc.img");
}

TEST_F(Environment, SettingsAndBadValues) {
  setenv("STARLOOM_VIRTUAL_DISC", "/tmp/x.img", 1);
  setenv("STARLOOM_VIRTUAL_BLOCKS", "1200", 1);
  setenv("STARLOOM_VIRTUAL_BARCODE", "012345678905", 1);
  // Zero differs from the default of 1000, so this shows that a given 0 is kept and not taken for
  // a missing setting.
  setenv("STARLOOM_VIRTUAL_SETTLE", "0", 1);
  setenv("STARLOOM_VIRTUAL_SPEED", "4", 1);
  setenv("STARLOOM_VIRTUAL_FAULTS", "busy count=1", 1);
  setenv("STARLOOM_VIRTUAL_LOG", "/dev/stdout", 1);
  auto c = VirtualWriterConfig::From_Environment();
  EXPECT_EQ(c.disc_path, "/tmp/x.img");
  EXPECT_EQ(c.blocks, 1200u);
  EXPECT_EQ(c.barcode, "012345678905");
  EXPECT_EQ(c.settle_ms, 0);
  EXPECT_EQ(c.speed, 4);
  EXPECT_EQ(c.faults, "busy count=1");
  EXPECT_EQ(c.log_path, "/dev/stdout");

  // Each bad value falls back to its own default. The digits before a stray letter are not used
  // either: 12k gives 333000 blocks, not 12.
  setenv("STARLOOM_VIRTUAL_BLOCKS", "12k", 1);
  setenv("STARLOOM_VIRTUAL_BARCODE", "12345", 1);
  setenv("STARLOOM_VIRTUAL_SETTLE", "-5", 1);
  setenv("STARLOOM_VIRTUAL_SPEED", "fast", 1);
  c = VirtualWriterConfig::From_Environment();
  EXPECT_EQ(c.blocks, 333000u);
  EXPECT_EQ(c.barcode, "");
  EXPECT_EQ(c.settle_ms, 1000);
  EXPECT_EQ(c.speed, 0);
  // Unlike the settle time and the speed, the capacity has no valid zero.
  setenv("STARLOOM_VIRTUAL_BLOCKS", "0", 1);
  EXPECT_EQ(VirtualWriterConfig::From_Environment().blocks, 333000u);
}

}  // namespace

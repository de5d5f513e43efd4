/*
 * Checks a pool of eleven blocks, numbered 0 to 10, that LowMemory_C objects borrow and give back.
 * Real_Segment is the number of the block and also the token that Resolve turns into its address.
 * Refusals return -1 and leave messages in ErrQ, which a test must drain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/recording.h"
#include "support/low_memory.h"

class LowMemory : public ::testing::Test, public ReportingFixture {
protected:
  void SetUp() override { ASSERT_EQ(Low_Memory_Pool.Init(), 0); }
};

TEST_F(LowMemory, ElevenSmallRequestsSucceedAndTheTwelfthFails) {
  // The array keeps the blocks in use; an object that went out of scope would return its block.
  std::unique_ptr<LowMemory_C> blocks[12];
  for (int i = 0; i < 11; ++i) {
    blocks[i] = std::make_unique<LowMemory_C>();
    ASSERT_EQ(blocks[i]->Allocate(2048), 0) << i;
    EXPECT_EQ(blocks[i]->Real_Segment, i) << "lowest free block first";
  }
  blocks[11] = std::make_unique<LowMemory_C>();
  // Even 16 bytes need a whole block, and the eleventh request has already taken the large one,
  // number 10.
  EXPECT_EQ(blocks[11]->Allocate(16), -1);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"User Message|This is a program error",
                                               "User Message|Did not allocate enough memory at program startup"}));
}

TEST_F(LowMemory, LargeRequestNeedsTheLargeBlockEvenWithSmallOnesFree) {
  LowMemory_C big, other;
  ASSERT_EQ(big.Allocate(20480), 0);
  EXPECT_EQ(big.Real_Segment, 10);
  EXPECT_EQ(other.Allocate(20480), -1);
  Drain();
}

TEST_F(LowMemory, BlocksAreZeroFilledOnReuseAndResolveFromTheirToken) {
  {
    LowMemory_C a;
    ASSERT_EQ(a.Allocate(100), 0);
    // Dirties the block before a goes out of scope, so stale bytes would show up in b.
    std::memset(a.Address, 0xAB, 100);
  }
  LowMemory_C b;
  ASSERT_EQ(b.Allocate(100), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b.Address[i], 0);
  uint16_t size = 0;
  EXPECT_EQ(Low_Memory_Pool.Resolve(b.Real_Segment, &size), b.Address);
  EXPECT_EQ(size, 2048);
  EXPECT_EQ(Low_Memory_Pool.Resolve(11), nullptr);
}

TEST_F(LowMemory, FreeingTwiceFreesOnceAndAStrangeHandleIsRefused) {
  LowMemory_C a;
  ASSERT_EQ(a.Allocate(10), 0);
  a.Free();
  a.Free();
  EXPECT_TRUE(ErrQ.Empty());
  // The handle is still readable after Free, but the pool no longer accepts it.
  EXPECT_EQ(Low_Memory_Pool.Give_Back(a.Handle), -1);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"Program Error|Invalid handle passed to low memory pool free"}));
}

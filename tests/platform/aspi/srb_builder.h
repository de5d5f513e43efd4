#pragma once
// Request blocks in low memory pool blocks, filled the way the device layer fills them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "support/low_memory.h"

inline uint32_t Far_Pointer(const LowMemory_C& block) {
  return (uint32_t(block.Real_Segment) << 16) | block.Real_Offset;
}

inline uint8_t Srb_Status(const uint8_t* srb) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t*>(srb)[scsi::srb::Status]).load(std::memory_order_acquire);
}

// Polls like the device layer does; Pending after ten seconds means the manager never answered.
inline uint8_t Wait_Status(const uint8_t* srb) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint8_t s;
  while ((s = Srb_Status(srb)) == scsi::srb::Status_Pending && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  return s;
}

// Asks for the device type at adapter:target, LUN 0, as the bus scan does. Returns the status; the
// type byte as the manager left it goes to *type (0x1F, no device type, when never written).
inline uint8_t Ask_Device_Type(AspiEntryFn entry, uint8_t adapter, uint8_t target, uint8_t* type) {
  LowMemory_C srb;
  if (srb.Allocate(scsi::srb::Device_Type_Size) != 0) {
    ADD_FAILURE() << "no pool block for the SRB";
    return 0xFF;
  }
  uint8_t* p = srb.Address;
  p[scsi::srb::Command] = scsi::srb::Get_Device_Type;
  p[scsi::srb::Adapter] = adapter;
  p[scsi::srb::Target] = target;
  p[scsi::srb::Device_Type] = 0x1F;
  entry(Far_Pointer(srb));
  *type = p[scsi::srb::Device_Type];
  return Srb_Status(p);
}

// An execute-SCSI SRB with its data block.
struct ExecSrb {
  ExecSrb(uint8_t adapter, uint8_t target, const std::vector<uint8_t>& cdb, uint32_t length) : cdb_length(uint8_t(cdb.size())) {
    EXPECT_EQ(srb.Allocate(uint16_t(64 + cdb.size() + 18)), 0);
    uint8_t* p = srb.Address;
    p[scsi::srb::Command] = scsi::srb::Execute_Scsi;
    p[scsi::srb::Adapter] = adapter;
    p[scsi::srb::Target] = target;
    for (int i = 0; i < 4; ++i) p[scsi::srb::Data_Length + i] = uint8_t(length >> (8 * i));
    p[scsi::srb::Sense_Length] = 18;
    p[scsi::srb::Cdb_Length] = cdb_length;
    std::copy(cdb.begin(), cdb.end(), p + scsi::srb::Cdb);
    std::fill_n(Sense(), 18, 0xFF);  // so a sense area left alone shows
    if (length > 0 && length <= 61440) {
      EXPECT_EQ(data.Allocate(uint16_t(length)), 0);
      Point_Data_At(data.Real_Segment, data.Real_Offset);
    }
  }
  void Point_Data_At(uint16_t segment, uint16_t offset) {
    uint8_t* p = srb.Address;
    p[scsi::srb::Data_Offset] = uint8_t(offset);
    p[scsi::srb::Data_Offset + 1] = uint8_t(offset >> 8);
    p[scsi::srb::Data_Segment] = uint8_t(segment);
    p[scsi::srb::Data_Segment + 1] = uint8_t(segment >> 8);
  }
  uint8_t* Sense() { return srb.Address + scsi::srb::Cdb + cdb_length; }
  uint8_t Call(AspiEntryFn entry) {
    entry(Far_Pointer(srb));
    return Srb_Status(srb.Address);
  }
  uint8_t Status() const { return Srb_Status(srb.Address); }
  uint8_t Wait() const { return Wait_Status(srb.Address); }

  uint8_t cdb_length;
  LowMemory_C srb;
  LowMemory_C data;
};

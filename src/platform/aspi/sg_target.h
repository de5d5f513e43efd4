#pragma once
// A SCSI device node (/dev/srN or /dev/sgN) as an ASPI target: each command goes through the SG_IO
// ioctl, which both nodes take.
#include <scsi/sg.h>

#include <memory>
#include <string>

#include "scsi/scsi_target.h"

class SgTarget final : public ScsiTarget {
public:
  // The device at path, or null (errno set) when it cannot be opened. An exclusive open fails with
  // EBUSY while another program has the device open exclusively or write-locked, and keeps others
  // out while this one has it.
  static std::unique_ptr<SgTarget> Open(const std::string& path, uint8_t device_type, bool exclusive = false);
  ~SgTarget() override;
  SgTarget(const SgTarget&) = delete;
  SgTarget& operator=(const SgTarget&) = delete;

  uint8_t Device_Type() override { return type; }
  const std::string& Path() const { return path; }
  ScsiReply Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) override;

private:
  SgTarget(int fd, uint8_t device_type, std::string path) : fd(fd), type(device_type), path(std::move(path)) {}
  int fd;
  uint8_t type;
  std::string path;
};

// How long the kernel lets a command take: its Command_Timeout_Ms.
unsigned Sg_Timeout_Ms(uint8_t opcode);

// The outcome of a finished SG_IO request; sense holds the sb_len_wr bytes the kernel returned.
ScsiReply Sg_Reply(const sg_io_hdr_t& hdr, const uint8_t* sense);

// The 18-byte fixed-format sense the program decodes, from fixed or descriptor-format sense.
void Fixed_Sense(const uint8_t* sense, size_t length, uint8_t out[18]);

#include "platform/aspi/sg_target.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t Kernel_Sense_Size = 64;  // room for descriptor-format sense

// Linux host and driver byte values (include/scsi/scsi_status.h); the user-space headers lack them.
constexpr uint16_t Host_No_Connect = 0x01;
constexpr uint16_t Host_Bus_Busy = 0x02;
constexpr uint16_t Host_Time_Out = 0x03;
constexpr uint16_t Host_Bad_Target = 0x04;
constexpr uint16_t Driver_Error_Mask = 0x07;
constexpr uint16_t Driver_Timeout = 0x06;

constexpr uint8_t Scsi_Status_Mask = 0x7E;
constexpr uint8_t Scsi_Busy = 0x08;
constexpr uint8_t Scsi_Task_Set_Full = 0x28;
}  // namespace

unsigned Sg_Timeout_Ms(uint8_t opcode) { return Command_Timeout_Ms(opcode); }

void Fixed_Sense(const uint8_t* sense, size_t length, uint8_t out[18]) {
  std::memset(out, 0, 18);
  if (length == 0) return;
  const uint8_t code = sense[0] & 0x7F;
  if (code != 0x72 && code != 0x73) {
    std::memcpy(out, sense, std::min<size_t>(length, 18));
    return;
  }
  // Descriptor format: key, code and qualifier in the header, the rest in typed descriptors.
  out[0] = code == 0x72 ? 0x70 : 0x71;
  out[7] = 10;
  if (length > 1) out[2] = sense[1] & 0x0F;
  if (length > 2) out[12] = sense[2];
  if (length > 3) out[13] = sense[3];
  const size_t end = length > 7 ? std::min<size_t>(length, 8 + size_t(sense[7])) : length;
  for (size_t at = 8; at + 2 <= end;) {
    const uint8_t* d = sense + at;
    const size_t size = 2 + size_t(d[1]);
    if (at + size > end) break;
    switch (d[0]) {
      case 0x00:  // information: fixed format carries it only when it fits in 32 bits
        if (size >= 12 && (d[2] & 0x80) && d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0) {
          out[0] |= 0x80;
          std::memcpy(out + 3, d + 8, 4);
        }
        break;
      case 0x02:  // sense key specific
        if (size >= 7) std::memcpy(out + 15, d + 4, 3);
        break;
      case 0x03:  // field replaceable unit
        if (size >= 4) out[14] = d[3];
        break;
      case 0x04:  // stream commands: filemark, end of medium, incorrect length
      case 0x05:  // block commands: incorrect length
        if (size >= 4) out[2] |= d[3] & (d[0] == 0x04 ? 0xE0 : 0x20);
        break;
      default:
        break;
    }
    at += size;
  }
}

ScsiReply Sg_Reply(const sg_io_hdr_t& hdr, const uint8_t* sense) {
  ScsiReply reply;
  const int resid = std::clamp(hdr.resid, 0, int(hdr.dxfer_len));
  reply.transferred = hdr.dxfer_len - unsigned(resid);
  const uint8_t status = hdr.status & Scsi_Status_Mask;
  const uint16_t driver_error = hdr.driver_status & Driver_Error_Mask;
  if (status == 0 && hdr.host_status == 0 && driver_error == 0) return reply;
  if (hdr.host_status == Host_Time_Out || driver_error == Driver_Timeout) {
    reply.outcome = ScsiOutcome::Timeout;
  } else if (hdr.host_status == Host_No_Connect || hdr.host_status == Host_Bad_Target) {
    reply.outcome = ScsiOutcome::Not_Present;
  } else if (status == Scsi_Busy || status == Scsi_Task_Set_Full || hdr.host_status == Host_Bus_Busy) {
    reply.outcome = ScsiOutcome::Busy;
  } else {
    // Check condition, or a failure below the device: either way completed with an error, decoded
    // from whatever sense came back (none gives zero bytes).
    reply.outcome = ScsiOutcome::Check_Condition;
    Fixed_Sense(sense, std::min<size_t>(hdr.sb_len_wr, Kernel_Sense_Size), reply.sense);
  }
  return reply;
}

std::unique_ptr<SgTarget> SgTarget::Open(const std::string& path, uint8_t device_type, bool exclusive) {
  // Non-blocking so that a drive busy elsewhere, or without a disc, does not hold up the start (an
  // exclusive open answers EBUSY instead of waiting), as the other burning programs open it; SG_IO
  // still waits for each command's end.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
  if (fd < 0) return nullptr;
  // O_EXCL keeps out only those that ask for it on the same node: a write lock over the whole node
  // is the second claim the others test (libburn takes one), and the only one a plain file has.
  // Held by the open file, so another descriptor of this process closing the node leaves it.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // A system without such locks leaves O_EXCL the only claim.
  if (exclusive && ::fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) {
    ::close(fd);
    errno = EBUSY;
    return nullptr;
  }
  return std::unique_ptr<SgTarget>(new SgTarget(fd, device_type, path));
}

SgTarget::~SgTarget() { ::close(fd); }

ScsiReply SgTarget::Execute(const uint8_t* cdb, uint8_t cdb_length, uint8_t* data, uint32_t length) {
  uint8_t sense[Kernel_Sense_Size] = {};
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  switch (Scsi_Direction(cdb[0], length)) {
    case ScsiDirection::None:
      hdr.dxfer_direction = SG_DXFER_NONE;
      break;
    case ScsiDirection::In:
      hdr.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case ScsiDirection::Out:
      hdr.dxfer_direction = SG_DXFER_TO_DEV;
      break;
  }
  hdr.cmd_len = cdb_length;
  hdr.cmdp = const_cast<uint8_t*>(cdb);
  hdr.mx_sb_len = sizeof sense;
  hdr.sbp = sense;
  hdr.dxfer_len = length;
  hdr.dxferp = length ? data : nullptr;
  hdr.timeout = Sg_Timeout_Ms(cdb[0]);
  int rc;
  do {
    rc = ::ioctl(fd, SG_IO, &hdr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ScsiReply reply;
    // Out of kernel resources for now, or the device is gone (unplugged, not a SCSI generic node).
    reply.outcome = (errno == EBUSY || errno == EAGAIN || errno == ENOMEM) ? ScsiOutcome::Busy
                                                                          : ScsiOutcome::Not_Present;
    return reply;
  }
  return Sg_Reply(hdr, sense);
}

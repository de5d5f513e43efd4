#include "virtual_writer/mmc_state.h"

#include <cstring>

#include "support/byte_order.h"

void WriteParameters::Encode(uint8_t* p) const {
  std::memset(p, 0, Page_Length + 2);
  p[0] = Page;
  p[1] = Page_Length;
  p[2] = static_cast<uint8_t>((underrun_protection ? 0x40 : 0) | (test_write ? 0x10 : 0) | (write_type & 0x0F));
  p[3] = static_cast<uint8_t>((multi_session & 3) << 6 | (track_mode & 0x0F));
  p[4] = data_block_type & 0x0F;
  p[7] = host_application_code & 0x3F;
  p[8] = session_format;
  byte_order::Put_BE32(p + 10, packet_size);
  byte_order::Put_BE16(p + 14, audio_pause);
}

void WriteParameters::Encode_Changeable(uint8_t* p) {
  std::memset(p, 0, Page_Length + 2);
  p[0] = Page;
  p[1] = Page_Length;
  p[2] = 0x40 | 0x10 | 0x0F;  // BUFE, test write, write type
  p[3] = 0xC0 | 0x0F;         // multi-session, track mode
  p[4] = 0x0F;                // data block type
  p[7] = 0x3F;
  p[8] = 0xFF;
  p[14] = p[15] = 0xFF;
}

bool WriteParameters::Decode(const uint8_t* p, uint32_t size) {
  if (size < 16 || (p[0] & 0x3F) != Page) return false;
  WriteParameters next = *this;
  next.write_type = p[2] & 0x0F;
  next.test_write = p[2] & 0x10;
  next.underrun_protection = p[2] & 0x40;
  next.multi_session = p[3] >> 6;
  next.track_mode = p[3] & 0x0F;
  next.data_block_type = p[4] & 0x0F;
  next.host_application_code = p[7] & 0x3F;
  next.session_format = p[8];
  next.packet_size = byte_order::Get_BE32(p + 10);
  next.audio_pause = byte_order::Get_BE16(p + 14);
  // One TAO data track of 2048-byte blocks a session is all this drive writes; a drive that cannot
  // do a mode refuses it here, so that the host learns it before it writes. Mode 2 Form 1 carries
  // the same user data as Mode 1 (burning programs choose it for multi-session discs), and the
  // image holds only that.
  if (next.write_type != Tao || next.test_write) return false;
  if (next.data_block_type != Mode_1 && next.data_block_type != Mode_2_Form_1) return false;
  if (next.track_mode != 4 && next.track_mode != 5) return false;
  if (next.multi_session == 2) return false;
  if (next.session_format != Cd_Rom && next.session_format != Cd_Rom_Xa) return false;
  *this = next;
  return true;
}

void Put_Msf(uint8_t* p, int64_t lba) {
  int64_t frames = lba + 150;
  if (frames < 0) frames += 450000;  // lead-in addresses count down from 100 minutes
  p[0] = static_cast<uint8_t>(frames / (60 * 75));
  p[1] = static_cast<uint8_t>(frames / 75 % 60);
  p[2] = static_cast<uint8_t>(frames % 75);
}

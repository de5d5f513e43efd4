#include "iso9660/dir_record_check.h"

#include <cstddef>
#include <cstring>

#include "iso9660/iso9660_types.h"
#include "support/error_queue.h"

namespace {

using D = iso9660::DirRecDisc;

bool Both32_Agree(const uint8_t* p) { return byte_order::Get_LE32(p) == byte_order::Get_BE32(p + 4); }
bool Both16_Agree(const uint8_t* p) { return byte_order::Get_LE16(p) == byte_order::Get_BE16(p + 2); }

// A system use area holds, after an optional CD-XA entry, entries of a two-letter signature, a
// length of at least 4 that stays inside the area, and a version; fewer than four bytes at its end
// are ignored, as the SUSP says, and so is a run of zeros. Anything else is the bytes of another
// record that a wrong LEN_DR took in, or a wrong LEN_FI left over.
bool System_Use_Sane(const uint8_t* su, size_t len) {
  constexpr size_t Xa_Entry = 14;
  if (len >= Xa_Entry && su[6] == 'X' && su[7] == 'A') {
    su += Xa_Entry;
    len -= Xa_Entry;
  }
  auto letter = [](uint8_t c) { return c >= 'A' && c <= 'Z'; };
  while (len >= 4) {
    if (Rest_Is_Padding(su, uint32_t(len))) return true;
    const uint8_t entry = su[2];
    if (!letter(su[0]) || !letter(su[1]) || entry < 4 || entry > len) return false;
    if (su[0] == 'S' && su[1] == 'T') return true;  // the terminator: the rest is not read
    su += entry;
    len -= entry;
  }
  return true;
}

}  // namespace

int16_t Structure_Error() {
  User_Message(ErrQ, "The CD Directory structure is in error");
  return -1;
}

bool Rest_Is_Padding(const uint8_t* rec, uint32_t room) {
  for (uint32_t i = 0; i < room; ++i)
    if (rec[i] != 0) return false;
  return true;
}

bool Record_Sane(const uint8_t* rec, uint32_t room) {
  if (room < sizeof(D) + 1) return false;
  const uint8_t len_dr = rec[offsetof(D, len_dr)];
  const uint8_t len_fi = rec[offsetof(D, len_fi)];
  const size_t id_end = sizeof(D) + len_fi + (len_fi % 2 == 0 ? 1 : 0);
  if (len_dr < sizeof(D) + 1 || len_dr > room) return false;
  if (len_fi == 0 || id_end > len_dr) return false;
  if (!Both32_Agree(rec + offsetof(D, extent)) || !Both32_Agree(rec + offsetof(D, data_len)) ||
      !Both16_Agree(rec + offsetof(D, vol_seq)))
    return false;
  const uint8_t* id = rec + sizeof(D);
  if (len_fi > 1 && (std::memchr(id, 0, len_fi) || std::memchr(id, 1, len_fi))) return false;
  return System_Use_Sane(rec + id_end, len_dr - id_end);
}

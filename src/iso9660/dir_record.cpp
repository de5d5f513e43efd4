#include "iso9660/dir_record.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "iso9660/dir_record_check.h"
#include "support/error_queue.h"
#include "support/text_utils.h"

namespace {
constexpr uint32_t Block = iso9660::Block_Size;
// A record longer than this would not fit LEN_DR's byte with its pad byte.
constexpr size_t Max_Id = 221;
// The last block index whose start still fits a 32-bit byte count.
constexpr uint32_t Max_Block_Index = 0xFFFFFFFFu / Block;
}  // namespace

size_t Identifier_From_Path(const char* cd_path, char* out, size_t max) {
  if (!cd_path || !cd_path[0]) {
    out[0] = 0;
    return 1;
  }
  char* base;
  char* ext;
  Split_Name(cd_path, &base, &ext);
  size_t n = strnlen(base, max);
  std::memcpy(out, base, n);
  if (ext[0] && n < max) {
    out[n++] = '.';
    const size_t e = strnlen(ext, max - n);
    std::memcpy(out + n, ext, e);
    n += e;
  }
  out[n] = 0;
  return n == 0 ? 1 : n;  // a path of separators alone names the directory itself
}

DirRec::DirRec(const char* cd_path, uint16_t version, uint32_t extent, uint32_t data_len, uint8_t pad,
               int kind) {
  Flags = kind == 1 ? Directory_Flag : 0;
  Version = version;
  char v[8];
  const size_t digits = size_t(std::to_chars(v, v + sizeof v, unsigned(version)).ptr - v);
  const size_t id_len = Identifier_From_Path(cd_path, Name, Is_Dir() ? Max_Id : Max_Id - 1 - digits);
  Extent = extent;
  Data_Len = data_len;
  Date = CDTime::Now();
  Vol_Seq = 1;
  const size_t len_fi = Is_Dir() ? id_len : id_len + 1 + digits;
  Rec_Len = uint8_t(Record_Length(len_fi));
  Write_Len = uint8_t(Rec_Len + pad);
}

// The block the walk is in, within the chunk read last.
static const uint8_t* Current_Block(const Dir_Reader& r) {
  return r.Buffer.get() + size_t(r.Block_Index - r.Chunk_First) * Block;
}

// Brings block index b of the open directory into the buffer: from the chunk already read, or with
// one read of as many of the directory's blocks as the buffer holds. A walk reads every block of the
// data length anyway, so reading them a chunk at a time fails only where a block alone would.
static int16_t Load_Block(Dir_Reader& r, uint32_t data_len, uint32_t b) {
  if (r.Chunk_Count > 0 && b >= r.Chunk_First && b - r.Chunk_First < r.Chunk_Count) return 0;
  const uint64_t dir_blocks = (uint64_t(data_len) + Block - 1) / Block;
  uint64_t count = dir_blocks > b ? dir_blocks - b : 1;
  if (count > Dir_Reader::Chunk_Blocks) count = Dir_Reader::Chunk_Blocks;
  r.Chunk_Count = 0;
  if (r.Read(r.Dir_Start + b, uint16_t(count), r.Buffer.get()) != 0) return -1;
  r.Chunk_First = b;
  r.Chunk_Count = uint16_t(count);
  return 0;
}

int16_t DirRec::Open_Dir(BlockReader reader) {
  Close_Dir();
  Reader.Buffer.reset(new (std::nothrow) uint8_t[size_t(Dir_Reader::Chunk_Blocks) * Block]);
  if (!Reader.Buffer) {
    errno = ENOMEM;
    Problem_Occurred(ErrQ, "Unable to allocate space for the device buffer in add dir");
    return -1;
  }
  Reader.Read = std::move(reader);
  Reader.Dir_Start = Extent;
  Reader.Block_Index = 0;
  Reader.Consumed = 0;
  Reader.Offset = 0;
  Reader.Chunk_First = 0;
  Reader.Chunk_Count = 0;
  if (!Reader.Read || Load_Block(Reader, Data_Len, 0) != 0) {
    User_Message(ErrQ, "Failure reading device in add cd directory");
    Close_Dir();
    return -1;
  }
  return 0;
}

int16_t DirRec::Next_Entry(DirRec& entry) {
  Dir_Reader& r = Reader;
  if (!r.Buffer || &entry == this) {
    Program_Error(ErrQ, "Next entry of a directory that is not open");
    return -1;
  }
  const uint8_t* buf = Current_Block(r);
  // A block of a directory always begins with a record; an empty one means the data length
  // claims blocks the directory does not have.
  if (r.Offset == 0 && buf[0] == 0) return Structure_Error();
  // A length byte of 0 with records behind it: taking it for the padding would lose them.
  if (r.Offset < Block && buf[r.Offset] == 0 && !Rest_Is_Padding(buf + r.Offset, Block - r.Offset))
    return Structure_Error();
  if (r.Offset >= Block || buf[r.Offset] == 0) {
    if (r.Block_Index >= Max_Block_Index) return Structure_Error();
    ++r.Block_Index;
    r.Consumed = r.Block_Index * Block;
    if (Load_Block(r, Data_Len, r.Block_Index) != 0) {
      User_Message(ErrQ, "Failure reading device in add cd directory");
      Close_Dir();
      return -1;
    }
    r.Offset = 0;
    buf = Current_Block(r);
    if (buf[0] == 0) return Structure_Error();
  }
  const uint32_t off = r.Offset;
  // A record that begins inside the data length ends inside it too.
  uint32_t room = Block - off;
  if (r.Consumed < Data_Len && Data_Len - r.Consumed < room) room = Data_Len - r.Consumed;
  if (!Record_Sane(buf + off, room)) return Structure_Error();
  const uint8_t len_dr = buf[off];
  entry.Parse(buf + off, Block - off);
  r.Offset = uint16_t(off + len_dr);
  r.Consumed += len_dr;
  return 0;
}

bool DirRec::End_Of_Dir() const {
  const Dir_Reader& r = Reader;
  if (r.Consumed >= Data_Len) return true;
  // Other recorders give whole blocks as the data length: once the rest of the last block is
  // padding, nothing follows.
  if (!r.Buffer || r.Offset == 0) return false;
  const bool padding = r.Offset >= Block || Rest_Is_Padding(Current_Block(r) + r.Offset, Block - r.Offset);
  return padding && uint64_t(r.Block_Index + 1) * Block >= Data_Len;
}

void DirRec::Close_Dir() {
  Reader.Buffer.reset();
  Reader.Read = nullptr;
}

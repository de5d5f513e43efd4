#pragma once
// What a directory record read from a disc must be before a walk believes it. Every length and
// offset on a disc is distrusted, as the Linux isofs reader does, and more: the both-endian copies
// a record carries must agree, so a byte changed in an extent, a data length or a volume sequence
// number is found instead of read as another file's place.
#include <cstdint>

// The record at rec, of which room bytes lie inside its block (and its directory's data length).
// True when it is sound: LEN_DR at least 34 and within room; the identifier inside it and
// free of the bytes 0x00 and 0x01 unless it is the single byte of "." or ".."; the two copies of
// every both-endian field equal; and a system use area, when there is one, made of whole entries.
bool Record_Sane(const uint8_t* rec, uint32_t room);

// Reports "The CD Directory structure is in error" and gives -1: what every check of a walk says.
int16_t Structure_Error();

// True when the bytes from rec up to the end of the block are all zero: the padding that follows
// the last record of a block.
bool Rest_Is_Padding(const uint8_t* rec, uint32_t room);

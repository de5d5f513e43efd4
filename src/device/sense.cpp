/*
 * Turns the sense bytes of a failed command into texts on the shared error queue. Report_Sense
 * takes the command's status as well and filters out the error that came with no sense at all; the
 * rest goes to Decode_Sense, which queues the sense key text first, then the additional code text,
 * then the details. The texts come from two constant tables, one indexed directly by the key and
 * one searched by code. The caller learns only whether the error was a deferred one. The sense
 * buffer must hold all 18 bytes, because the field pointer is read from the last two.
 */
#include "device/sense.h"

#include <cstdio>
#include <iterator>

#include "scsi/srb.h"
#include "support/error_queue.h"

namespace {
// Indexed by the low four bits of sense byte 2, so the 16 entries cover each possible key and no
// range check is needed. A nullptr marks a key without a text; Decode_Sense puts a general message
// in its place, so a new reader of this table must test for null too.
const char* const sense_key_texts[16] = {
    "Command successful",
    "EEC Correction because less than 300 blks wrote to trk",
    "Disk could not be accessed",
    "Error from dust on disk or bad data on disk",
    "Hardware failure detected",
    "Bad command sent to device",
    "Someone else may of changed parameters on device",
    nullptr,
    "Blank medium durning read or non-blank durning write",
    nullptr,
    nullptr,
    "Command aborted, may be able to retry",
    nullptr,
    "volume overflow; went past end of volume",
    nullptr,
    nullptr,
};

// One row of the additional sense code table: the value of sense byte 12 and the message it stands
// for.
struct CodeText {
  uint8_t code;
  const char* text;
};
// Standard SCSI-2 additional sense codes, then the CD writers' own (0x80 and up).
constexpr CodeText sense_code_texts[] = {
    {0x03, "Drive tray is out"},
    {0x04, "Drive not ready"},
    {0x08, "SCSI communications failure"},
    {0x09, "Focusing or radial tracking failure"},
    {0x11, "Read error, probably flaw in disk"},
    {0x15, "Seek to position on disk failed"},
    {0x17, "Data read recovered from retries"},
    {0x18, "Read error occoured but was corrected"},
    {0x1A, "Parameter list length error"},
    {0x20, "SCSI command not supported by device"},
    {0x21, "Invalid block address requested"},
    {0x24, "Option not supported by device"},
    {0x25, "Invalid logical unit field (only zero supported)"},
    {0x26, "Option not supported by device"},
    {0x28, "Medium may have been changed since last command issued"},
    {0x29, "Reset occoured since last command"},
    {0x2C, "Command not in proper sequence"},
    {0x31, "Disk format corrupt or unknown"},
    {0x33, "Error in write, most likely from dust on disk"},
    {0x34, "Error may have occoured from laser power clipping"},
    {0x3A, "There is not a disk in the drive"},
    {0x3D, "Identify message is corrupted"},
    {0x40, "Device self test failed"},
    {0x42, "Power on self test failure"},
    {0x44, "Device controller detected a hardware error"},
    {0x47, "Parity error detected by controller"},
    {0x50, "Write append command failed"},
    {0x53, "Medium load or eject failed"},
    {0x57, "Unable to read TOC, PMA or subcode of disk"},
    {0x5A, "Operator requested disk removal"},
    {0x63, "Requested block exceeds blocks on track."},
    {0x64, "Incorrect command specified to read/write data."},
    {0x65, "Verify failed"},
    {0x81, "Track accessed does not exist."},
    {0x82, "Command is not currently valid."},
    {0x83, "Medium removal is prevented"},
    {0xA0, "Tried to read a non-data block."},
    {0xA1, "Invalid start address"},
    {0xA2, "Tried to write larger that a track."},
    {0xA3, "A write once disk is not in the device."},
    {0xA4, "Disk is write protected."},
    {0xA5, "Disk and host application codes do not match."},
    {0xA6, "Illegal block size for command."},
    {0xA7, "Selected block size caused a mode conflict."},
    {0xA8, "Transfer requested would overflow the devices write buffer"},
    {0xA9, "Fixation failed"},
    {0xAA, "Disk limitations reached."},
    {0xAB, "Illegal track number specified."},
    {0xAC, "Not enough blocks written to track."},
    {0xAD, "Write terminated because cache buffer emptied"},
    {0xAE, "Selected track mode is not valid"},
    {0xAF, "Wrong medium or laser failure or drive failure"},
    {0xB0, "Calibration area almost full."},
    {0xB1, "Command could not be executed due to empty program area."},
    {0xB2, "Read failure, no EFM present"},
    {0xB3, "Attempt to read over a link area."},
    {0xB4, "Calibration area full, no more writes ca be done on disk."},
    {0xB5, "Track written is to small, padded with dummy blocks."},
    {0xB6, "Block size problem durning write."},
    {0xB7, "Command aborted due to an abort request."},
    {0xC0, "No bar code is present on the disk."},
    {0xC1, "Error while reading the barcode on the disk."},
    {0xD0, "Power off operation durning last write request."},
    {0xD1, "Recovering from corrupted track failed."},
    {0xD2, "Can not recover from corrupted program memory area."},
    {0xD3, "Can not recover from a corrupted leadin area"},
    {0xD4, "Can not recover from a corrupted leadout area."},
    {0xD5, "Can not recover from a corrupted Optical Power Calibration."},
    {0xD6, "Failure in device internal non-volatile memory."},
};
// Stops the build when a row is added or lost by accident; change the number together with the
// table.
static_assert(std::size(sense_code_texts) == 69);

// A linear search that returns the first match, so the rows need no order but a repeated code
// would hide the later row. The result is never null and points to constant text, which nobody has
// to free. Code 0x00 has no row and gives "Unknown error".
const char* Sense_Code_Text(uint8_t code) {
  for (const CodeText& c : sense_code_texts)
    if (c.code == code) return c.text;
  return "Unknown error";
}
}  // namespace

// Example: bytes 0 = 0x71, 2 = 0x05 and 12 = 0x24, the rest zero, first queue the message about
// the valid bit, then "Bad command sent to device" and "Option not supported by device", and
// return 1 because bit 0 of 0x71 marks a deferred error. With 0xF0 in byte 0 the first message is
// gone and the result is 0.
int Decode_Sense(const uint8_t* sense) {
  // A clear top bit only adds a message; the decoding goes on.
  if ((sense[0] & 0x80) == 0) User_Message(ErrQ, "Sense vaild byte was zero.");
  // Only response codes 0x70 and up carry the key and code at the offsets used below. Any other
  // layout ends here, before those bytes are misread.
  if ((sense[0] & 0x70) != 0x70) {
    User_Message(ErrQ, "Old CD ROM, no messages available.");
    return 0;
  }
  // Response code 0x70 is a current error, 0x71 one left over from an earlier command.
  const bool deferred = (sense[0] & 0x01) != 0;
  // Bit 5 shares byte 2 with the key, which is why the key is masked with 0x0F below.
  if (sense[2] & 0x20) User_Message(ErrQ, "Incorrect length specified mode select.");
  const char* key_text = sense_key_texts[sense[2] & 0x0F];
  User_Message(ErrQ, key_text ? key_text : "Unknown errorsense key");
  User_Message(ErrQ, Sense_Code_Text(sense[12]));
  if (sense[14] != 0) User_Message(ErrQ, "Serious error occoured.");
  // Bytes 16 and 17 mean something only when the top bit of byte 15 is set; bit 6 then tells
  // whether they point into the command block or into the parameter data.
  if (sense[15] & 0x80) {
    // Big-endian, read as a signed 16-bit value: 0x00 0x08 gives 8, and 0xFF 0xFF gives -1.
    const long field = int16_t(uint16_t((sense[16] << 8) | sense[17]));
    char text[64];
    std::snprintf(text, sizeof text,
                  (sense[15] & 0x40) ? "Command description byte %ld is invalid" : "Parameter list byte %ld is invalid",
                  field);
    User_Message(ErrQ, text);
  }
  return deferred ? 1 : 0;
}

// Both conditions are needed for the special case. All-zero sense with another status still goes
// to Decode_Sense, which queues its valid-bit and "Old CD ROM" messages and returns 0.
int Report_Sense(uint8_t status, const uint8_t* sense) {
  bool empty = true;
  // Ends at the first byte that is not zero.
  for (size_t i = 0; i < scsi::srb::Sense_Bytes && empty; ++i) empty = sense[i] == 0;
  if (status == scsi::srb::Status_Error && empty) {
    // The manager's answer for a command the device never completed: nothing to decode.
    User_Message(ErrQ, "The CD writer stopped answering: it may have lost power");
    return 0;
  }
  return Decode_Sense(sense);
}

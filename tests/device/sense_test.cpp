/*
 * Checks how sense data and a failed write become queued user messages. Tables of 18-byte sense
 * buffers go through Decode_Sense and Report_Sense, and the queue is drained after each case, so
 * the next one starts empty. The last test provokes write errors on a virtual writer and compares
 * both the messages and the commands it received.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/recording.h"
#include "device/scsi_cmd.h"
#include "device/sense.h"
#include "device/writer_fixture.h"
#include "scsi/opcodes.h"
#include "scsi/srb.h"
#include "virtual_writer/fault_rules.h"

namespace Op = scsi::op;

namespace {
using Sense = std::array<uint8_t, 18>;

// Builds the bytes that these tests vary; the value-initialised array leaves the others zero. Byte
// 0 carries the valid bit 0x80 and the response code, byte 2 the key in its low four bits with the
// incorrect length flag 0x20 above them, and bytes 16 and 17 the field pointer, high byte first.
Sense Make_Sense(uint8_t response, uint8_t key_byte, uint8_t code, uint8_t fru = 0, uint8_t sks = 0,
                 uint8_t field_hi = 0, uint8_t field_lo = 0) {
  Sense s{};
  s[0] = response;
  s[2] = key_byte;
  s[12] = code;
  s[14] = fru;
  s[15] = sks;
  s[16] = field_hi;
  s[17] = field_lo;
  return s;
}

struct Case {
  const char* name;
  Sense sense;
  // Expected return of Decode_Sense: 1 for a deferred error (response 0xF1 here), otherwise 0.
  int result;
  std::vector<std::string> texts;  // oldest first
};

class DecodeSense : public ::testing::Test, public ReportingFixture {
protected:
  // Drain hands out the newest entry first, so each is inserted at the front to restore the order
  // of queueing. The text follows the first bar; an entry without one is kept whole, since npos +
  // 1 wraps to 0.
  std::vector<std::string> Oldest_First() {
    std::vector<std::string> out;
    for (const std::string& entry : Drain()) out.insert(out.begin(), entry.substr(entry.find('|') + 1));
    return out;
  }
};

TEST_F(DecodeSense, QueuesTheTextsOfEachConditionInOrder) {
  // Flags share bytes with values: 0x25 in byte 2 is the length flag 0x20 plus key 5, so the
  // length text comes before the key's. In byte 15, 0x80 makes the field pointer count and 0x40
  // picks the command block over the parameter list; 0x40 alone therefore adds no text. Pointer
  // bytes 0xFF 0xFE read as -2.
  const Case cases[] = {
      {"all zero", Sense{}, 0, {"Sense vaild byte was zero.", "Old CD ROM, no messages available."}},
      {"no disc", Make_Sense(0xF0, 0x02, 0x3A), 0, {"Disk could not be accessed", "There is not a disk in the drive"}},
      {"deferred", Make_Sense(0xF1, 0x03, 0x33), 1,
       {"Error from dust on disk or bad data on disk", "Error in write, most likely from dust on disk"}},
      {"valid bit clear still decodes", Make_Sense(0x70, 0x05, 0x24), 0,
       {"Sense vaild byte was zero.", "Bad command sent to device", "Option not supported by device"}},
      {"response code bits not all set", Make_Sense(0xE0, 0x05, 0x24), 0, {"Old CD ROM, no messages available."}},
      {"key without text", Make_Sense(0xF0, 0x07, 0x00), 0, {"Unknown errorsense key", "Unknown error"}},
      {"code outside the table", Make_Sense(0xF0, 0x0F, 0x7F), 0, {"Unknown errorsense key", "Unknown error"}},
      {"successful key is still followed by its code", Make_Sense(0xF0, 0x00, 0xB4), 0,
       {"Command successful", "Calibration area full, no more writes ca be done on disk."}},
      {"incorrect length before key", Make_Sense(0xF0, 0x25, 0xA6), 0,
       {"Incorrect length specified mode select.", "Bad command sent to device", "Illegal block size for command."}},
      {"field replaceable unit", Make_Sense(0xF0, 0x04, 0x44, 0x01), 0,
       {"Hardware failure detected", "Device controller detected a hardware error", "Serious error occoured."}},
      {"field in command block", Make_Sense(0xF0, 0x05, 0x24, 0, 0xC0, 0x00, 0x02), 0,
       {"Bad command sent to device", "Option not supported by device", "Command description byte 2 is invalid"}},
      {"field in parameter list", Make_Sense(0xF0, 0x05, 0x26, 0, 0x80, 0x00, 0x02), 0,
       {"Bad command sent to device", "Option not supported by device", "Parameter list byte 2 is invalid"}},
      {"field pointer not valid", Make_Sense(0xF0, 0x05, 0x26, 0, 0x40, 0x00, 0x02), 0,
       {"Bad command sent to device", "Option not supported by device"}},
      {"field pointer is signed", Make_Sense(0xF0, 0x05, 0x26, 0, 0xC0, 0xFF, 0xFE), 0,
       {"Bad command sent to device", "Option not supported by device", "Command description byte -2 is invalid"}},
      {"last vendor code", Make_Sense(0xF0, 0x0D, 0xD6), 0,
       {"volume overflow; went past end of volume", "Failure in device internal non-volatile memory."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode_Sense(c.sense.data()), c.result);
    EXPECT_EQ(Oldest_First(), c.texts);
  }
}

// After a failed command: no sense at all with an error status is a device that never answered.
TEST_F(DecodeSense, AnErrorWithNoSenseAtAllSaysTheWriterStoppedAnswering) {
  // Only status 0x04 together with empty sense gives the text about a writer that stopped
  // answering. The same empty sense under 0x82 is decoded as usual, and so is real sense under
  // 0x04.
  const struct {
    const char* name;
    uint8_t status;
    Sense sense;
    std::vector<std::string> texts;
  } cases[] = {
      {"error, no sense", 0x04, Sense{}, {"The CD writer stopped answering: it may have lost power"}},
      {"error with sense", 0x04, Make_Sense(0xF0, 0x02, 0x3A), {"Disk could not be accessed", "There is not a disk in the drive"}},
      {"other status, no sense", 0x82, Sense{}, {"Sense vaild byte was zero.", "Old CD ROM, no messages available."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Report_Sense(c.status, c.sense.data()), 0);
    EXPECT_EQ(Oldest_First(), c.texts);
  }
}

TEST_F(DecodeSense, EveryMessageIsAUserMessage) {
  // Sets every condition that adds a text: valid bit clear, length flag, key 5, a code, a
  // replaceable unit and a field pointer. That makes six messages, and the low bit of 0x71 makes
  // the result 1.
  const Sense s = Make_Sense(0x71, 0x25, 0x83, 0x01, 0xC0, 0x00, 0x05);
  EXPECT_EQ(Decode_Sense(s.data()), 1);
  const std::vector<std::string> queued = Drain();
  // An assertion rather than an expectation, because queued[2] is read below.
  ASSERT_EQ(queued.size(), 6u);
  for (const std::string& entry : queued) EXPECT_EQ(entry.rfind("User Message|", 0), 0u) << entry;
  // Newest first, the field pointer is at 0 and the replaceable unit at 1, so the text of code
  // 0x83 is at 2.
  EXPECT_EQ(queued[2], "User Message|Medium removal is prevented");
}
using WriteFailure = WriterTest;

TEST_F(WriteFailure, ReportsTheWriteSrbAndAsksForSenseOnlyAfterADeferredError) {
  // The write engine judges its own WRITE SRB by the status alone, then has it reported.
  std::vector<uint8_t> block(2048);
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "current");
    // Key 3 with code 0x0C: the key has a text of its own, the code falls back to "Unknown error".
    writer->Add_Fault(FaultRule::Fail(Op::Write_10, 1, 3, 0x0C, deferred));
    SCSICmd10_C write(device, Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 1, 0, block.data(), uint16_t(block.size()));
    write.Wait_Quiet();
    ASSERT_EQ(write.Status(), scsi::srb::Status_Error);
    Report_Write_Failure(device, write.Srb);
    std::vector<std::string> expected =
        User_Messages({"SCSI command has completed with an error.", "Error from dust on disk or bad data on disk",
                       "Unknown error"});
    // Byte 8 is the transfer length, one block. For a current error this WRITE is the only command
    // sent, as the texts come from the sense already returned with the SRB.
    std::vector<Bytes> sent = {Cdb({Op::Write_10, 0, 0, 0, 0, 0, 0, 0, 1, 0})};
    // A deferred error belongs to an earlier command, so a REQUEST SENSE follows, with a message
    // announcing it.
    if (deferred) {
      expected.push_back("User Message|Executing the sense command");
      sent.push_back(Cdb({Op::Request_Sense, 0, 0, 0, 0, 0}));
    }
    // Both lists are compared whole in each round, so nothing from the current error may remain
    // when the deferred one is checked.
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Sent(), sent);
  }
}
}  // namespace

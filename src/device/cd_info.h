#pragma once
// What the program knows about the disc in the writer: the last session's primary volume descriptor
// (the base) and the disc's session count, last track, space left and end of the last session, and
// whether that session is complete. The disc's bar code lives in the descriptor's bar code member.
#include <cstdint>

#include "iso9660/iso9660_types.h"

class CDInfo_C : public PriVolDesc {
public:
  int16_t Sessions = 0;      // 0 for a blank disc, -1 when the last query could not tell
  int16_t Last_Track = 0;    // number of the last track of the last session
  int32_t Blocks_Left = 0;   // blocks that can still be written, -1 when the last query could not tell
  uint32_t Session_End = 0;  // block just behind the last track of the last session
  // 0 when the last session was left open (a write cut short, a failed fixation): no session may be
  // written until Fix CD has closed it.
  uint8_t Last_Session_Complete = 1;
  // The session the descriptor was read from: the last one whose volume lies whole on the disc, so a
  // session cut short and repaired is passed over. 0 when no session holds one.
  int16_t Descriptor_Session = 0;
  uint32_t Descriptor_Start = 0;  // the first block of that session; 0 with it
};

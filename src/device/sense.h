#pragma once
// Turns the 18 fixed-format sense bytes a failed command leaves behind into user messages.
// Only decodes: sending REQUEST SENSE after a deferred error is the command's part (scsi_cmd.h).
#include <cstdint>

// Queues the texts for the sense bytes; returns 1 when they report a deferred error, else 0.
int Decode_Sense(const uint8_t* sense);
// For a command that ended with status: Decode_Sense, except after an error with no sense at all
// (the device never answered: a power cut, a host timeout), which queues what that means; 0 then.
int Report_Sense(uint8_t status, const uint8_t* sense);

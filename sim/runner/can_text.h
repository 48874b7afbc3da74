// CAN frames as text lines in the can-utils notation, as the runner's CAN socket speaks it:
//   123#11223344         standard frame, identifier of 1 to 3 hex digits (up to 7FF)
//   1234ABCD#            extended frame, identifier of 8 hex digits (up to 1FFFFFFF)
//   123#R  123#R5        remote frame, with an optional data length code 0-8
//   123#1122334455667788_9   eight data bytes with a raw data length code 9-F
//   123#R8_F             remote frame with a raw data length code 9-F
// Data are hex byte pairs (upper or lower case), optionally separated by dots; at most 8.
// Frames are written back as CanFrame::ToString gives them (upper case, no dots).
#pragma once
#include <string>

#include "devices/can_bus.h"

namespace sim {

// Parses one line (without its line end; trailing blanks are ignored). On failure returns
// false and says what is wrong in `error`.
bool ParseCanText(const std::string& line, CanFrame* frame, std::string* error);

}  // namespace sim

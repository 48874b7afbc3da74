// Characters of a byte link (rack_protocol.h) as the members' serial lines have them: one a
// member's UART sent, and one from another member drawn on a member's own line.
#pragma once
#include "devices/serial_line.h"
#include "rack_protocol.h"

namespace rack {

// The record of a character a receiver at the sender's settings decoded: its times, data
// or break, and the sender's bit time and format (member time).
LinkChar CharOfLine(const sim::LineChar& c, uint8_t link, sim::Time bit, const sim::SerialFormat& f);
// Sets a record's rate and frame format.
void Describe(LinkChar* r, sim::Time bit, const sim::SerialFormat& f);
// Draws the character (or break) on `w` from `start` (member time) as it was sent; returns
// when the next character may start.
sim::Time DrawChar(sim::SerialWire& w, const LinkChar& c, sim::Time start);

// Characters from another member drawn on a member's own line one after the other: each
// as it was sent (from `start`, member time); one that would start before `now`, or before
// the one drawn before has ended, starts then.
class LineDrawer {
 public:
  void Draw(sim::SerialWire& w, const LinkChar& c, sim::Time start, sim::Time now);

 private:
  sim::Time until_ = 0;
};

}  // namespace rack

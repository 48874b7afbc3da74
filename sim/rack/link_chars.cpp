/*
 * Converts between characters decoded from a serial line and link records, and draws records back
 * onto a wire with the bit time and format each carries.
 */
#include "link_chars.h"

#include <algorithm>

namespace rack {

void Describe(LinkChar* r, sim::Time bit, const sim::SerialFormat& f) {
  r->bit_time = bit;
  r->data_bits = f.data_bits;
  r->parity = uint8_t(f.parity);
  r->stop_bits = f.stop_bits;
}

LinkChar CharOfLine(const sim::LineChar& c, uint8_t link, sim::Time bit, const sim::SerialFormat& f) {
  LinkChar r{};
  r.start = c.start;
  r.end = c.end;
  r.link = link;
  Describe(&r, bit, f);
  r.data = c.data;
  if (c.brk) {
    r.flags = kCharBreak;
    r.low_until = c.low_until;
  }
  return r;
}

sim::Time DrawChar(sim::SerialWire& w, const LinkChar& c, sim::Time start) {
  if (c.flags & kCharBreak) {
    // Only the length of the low time comes from the record: start 100 and low_until 400, drawn at
    // 1000, gives low until 1300, then one bit time before the next character.
    const sim::Time until = start + (c.low_until - c.start);
    w.Space(start, until);
    return until + c.bit_time;
  }
  sim::SerialFormat f;
  f.data_bits = c.data_bits;
  f.parity = sim::SerialFormat::Parity(c.parity);
  f.stop_bits = c.stop_bits;
  return sim::DrawFrame(w, start, c.bit_time, f, c.data, c.flags & kCharBadParity, c.flags & kCharBadStop);
}

void LineDrawer::Draw(sim::SerialWire& w, const LinkChar& c, sim::Time start, sim::Time now) {
  // With start 50, now 80 and until_ 120, drawing begins at 120.
  until_ = DrawChar(w, c, std::max({start, now, until_}));
}

}  // namespace rack

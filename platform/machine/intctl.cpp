/*
 * Arbitrates interrupt requests held as bit masks: SetInput latches edges, Pending picks a type
 * without changing state, Acknowledge moves it into service, and an end of interrupt lets equal or
 * lower priorities through again.
 */
#include "intctl.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

BasicIntController::BasicIntController() {
  std::fill(std::begin(first_of_type_), std::end(first_of_type_), int16_t(-1));
}

int BasicIntController::AddSource(const std::string& name, uint8_t type, uint8_t priority, bool level, bool masked) {
  // Each source needs its own bit in a 64-bit mask; the throw comes before any state changes.
  if (sources_.size() >= 64) throw std::length_error("interrupt controller: more than 64 sources");
  const int src = int(sources_.size());
  const uint8_t p = uint8_t(priority & 7);
  sources_.push_back(Source{name, p, level, masked});
  type_[src] = type;
  priority_[src] = p;
  Assign(level_, src, level);
  Assign(masked_, src, masked);
  of_priority_[p] |= Bit(src);
  of_type_[type] |= Bit(src);
  if (first_of_type_[type] < 0) first_of_type_[type] = int16_t(src);
  Changed();
  return src;
}

void BasicIntController::SetInput(int src, bool active) {
  const Mask b = Bit(src);
  // Repeating the current level must not latch a second edge; past this test the XOR below is a
  // plain assignment.
  if (active == ((input_ & b) != 0)) return;
  if (active) latched_ |= b;
  input_ ^= b;
  Changed();
}

void BasicIntController::EoiNonSpecific() {
  for (Mask of : of_priority_)
    if (Mask m = in_service_ & of) {
      // m & -m isolates the lowest set bit: 0b0110 gives 0b0010.
      in_service_ &= ~(m & -m);  // the first added of that priority
      break;
    }
  Changed();
}

void BasicIntController::Reset() {
  std::fill(std::begin(of_priority_), std::end(of_priority_), 0);
  level_ = masked_ = 0;
  // input_ is left alone, so a level source still held active requests again after the reset,
  // while an edge source needs a new transition.
  for (size_t i = 0; i < sources_.size(); ++i) {
    Source& s = sources_[i];
    priority_[i] = s.reset_priority;
    of_priority_[priority_[i]] |= Bit(int(i));
    Assign(level_, int(i), s.reset_level);
    Assign(masked_, int(i), s.reset_masked);
  }
  latched_ = in_service_ = 0;
  Changed();
}

// The first added of the requests of the highest priority wins, unless a source of its
// own or a higher priority is in service.
int BasicIntController::Pending() {
  Mask ready = Requests() & ~masked_ & ~in_service_;
  if (ready == 0) return -1;
  int best = __builtin_ctzll(ready);
  // ready & (ready - 1) drops the lowest set bit. The strict comparison keeps the earlier source
  // on a tie.
  for (ready &= ready - 1; ready != 0; ready &= ready - 1) {
    const int src = __builtin_ctzll(ready);
    if (priority_[src] < priority_[best]) best = src;
  }
  // Equality blocks too: with priority 2 in service, a request of 2 or 3 waits and one of 1 is
  // taken.
  for (Mask m = in_service_; m != 0; m &= m - 1)
    if (priority_[__builtin_ctzll(m)] <= priority_[best]) return -1;
  return type_[best];
}

void BasicIntController::Acknowledge(int type) {
  const int src = first_of_type_[uint8_t(type)];
  if (src < 0) return;
  in_service_ |= Bit(src);
  latched_ &= ~Bit(src);
}

}  // namespace sim

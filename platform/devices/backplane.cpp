#include "backplane.h"

#include <cstdio>

namespace sim {

namespace {
int PopCount(uint8_t v) {
  int n = 0;
  for (; v; v = uint8_t(v & (v - 1))) ++n;
  return n;
}
int OnlyBit(uint8_t v) {
  for (int k = 0; k < 8; ++k)
    if (v == (1u << k)) return k;
  return Backplane::kNone;
}
}  // namespace

Backplane::Backplane(Machine& m, Options o) : m_(m), opt_(o) { Reset(); }

void Backplane::Reset() {
  latch_a_ = opt_.latch_a;
  latch_b_ = opt_.latch_b;
  for (int n = 0; n < kIntLines; ++n) int_latched_[n] = false;
  history_.clear();
  doubles_.clear();
  uint8_t sel = SelectedSlots();
  int k = PopCount(sel) == 1 ? OnlyBit(sel) : kNone;
  route_ = k < SlotCount() ? k : kNone;
}

uint8_t Backplane::SelectedSlots() const { return uint8_t((latch_a_ & 0x0F) | (latch_b_ & 0xF0)); }

void Backplane::Warn(uint16_t port, const char* what) {
  if (!warned_.insert(port).second) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "backplane: %s port %04Xh", what, port);
  m_.Warn(buf);
}

uint8_t Backplane::ReadB(uint16_t port) {
  switch (port) {
    case kSlotInt: {
      uint8_t v = uint8_t((opt_.code & 0x0F) << 4);
      for (int n = 0; n < kIntLines; ++n)
        if (int_latched_[n]) v |= uint8_t(1u << n);
      return v;
    }
    case kNetId: return uint8_t(~opt_.net_id);
    default: Warn(port, "read of write-only"); return 0xFF;
  }
}

void Backplane::WriteB(uint16_t port, uint8_t v) {
  switch (port) {
    case kLatchA: latch_a_ = v; break;
    case kLatchB:
      latch_b_ = v;
      for (int n = 0; n < kIntLines; ++n)
        if (!(v & (1u << n))) int_latched_[n] = false;
      break;
    default: Warn(port, "write to read-only"); return;
  }
  Evaluate(port, v);
}

void Backplane::Evaluate(uint16_t port, uint8_t v) {
  Selection s{m_.Now(), port, v, SelectedSlots()};
  history_.push_back(s);
  int route = kNone;
  int n = PopCount(s.slots);
  if (n > 1) doubles_.push_back(s);
  if (n == 1) route = OnlyBit(s.slots);
  if (route >= SlotCount()) route = kNone;
  if (route == route_) return;
  route_ = route;
  if (on_route_) on_route_(route_);
}

void Backplane::SetIntRequest(int line, bool active) {
  bool rising = active && !int_request_[line];
  int_request_[line] = active;
  if (rising && (latch_b_ & (1u << line))) int_latched_[line] = true;
}

}  // namespace sim

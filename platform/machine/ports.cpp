/*
 * Two tables carry the bus: devices_ says which device owns a port, map_ says what an access
 * calls, and they differ just where accesses are noted. Attach patches both in place, while other
 * changes recompute them in Rebuild from the lists. A noted access passes through Noting to the
 * owner, then to Note.
 */
#include "ports.h"

#include <algorithm>

namespace sim {

PortBus::PortBus() : map_(0x10000, &none_), devices_(0x10000, &none_) {}

// The new range is the last one: it takes only the ports that no device claims yet, as
// Rebuild would give them, without refilling the whole table.
void PortBus::Attach(uint16_t first, uint16_t last, PortDevice* dev) {
  ranges_.push_back({first, last, dev});
  // The counter is 32 bits wide, since a 16-bit one would wrap from FFFFh to 0 and never end a
  // range that reaches the last port.
  for (uint32_t p = first; p <= last; ++p) {
    if (devices_[p] != &none_) continue;
    devices_[p] = dev;
    if (map_[p] != &noting_) map_[p] = dev;
  }
}

// With A attached first on ports 0-7 and B on 4-11, detaching A hands ports 4-7 to B.
void PortBus::Detach(PortDevice* dev) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.dev == dev; }),
                ranges_.end());
  Rebuild();
}

void PortBus::AddObserver(Observer o, uint16_t first, uint16_t last) {
  observers_.push_back({first, last, std::move(o)});
  Rebuild();
}

void PortBus::Rebuild() {
  std::fill(devices_.begin(), devices_.end(), &none_);
  for (const Range& r : ranges_)
    for (uint32_t p = r.first; p <= r.last; ++p)
      if (devices_[p] == &none_) devices_[p] = r.dev;
  map_ = devices_;
  for (const Watch& w : observers_)
    for (uint32_t p = w.first; p <= w.last; ++p) map_[p] = &noting_;
  if (tracing_) std::fill(map_.begin(), map_.end(), &noting_);
}

void PortBus::Note(uint16_t port, uint16_t v, bool write, bool word) {
  PortAccess a = stamp ? stamp(port, v, write, word) : PortAccess{0, port, v, write, word, false, 0};
  if (tracing_) trace_.push_back(a);
  for (auto& o : observers_)
    if (port >= o.first && port <= o.last) o.fn(a);
}

uint8_t PortBus::Noting::ReadB(uint16_t port) {
  // Goes through devices_, because map_ holds this noting device here and would call it again
  // without end.
  uint8_t v = bus.devices_[port]->ReadB(port);
  bus.Note(port, v, false, false);
  return v;
}

void PortBus::Noting::WriteB(uint16_t port, uint8_t v) {
  bus.devices_[port]->WriteB(port, v);
  bus.Note(port, v, true, false);
}

uint16_t PortBus::Noting::ReadW(uint16_t port) {
  uint16_t v = bus.devices_[port]->ReadW(port);
  // A device that splits a word calls its own byte methods, not the bus, so a word access leaves
  // one note.
  bus.Note(port, v, false, true);
  return v;
}

void PortBus::Noting::WriteW(uint16_t port, uint16_t v) {
  bus.devices_[port]->WriteW(port, v);
  bus.Note(port, v, true, true);
}

}  // namespace sim

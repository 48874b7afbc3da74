/*
 * Routes a port access to the first attached range that holds the port, then records it. The four
 * access methods let the device act before Note runs, so a read is recorded with the value the
 * device returned. Device pointers are borrowed, so a device must be detached before it is
 * destroyed.
 */
#include "ports.h"

#include <algorithm>

namespace sim {

void PortBus::Attach(uint16_t first, uint16_t last, PortDevice* dev) { ranges_.push_back({first, last, dev}); }

void PortBus::Detach(PortDevice* dev) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.dev == dev; }),
                ranges_.end());
}

PortDevice* PortBus::Find(uint16_t port) {
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.dev;
  return nullptr;
}

void PortBus::Note(uint16_t port, uint16_t v, bool write, bool word) {
  if (!tracing_ && observers_.empty()) return;
  PortAccess a = stamp ? stamp(port, v, write, word) : PortAccess{0, port, v, write, word, false, 0};
  if (tracing_) trace_.push_back(a);
  for (auto& o : observers_) o(a);
}

uint8_t PortBus::ReadB(uint16_t port) {
  PortDevice* d = Find(port);
  uint8_t v = 0xFF;
  if (d) v = d->ReadB(port);
  Note(port, v, false, false);
  return v;
}

void PortBus::WriteB(uint16_t port, uint8_t v) {
  PortDevice* d = Find(port);
  if (d) d->WriteB(port, v);
  Note(port, v, true, false);
}

// The lookup uses the first port alone, so a word read at a range's last port goes whole to that
// device.
uint16_t PortBus::ReadW(uint16_t port) {
  PortDevice* d = Find(port);
  uint16_t v = 0xFFFF;
  if (d) v = d->ReadW(port);
  Note(port, v, false, true);
  return v;
}

void PortBus::WriteW(uint16_t port, uint16_t v) {
  PortDevice* d = Find(port);
  if (d) d->WriteW(port, v);
  Note(port, v, true, true);
}

}  // namespace sim

#include "ports.h"

#include <algorithm>

namespace sim {

PortBus::PortBus() : map_(0x10000, 0) {}

void PortBus::Attach(uint16_t first, uint16_t last, PortDevice* dev) {
  ranges_.push_back({first, last, dev});
  Rebuild();
}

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
  std::fill(map_.begin(), map_.end(), 0);
  for (const Range& r : ranges_)
    for (uint32_t p = r.first; p <= r.last; ++p)
      if (map_[p] == 0) map_[p] = reinterpret_cast<uintptr_t>(r.dev);
  for (const Watch& w : observers_)
    for (uint32_t p = w.first; p <= w.last; ++p) map_[p] |= kNotedBit;
  if (tracing_)
    for (uintptr_t& e : map_) e |= kNotedBit;
}

void PortBus::Note(uint16_t port, uint16_t v, bool write, bool word) {
  PortAccess a = stamp ? stamp(port, v, write, word) : PortAccess{0, port, v, write, word, false, 0};
  if (tracing_) trace_.push_back(a);
  for (auto& o : observers_)
    if (port >= o.first && port <= o.last) o.fn(a);
}

uint8_t PortBus::NotedReadB(uint16_t port) {
  PortDevice* d = DeviceAt(port);
  uint8_t v = d ? d->ReadB(port) : 0xFF;
  Note(port, v, false, false);
  return v;
}

void PortBus::NotedWriteB(uint16_t port, uint8_t v) {
  if (PortDevice* d = DeviceAt(port)) d->WriteB(port, v);
  Note(port, v, true, false);
}

uint16_t PortBus::NotedReadW(uint16_t port) {
  PortDevice* d = DeviceAt(port);
  uint16_t v = d ? d->ReadW(port) : 0xFFFF;
  Note(port, v, false, true);
  return v;
}

void PortBus::NotedWriteW(uint16_t port, uint16_t v) {
  if (PortDevice* d = DeviceAt(port)) d->WriteW(port, v);
  Note(port, v, true, true);
}

}  // namespace sim

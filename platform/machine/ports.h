// The I/O port bus: devices attach by address range; every access can be traced.
// A table of all 65536 ports gives each port's device (the one attached first wins where
// ranges overlap) and, in the pointer's low bit, whether the access takes the noted way (an
// observer watches the port, or the bus traces), so an access costs one look-up.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "time.h"

namespace sim {

// A device on the port bus. Word accesses default to two byte accesses (low byte first).
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t ReadB(uint16_t port) = 0;
  virtual void WriteB(uint16_t port, uint8_t v) = 0;
  virtual uint16_t ReadW(uint16_t port) { return uint16_t(ReadB(port) | (ReadB(uint16_t(port + 1)) << 8)); }
  virtual void WriteW(uint16_t port, uint16_t v) {
    WriteB(port, uint8_t(v));
    WriteB(uint16_t(port + 1), uint8_t(v >> 8));
  }
};

struct PortAccess {
  Time time;
  uint16_t port;
  uint16_t value;
  bool write;
  bool word;
  bool interrupts_enabled;  // IF at the moment of the access
  int depth;                // interrupt nesting depth (0 = program context)
};

class PortBus {
 public:
  void Attach(uint16_t first, uint16_t last, PortDevice* dev);
  void Detach(PortDevice* dev);

  PortBus();

  // A port that no device claims reads as all ones; a write to it goes nowhere.
  uint8_t ReadB(uint16_t port) { return Read<uint8_t, &PortDevice::ReadB, &PortBus::NotedReadB>(port); }
  void WriteB(uint16_t port, uint8_t v) { Write<uint8_t, &PortDevice::WriteB, &PortBus::NotedWriteB>(port, v); }
  uint16_t ReadW(uint16_t port) { return Read<uint16_t, &PortDevice::ReadW, &PortBus::NotedReadW>(port); }
  void WriteW(uint16_t port, uint16_t v) { Write<uint16_t, &PortDevice::WriteW, &PortBus::NotedWriteW>(port, v); }

  void SetTracing(bool on) {
    tracing_ = on;
    Rebuild();
  }
  const std::vector<PortAccess>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // Called after every access of a port in [first, last] (for checkers, and for a host
  // side that follows a port's settings at once).
  using Observer = std::function<void(const PortAccess&)>;
  void AddObserver(Observer o, uint16_t first = 0x0000, uint16_t last = 0xFFFF);
  // Filled in by the machine so the trace carries time and CPU state.
  std::function<PortAccess(uint16_t, uint16_t, bool, bool)> stamp;

 private:
  struct Range { uint16_t first, last; PortDevice* dev; };
  struct Watch { uint16_t first, last; Observer fn; };
  static constexpr uintptr_t kNotedBit = 1;
  void Rebuild();
  PortDevice* DeviceAt(uint16_t port) const { return reinterpret_cast<PortDevice*>(map_[port] & ~kNotedBit); }
  template <typename V, V (PortDevice::*kRead)(uint16_t), V (PortBus::*kNoted)(uint16_t)>
  V Read(uint16_t port) {
    const uintptr_t e = map_[port];
    if (__builtin_expect(e & kNotedBit, 0)) return (this->*kNoted)(port);
    PortDevice* d = reinterpret_cast<PortDevice*>(e);
    return d ? (d->*kRead)(port) : V(~V(0));
  }
  template <typename V, void (PortDevice::*kWrite)(uint16_t, V), void (PortBus::*kNoted)(uint16_t, V)>
  void Write(uint16_t port, V v) {
    const uintptr_t e = map_[port];
    if (__builtin_expect(e & kNotedBit, 0)) return (this->*kNoted)(port, v);
    if (PortDevice* d = reinterpret_cast<PortDevice*>(e)) (d->*kWrite)(port, v);
  }
  // The accesses of a watched port, or any while tracing: the access, then its note.
  uint8_t NotedReadB(uint16_t port);
  void NotedWriteB(uint16_t port, uint8_t v);
  uint16_t NotedReadW(uint16_t port);
  void NotedWriteW(uint16_t port, uint16_t v);
  void Note(uint16_t port, uint16_t v, bool write, bool word);

  std::vector<uintptr_t> map_;       // per port: its device (null = none) | kNotedBit
  std::vector<Range> ranges_;
  std::vector<PortAccess> trace_;
  std::vector<Watch> observers_;
  bool tracing_ = false;
};

}  // namespace sim

// The I/O port bus: devices attach by address range; every access can be traced.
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

  // A port that no device claims reads as all ones; a write to it goes nowhere.
  uint8_t ReadB(uint16_t port);
  void WriteB(uint16_t port, uint8_t v);
  uint16_t ReadW(uint16_t port);
  void WriteW(uint16_t port, uint16_t v);

  void SetTracing(bool on) { tracing_ = on; }
  const std::vector<PortAccess>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }

  // Called after every access (for checkers); set by the machine.
  using Observer = std::function<void(const PortAccess&)>;
  void AddObserver(Observer o) { observers_.push_back(std::move(o)); }
  // Filled in by the machine so the trace carries time and CPU state.
  std::function<PortAccess(uint16_t, uint16_t, bool, bool)> stamp;

 private:
  struct Range { uint16_t first, last; PortDevice* dev; };
  PortDevice* Find(uint16_t port);
  void Note(uint16_t port, uint16_t v, bool write, bool word);

  std::vector<Range> ranges_;
  std::vector<PortAccess> trace_;
  std::vector<Observer> observers_;
  bool tracing_ = false;
};

}  // namespace sim

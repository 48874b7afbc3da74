// The I/O port bus: devices attach by address range; every access can be traced.
// A table of all 65536 ports gives each port's device (the one attached first wins where
// ranges overlap), so an access costs one look-up and one virtual call. A port that no
// device claims maps to a device that reads all ones; a port whose accesses are noted (an
// observer watches it, or the bus traces) maps to the bus's own noting device, which
// passes the access to the port's device and then notes it.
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
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  // A port that no device claims reads as all ones; a write to it goes nowhere.
  uint8_t ReadB(uint16_t port) { return map_[port]->ReadB(port); }
  void WriteB(uint16_t port, uint8_t v) { map_[port]->WriteB(port, v); }
  uint16_t ReadW(uint16_t port) { return map_[port]->ReadW(port); }
  void WriteW(uint16_t port, uint16_t v) { map_[port]->WriteW(port, v); }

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
  // Unclaimed ports.
  struct NoDevice : PortDevice {
    uint8_t ReadB(uint16_t) override { return 0xFF; }
    void WriteB(uint16_t, uint8_t) override {}
    uint16_t ReadW(uint16_t) override { return 0xFFFF; }
    void WriteW(uint16_t, uint16_t) override {}
  };
  // The accesses of a watched port, or any while tracing: the access, then its note.
  struct Noting : PortDevice {
    explicit Noting(PortBus& b) : bus(b) {}
    uint8_t ReadB(uint16_t port) override;
    void WriteB(uint16_t port, uint8_t v) override;
    uint16_t ReadW(uint16_t port) override;
    void WriteW(uint16_t port, uint16_t v) override;
    PortBus& bus;
  };
  void Rebuild();
  void Note(uint16_t port, uint16_t v, bool write, bool word);

  NoDevice none_;
  Noting noting_{*this};
  std::vector<PortDevice*> map_;      // per port: what an access calls (never null)
  std::vector<PortDevice*> devices_;  // per port: its device (&none_ when unclaimed)
  std::vector<Range> ranges_;
  std::vector<PortAccess> trace_;
  std::vector<Watch> observers_;
  bool tracing_ = false;
};

}  // namespace sim

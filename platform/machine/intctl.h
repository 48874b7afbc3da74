// Interrupt controller interface of the CPU, and a generic priority controller that
// boards map their chip's registers onto.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class IntController {
 public:
  virtual ~IntController() = default;
  // The interrupt type the CPU would take now (interrupts enabled assumed), or -1.
  virtual int Pending() = 0;
  // The CPU takes that request: its in-service bit is set and an edge request cleared.
  virtual void Acknowledge(int type) = 0;

  // A controller that calls Changed() after every change that may make a request
  // deliverable (a request, a mask, a priority, an end of interrupt) says so here (asked
  // once, when it is attached); the machine then asks Pending() only after such a
  // change. Any other controller is asked at every preemption point.
  virtual bool SignalsChanges() const { return false; }
  // Set by the machine the controller is attached to.
  void SetChangeListener(void (*fn)(void*), void* ctx) {
    listener_ = fn;
    listener_ctx_ = ctx;
  }

 protected:
  void Changed() {
    if (listener_) listener_(listener_ctx_);
  }

 private:
  void (*listener_)(void*) = nullptr;
  void* listener_ctx_ = nullptr;
};

// Sources with a type, a priority (0 highest, 7 lowest), a mask and edge or level
// triggering, in fully nested mode: a request is taken only when its priority is
// higher than that of every source in service. An edge request is latched on the
// inactive-to-active transition of the input, also while masked, and cleared only
// when the CPU takes it; a level request lasts as long as the input is active.
//
// The state of the sources is kept in bit masks, bit i for source i (so the lowest set
// bit among sources of one priority is the first added), with one mask per priority of
// the sources that have it, and each source's type and priority in a small array:
// Pending looks only at the sources that request and those in service, Acknowledge and
// the ends of interrupt change a bit or two. At most 64 sources.
class BasicIntController : public IntController {
 public:
  BasicIntController();
  int AddSource(const std::string& name, uint8_t type, uint8_t priority, bool level = false, bool masked = true);

  void SetInput(int src, bool active);
  void Latch(int src) {  // an edge without an input level
    latched_ |= Bit(src);
    Changed();
  }
  void SetMasked(int src, bool masked) {
    Assign(masked_, src, masked);
    Changed();
  }
  void SetPriority(int src, uint8_t p) {
    Mask b = Bit(src);
    of_priority_[priority_[src]] &= ~b;
    priority_[src] = uint8_t(p & 7);
    of_priority_[priority_[src]] |= b;
    Changed();
  }
  void SetLevelMode(int src, bool level) {
    Assign(level_, src, level);
    Changed();
  }
  // Specific end of interrupt: clears the in-service bit of that type only.
  void Eoi(uint8_t type) {
    in_service_ &= ~of_type_[type];
    Changed();
  }
  // Non-specific end of interrupt: clears the highest-priority in-service bit.
  void EoiNonSpecific();
  void Reset();

  bool InService(int src) const { return (in_service_ & Bit(src)) != 0; }
  bool Requested(int src) const { return (Requests() & Bit(src)) != 0; }
  bool Masked(int src) const { return (masked_ & Bit(src)) != 0; }
  uint8_t Priority(int src) const { return priority_[src]; }
  bool LevelMode(int src) const { return (level_ & Bit(src)) != 0; }
  int SourceOfType(uint8_t type) const { return first_of_type_[type]; }

  int Pending() override;
  void Acknowledge(int type) override;
  bool SignalsChanges() const override { return true; }

 private:
  using Mask = uint64_t;
  struct Source {
    std::string name;
    uint8_t reset_priority;
    bool reset_level, reset_masked;
  };
  static Mask Bit(int src) { return Mask(1) << src; }
  void Assign(Mask& m, int src, bool on) { m = on ? (m | Bit(src)) : (m & ~Bit(src)); }
  Mask Requests() const { return (level_ & input_) | (~level_ & latched_); }

  std::vector<Source> sources_;
  Mask input_ = 0, latched_ = 0, level_ = 0, masked_ = 0, in_service_ = 0;
  Mask of_priority_[8] = {};     // the sources of each priority
  uint8_t type_[64] = {}, priority_[64] = {};  // per source
  Mask of_type_[256] = {};       // the bits of the sources of each type
  int16_t first_of_type_[256];   // the first source added of each type, or -1
};

}  // namespace sim

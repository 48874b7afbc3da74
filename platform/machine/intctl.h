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
  // deliverable (a request, a mask, a priority, an end of interrupt) says so here; the
  // machine then asks Pending() only after such a change. Any other controller is asked
  // at every preemption point.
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
class BasicIntController : public IntController {
 public:
  int AddSource(const std::string& name, uint8_t type, uint8_t priority, bool level = false, bool masked = true);

  void SetInput(int src, bool active);
  void Latch(int src) {  // an edge without an input level
    sources_[src].latched = true;
    Changed();
  }
  void SetMasked(int src, bool masked) {
    sources_[src].masked = masked;
    Changed();
  }
  void SetPriority(int src, uint8_t p) {
    sources_[src].priority = uint8_t(p & 7);
    Changed();
  }
  void SetLevelMode(int src, bool level) {
    sources_[src].level = level;
    Changed();
  }
  // Specific end of interrupt: clears the in-service bit of that type only.
  void Eoi(uint8_t type);
  // Non-specific end of interrupt: clears the highest-priority in-service bit.
  void EoiNonSpecific();
  void Reset();

  bool InService(int src) const { return sources_[src].in_service; }
  bool Requested(int src) const;
  bool Masked(int src) const { return sources_[src].masked; }
  uint8_t Priority(int src) const { return sources_[src].priority; }
  bool LevelMode(int src) const { return sources_[src].level; }
  int SourceOfType(uint8_t type) const;

  int Pending() override;
  void Acknowledge(int type) override;
  bool SignalsChanges() const override { return true; }

 private:
  struct Source {
    std::string name;
    uint8_t type, priority, reset_priority;
    bool level, reset_level, masked, reset_masked;
    bool input = false, latched = false, in_service = false;
  };
  std::vector<Source> sources_;
};

}  // namespace sim

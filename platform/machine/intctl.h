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
  void Latch(int src) { sources_[src].latched = true; }  // an edge without an input level
  void SetMasked(int src, bool masked) { sources_[src].masked = masked; }
  void SetPriority(int src, uint8_t p) { sources_[src].priority = uint8_t(p & 7); }
  void SetLevelMode(int src, bool level) { sources_[src].level = level; }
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

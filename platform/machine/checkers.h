// Checkers a test can attach to a machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

namespace sim {

// Proves that every read-modify-write of one port happens as one protected step: after
// a read of the port, no preemption point with interrupts enabled may come before the
// next write of that port by the same context.
class RmwChecker {
 public:
  RmwChecker(Machine& m, uint16_t port, bool word = true);
  const std::vector<std::string>& Violations() const { return violations_; }
  uint64_t Pairs() const { return pairs_; }

 private:
  Machine& m_;
  uint16_t port_;
  bool word_;
  bool open_ = false;
  int open_depth_ = 0;
  Time open_time_ = 0;
  uint64_t pairs_ = 0;
  std::vector<std::string> violations_;
};

}  // namespace sim

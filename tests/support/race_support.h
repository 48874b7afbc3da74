// Helpers of the tests that run the firmware's calls as program context on a machine and
// force interrupts at its preemption points.
#pragma once
#include <cstdint>
#include <functional>

#include "machine/machine.h"
#include "target.h"

namespace racesupport {

// Preemption points of one call of fn, counted by running it once.
inline uint64_t PointsOf(sim::Machine& m, const std::function<void()>& fn) {
  uint64_t p0 = m.Points();
  fn();
  return m.Points() - p0;
}

// Time passes at this point as if the CPU were held here: every device event due within
// `d` happens now, before the point delivers interrupts.
inline void HoldCpu(sim::Machine& m, sim::Time d) { m.Point(uint32_t(d * m.ClockHz() / sim::kSec)); }

// Time passes with interrupts served, as for code busy elsewhere (also inside a routine).
inline void Spin(sim::Machine& m, sim::Time d) {
  const sim::Time end = m.Now() + d;
  while (m.Now() < end) {
    CpuFlags f = SaveFlags();
    RestoreFlags(f);
  }
}

}  // namespace racesupport

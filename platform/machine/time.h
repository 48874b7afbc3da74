// Virtual time of a simulated machine, in picoseconds.
#pragma once
#include <cstdint>

namespace sim {

using Time = int64_t;

constexpr Time kPs = 1;
constexpr Time kNs = 1000;
constexpr Time kUs = 1000 * kNs;
constexpr Time kMs = 1000 * kUs;
constexpr Time kSec = 1000 * kMs;
constexpr Time kNever = INT64_MAX;

}  // namespace sim

namespace sim {

// The clock of a machine's preemption points: the time of the next thing to do and how
// far the time now is past it (below zero while nothing is due). A point adds its cost
// and goes on while that stays below zero, one addition and a test of the sign; the time
// now is the due time plus the overdue part. Virtual time never runs below 0, so a due
// time of 0 is reached by every point.
struct DueClock {
  static constexpr Time kDueNow = 0;
  Time overdue = 0;  // now - due
  Time due = kDueNow;

  Time Now() const { return due + overdue; }
  void SetNow(Time t) { overdue = t - due; }
  void SetDue(Time t) {
    const Time now = Now();
    due = t;
    overdue = now - t;
  }
  // Makes the next point (and every one after it until the next SetDue) do its full work.
  void DueNow() { SetDue(kDueNow); }
  void Lower(Time t) {
    if (t < due) SetDue(t);
  }
};

}  // namespace sim

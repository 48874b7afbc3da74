/*
 * Pairs each read of the watched port with the next write at the same interrupt depth, and records
 * a violation when a preemption point with interrupts enabled falls between them.
 */
#include "checkers.h"

#include <cstdio>

namespace sim {

RmwChecker::RmwChecker(Machine& m, uint16_t port, bool word) : m_(m), port_(port), word_(word) {
  m_.Ports().AddObserver([this](const PortAccess& a) {
    if (a.port != port_ || a.word != word_) return;
    if (!a.write) {
      open_ = true;
      open_depth_ = a.depth;
      open_time_ = a.time;
    } else if (open_ && a.depth == open_depth_) {
      open_ = false;
      ++pairs_;
    }
  });
  m_.AddPointObserver([this] {
    if (open_ && m_.InterruptsEnabled() && m_.Depth() == open_depth_) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "port %04Xh read at %lld ps, interrupts enabled before its write", port_,
                    (long long)open_time_);
      violations_.push_back(buf);
      // One report per read: the write that follows is then not counted in pairs_.
      open_ = false;
    }
  });
}

}  // namespace sim

#include "handover.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace rack {

namespace {

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

int64_t WallNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Advance(std::atomic<uint32_t>& counter, uint32_t value, std::atomic<uint32_t>& sleeps) {
  counter.store(value, std::memory_order_seq_cst);
  if (sleeps.load(std::memory_order_seq_cst)) Futex(counter, FUTEX_WAKE, INT_MAX, nullptr);
}

// How long this thread spins adapts, as an adaptive lock's does: waits that end while it
// spins let it spin longer next time, waits that outlast the spin shorten it, so on a host
// with more runnable processes than processors a waiter soon stops holding a processor
// that the one it waits for may need.
bool WaitUntil(std::atomic<uint32_t>& counter, std::atomic<uint32_t>& sleeps, const std::function<bool()>& ready,
               int block_ms, const std::function<bool()>& alive) {
  thread_local int spin = kSpinChecks;
  for (int i = 0; i < spin; ++i) {
    if (ready()) {
      spin = std::min(spin * 2, kSpinChecks);
      return true;
    }
    CpuRelax();
  }
  spin = std::max(spin / 2, kMinSpinChecks);
  // The other side may be waiting for a processor: give way a while.
  for (int i = 0; i < kYields; ++i) {
    if (ready()) return true;
    sched_yield();
  }
  for (;;) {
    const uint32_t seen = counter.load(std::memory_order_seq_cst);
    sleeps.store(1, std::memory_order_seq_cst);
    if (ready()) {
      sleeps.store(0);
      return true;
    }
    timespec t{block_ms / 1000, long(block_ms % 1000) * 1000000L};
    Futex(counter, FUTEX_WAIT, seen, &t);
    sleeps.store(0);
    if (ready()) return true;
    if (alive && !alive()) return false;
  }
}

}  // namespace rack

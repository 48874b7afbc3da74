// The window hand-over between the rack and a member: a 32-bit counter in shared memory
// that one side advances and the other waits on, spinning briefly, then blocking on a
// futex. The waiter announces that it sleeps, so the advancing side makes a system call
// only for a waiter that needs it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace rack {

// Spins for about this many checks before blocking.
constexpr int kSpinChecks = 8000;
constexpr int kMinSpinChecks = 64;
// Then gives the processor away this many times before it blocks.
constexpr int kYields = 50;

// CLOCK_MONOTONIC in nanoseconds, for the hand-over diagnostics.
int64_t WallNs();

// Sets `counter` to `value` and wakes a waiter that sleeps on it.
void Advance(std::atomic<uint32_t>& counter, uint32_t value, std::atomic<uint32_t>& sleeps);

// Waits until `ready()` holds, where ready() reads `counter`. Blocks in slices of
// `block_ms`; after each slice `alive()` decides whether to go on waiting (false: returns
// false). Returns true when ready.
bool WaitUntil(std::atomic<uint32_t>& counter, std::atomic<uint32_t>& sleeps, const std::function<bool()>& ready,
               int block_ms, const std::function<bool()>& alive);

}  // namespace rack

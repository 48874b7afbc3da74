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

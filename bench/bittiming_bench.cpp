// Wall-clock cost of the bit-timing calculator's slowest calls on this host: a large
// tolerance (the candidate range reaches 8000000 clock periods per bit) and rates that
// find nothing (every candidate searched with all 27 sample-point targets), with a
// typical call for scale. Prints a Markdown table.
#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "bittiming.h"

namespace {

struct Case {
  const char* what;
  uint32_t rate;
  float tolerance;
};

const Case kCases[] = {
    {"typical: 125000 bit/s at 1 %", 125000, 0.01f},
    {"large tolerance: 1000000 bit/s at 2.0", 1000000, 2.0f},
    {"large tolerance: 5000 bit/s at 2.0", 5000, 2.0f},
    {"large tolerance: 125000 bit/s at infinity", 125000, std::numeric_limits<float>::infinity()},
    {"finds nothing: 5038 bit/s at 1.45 % (widest empty range)", 5038, 0.0145f},
    {"finds nothing: 7777 bit/s at 0.001 %", 7777, 0.00001f},
    {"finds nothing: 3000000 bit/s at 1 % (above any timing)", 3000000, 0.01f},
};

// Runs one case until at least `budget` seconds have passed (and at least 3 times);
// returns the fastest and the mean time per call in microseconds.
void Measure(const Case& c, double budget, double* fastest, double* mean, int* calls,
             int16_t* result) {
  using Clock = std::chrono::steady_clock;
  double total = 0, best = 1e300;
  int n = 0;
  while (n < 3 || total < budget) {
    uint32_t achieved = 0;
    uint8_t btr0 = 0, btr1 = 0;
    Clock::time_point t0 = Clock::now();
    *result = CalcCanBitTiming(c.rate, &achieved, &btr0, &btr1, c.tolerance);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    total += us / 1e6;
    best = std::min(best, us);
    ++n;
  }
  *fastest = best;
  *mean = total * 1e6 / n;
  *calls = n;
}

// A duration in microseconds as text, in us below a millisecond and in ms above.
const char* Show(double us, char* buf, size_t size) {
  if (us < 1000)
    std::snprintf(buf, size, "%.1f us", us);
  else
    std::snprintf(buf, size, "%.1f ms", us / 1000);
  return buf;
}

}  // namespace

int main() {
  std::printf("| case | result | calls | fastest | mean |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Case& c : kCases) {
    double fastest = 0, mean = 0;
    int calls = 0;
    int16_t result = 0;
    Measure(c, 1.0, &fastest, &mean, &calls, &result);
    char a[32], b[32];
    std::printf("| %s | %d | %d | %s | %s |\n", c.what, result, calls,
                Show(fastest, a, sizeof a), Show(mean, b, sizeof b));
  }
  return 0;
}

// The priority interrupt controller against a plain model of its rules (a loop over the
// sources, as a reader would state them), over long random sequences of operations that
// include priority changes, shared types, masks, both trigger modes and both kinds of
// end of interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "machine/intctl.h"

namespace {

using sim::BasicIntController;

struct ModelSource {
  uint8_t type, priority, reset_priority;
  bool level, reset_level, masked, reset_masked;
  bool input = false, latched = false, in_service = false;
  bool Requested() const { return level ? input : latched; }
};

struct Model {
  std::vector<ModelSource> s;
  int Pending() const {
    int best = -1;
    int in_service = 8;
    for (const ModelSource& x : s)
      if (x.in_service && x.priority < in_service) in_service = x.priority;
    for (size_t i = 0; i < s.size(); ++i) {
      const ModelSource& x = s[i];
      if (x.in_service || x.masked || !x.Requested()) continue;
      if (best < 0 || x.priority < s[best].priority) best = int(i);
    }
    if (best < 0 || in_service <= s[best].priority) return -1;
    return s[best].type;
  }
  int SourceOfType(uint8_t type) const {
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i].type == type) return int(i);
    return -1;
  }
};

// Types shared by two sources and equal priorities are both in the mix.
constexpr uint8_t kTypes[] = {0x08, 0x0C, 0x0D, 0x0C, 0x11, 0x14, 0x20, 0x21, 0x22, 0x23};

TEST(BasicIntController, AgreesWithThePlainRulesOverRandomOperations) {
  for (uint32_t seed : {1u, 2u, 3u, 17u, 99u}) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    BasicIntController ic;
    Model m;
    const int n = 4 + pick(int(sizeof kTypes) - 3);  // 4 to all of them
    for (int i = 0; i < n; ++i) {
      const uint8_t p = uint8_t(pick(8)), type = kTypes[i];
      const bool level = pick(2) != 0, masked = pick(2) != 0;
      ASSERT_EQ(ic.AddSource("s" + std::to_string(i), type, p, level, masked), i);
      m.s.push_back(ModelSource{type, p, p, level, level, masked, masked});
    }
    for (int step = 0; step < 4000; ++step) {
      const int src = pick(n);
      switch (pick(10)) {
        case 0: case 1: {
          const bool on = pick(2) != 0;
          ic.SetInput(src, on);
          if (on && !m.s[src].input) m.s[src].latched = true;
          m.s[src].input = on;
          break;
        }
        case 2: ic.Latch(src); m.s[src].latched = true; break;
        case 3: { const bool on = pick(3) == 0; ic.SetMasked(src, on); m.s[src].masked = on; break; }
        case 4: { const uint8_t p = uint8_t(pick(8)); ic.SetPriority(src, p); m.s[src].priority = p; break; }
        case 5: { const bool on = pick(2) != 0; ic.SetLevelMode(src, on); m.s[src].level = on; break; }
        case 6: {
          const uint8_t type = kTypes[pick(n)];
          ic.Eoi(type);
          for (ModelSource& x : m.s)
            if (x.type == type) x.in_service = false;
          break;
        }
        case 7: {
          ic.EoiNonSpecific();
          ModelSource* best = nullptr;
          for (ModelSource& x : m.s)
            if (x.in_service && (!best || x.priority < best->priority)) best = &x;
          if (best) best->in_service = false;
          break;
        }
        case 8:
          if (pick(40) == 0) {
            ic.Reset();
            for (ModelSource& x : m.s) {
              x.priority = x.reset_priority;
              x.level = x.reset_level;
              x.masked = x.reset_masked;
              x.latched = x.in_service = false;
            }
          }
          break;
        default: {  // the CPU takes what is pending
          const int type = m.Pending();
          if (type >= 0) {
            ic.Acknowledge(type);
            ModelSource& x = m.s[m.SourceOfType(uint8_t(type))];
            x.in_service = true;
            x.latched = false;
          }
          break;
        }
      }
      ASSERT_EQ(ic.Pending(), m.Pending()) << "seed " << seed << " step " << step;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(ic.InService(i), m.s[i].in_service) << "seed " << seed << " step " << step << " source " << i;
        ASSERT_EQ(ic.Requested(i), m.s[i].Requested()) << "seed " << seed << " step " << step << " source " << i;
        ASSERT_EQ(ic.Masked(i), m.s[i].masked);
        ASSERT_EQ(ic.Priority(i), m.s[i].priority);
        ASSERT_EQ(ic.LevelMode(i), m.s[i].level);
      }
    }
    for (uint8_t type : kTypes) EXPECT_EQ(ic.SourceOfType(type), m.SourceOfType(type));
    EXPECT_EQ(ic.SourceOfType(0xFF), -1);
  }
}

// Equal priorities: the source added first wins, also after a priority change moved
// another source into that priority and out again.
TEST(BasicIntController, EqualPrioritiesGoInOrderOfAdditionAcrossReordering) {
  BasicIntController ic;
  const int a = ic.AddSource("a", 0x20, 3, true, false);
  const int b = ic.AddSource("b", 0x21, 3, true, false);
  const int c = ic.AddSource("c", 0x22, 5, true, false);
  ic.SetInput(a, true);
  ic.SetInput(b, true);
  ic.SetInput(c, true);
  EXPECT_EQ(ic.Pending(), 0x20);
  ic.SetPriority(a, 6);
  EXPECT_EQ(ic.Pending(), 0x21);
  ic.SetPriority(c, 3);
  ic.SetPriority(a, 3);
  EXPECT_EQ(ic.Pending(), 0x20);  // a before b before c again
  ic.Acknowledge(0x20);
  EXPECT_TRUE(ic.InService(a));
  EXPECT_EQ(ic.Pending(), -1);    // held back by a in service at the same priority
  ic.SetPriority(b, 2);
  EXPECT_EQ(ic.Pending(), 0x21);  // in-service bit kept across the reordering
  EXPECT_TRUE(ic.InService(a));
}

}  // namespace

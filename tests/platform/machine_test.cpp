// The simulated machine: determinism, interrupt delivery, nesting, vectors, restart,
// and the test tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/checkers.h"
#include "machine/machine.h"
#include "target.h"

namespace {

using sim::BasicIntController;
using sim::kMs;
using sim::kUs;
using sim::Machine;

// "System code" for the tests: handlers record what they see in a log.
std::vector<std::string> g_log;
BasicIntController* g_ic = nullptr;
int g_low = -1, g_high = -1;

void LowIsr(void) {
  g_log.push_back("low-in");
  EnableInts();  // lets a higher-priority request nest
  for (int i = 0; i < 20; ++i) InPortB(0x80);
  DisableInts();
  g_log.push_back("low-out");
  g_ic->Eoi(0x20);
}

void HighIsr(void) {
  g_log.push_back("high");
  g_ic->Eoi(0x21);
}

struct MachineTest : ::testing::Test {
  Machine m;
  BasicIntController ic;
  MachineTest() {
    g_log.clear();
    g_ic = &ic;
    g_low = ic.AddSource("low", 0x20, 5, false, false);
    g_high = ic.AddSource("high", 0x21, 1, false, false);
    m.AttachIntController(&ic);
    m.Mem().SetVector(0x20, CodeAddr(LowIsr));
    m.Mem().SetVector(0x21, CodeAddr(HighIsr));
  }
};

TEST_F(MachineTest, RequestWhileInterruptsDisabledIsTakenAtTheRestoreNotBeforeAndNotLost) {
  CpuFlags f = SaveFlags();
  DisableInts();
  ic.Latch(g_high);
  for (int i = 0; i < 10; ++i) InPortB(0x80);
  EXPECT_TRUE(g_log.empty());
  RestoreFlags(f);  // the request is delivered at exactly this point
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "high");
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 1u) << "taken once";
}

TEST_F(MachineTest, HigherPriorityNestsIntoLowerButNotTheOtherWay) {
  // A high request raised while the low handler runs with interrupts enabled nests.
  m.AtPoint(5, [&] { ic.Latch(g_high); });
  ic.Latch(g_low);
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_EQ(g_log[0], "low-in");
  EXPECT_EQ(g_log[1], "high");
  EXPECT_EQ(g_log[2], "low-out");

  // Both requested at once: the higher is taken first; the low one nests in nothing.
  g_log.clear();
  DisableInts();
  ic.Latch(g_low);
  ic.Latch(g_high);
  EnableInts();
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_EQ(g_log[0], "high");
  EXPECT_EQ(g_log[1], "low-in");
}

TEST_F(MachineTest, EndOfInterruptReleasesOnlyTheSourceInService) {
  ic.SetInput(g_low, true);  // edge latched
  m.Mem().SetVector(0x20, CodeAddr(+[] { g_log.push_back("no-eoi"); }));
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_TRUE(ic.InService(g_low));
  // In service without EOI: a new low edge waits, a high request still gets through.
  ic.SetInput(g_low, false);
  ic.SetInput(g_low, true);
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 1u);
  ic.Eoi(0x21);  // wrong type: changes nothing
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 1u);
  ic.Latch(g_high);
  InPortB(0x80);
  EXPECT_EQ(g_log.back(), "high");
  ic.Eoi(0x20);
  InPortB(0x80);
  EXPECT_EQ(g_log.back(), "no-eoi");
  EXPECT_EQ(g_log.size(), 3u);
}

TEST_F(MachineTest, EdgeLatchedWhileMaskedIsDeliveredAtUnmask) {
  ic.SetMasked(g_high, true);
  ic.SetInput(g_high, true);
  InPortB(0x80);
  EXPECT_TRUE(g_log.empty());
  ic.SetMasked(g_high, false);
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 1u);
  // An input that stays active latches nothing more.
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(MachineTest, HalfWrittenVectorIsReportedNeverDispatchedToAnotherRoutine) {
  FarCode a = CodeAddr(LowIsr), b = CodeAddr(HighIsr);
  ASSERT_NE(a >> 16, b >> 16);
  ASSERT_NE(a & 0xFFFF, b & 0xFFFF);
  // Vector 20h held LowIsr; only the offset word of HighIsr is written when the request comes.
  PokeW(MkFp(0, 0x20 * 4), uint16_t(b));
  ic.Latch(g_low);
  try {
    InPortB(0x80);
    FAIL() << "dispatched through a half-written vector";
  } catch (const sim::Halt& h) {
    EXPECT_EQ(h.kind, sim::Halt::kFault);
  }
  EXPECT_TRUE(g_log.empty());
  ASSERT_EQ(m.Faults().size(), 1u);
  EXPECT_NE(m.Faults()[0].find("interrupt 20h"), std::string::npos);
}

// A vector rewritten between dispatches, word by word or byte by byte, is followed at
// the next dispatch: back and forth, and to an address that is no routine.
TEST_F(MachineTest, EveryDispatchFollowsTheVectorAsItIsNow) {
  const FarCode a = CodeAddr(LowIsr), b = CodeAddr(HighIsr);
  struct Step { FarCode vec; bool by_bytes; const char* logged; };
  const Step steps[] = {{b, false, "high"}, {b, false, "high"}, {a, true, "low-in"},
                        {b, true, "high"},  {a, false, "low-in"}};
  for (const Step& st : steps) {
    g_log.clear();
    if (st.by_bytes)
      for (uint16_t i = 0; i < 4; ++i) PokeB(MkFp(0, uint16_t(0x30 * 4 + i)), uint8_t(st.vec >> (8 * i)));
    else
      PokeL(MkFp(0, 0x30 * 4), st.vec);
    m.Dispatch(0x30);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log[0], st.logged);
  }
  PokeB(MkFp(0, 0x30 * 4 + 3), uint8_t((a >> 24) + 1));  // one byte of the segment changed
  g_log.clear();
  EXPECT_THROW(m.Dispatch(0x30), sim::Halt);
  EXPECT_TRUE(g_log.empty());
}

// A plain function (system code) and a routine given as a function object (the OS's)
// each keep the one address they got first, and a vector or a far call switched between
// them calls the one it names now, with the flags and nesting of a dispatch.
TEST_F(MachineTest, PlainFunctionsAndRoutineObjectsShareTheRegistryAndAreCalledAsNamed) {
  int key = 0;
  const FarCode plain = CodeAddr(HighIsr);
  const uint32_t object = m.Code().AddressOf(&key, [this] {
    g_log.push_back(std::string("object ") + (m.InterruptsEnabled() ? "IF" : "no IF") + " depth " +
                    std::to_string(m.Depth()));
  });
  EXPECT_EQ(CodeAddr(HighIsr), plain);
  EXPECT_EQ(m.Code().AddressOf(&key, [] {}), object);
  EXPECT_EQ(m.Code().AddressOf(reinterpret_cast<const void*>(HighIsr), [] {}), plain);
  for (uint32_t vec : {plain, object, object, plain, object}) {
    g_log.clear();
    m.Mem().SetVector(0x30, vec);
    m.Dispatch(0x30);
    m.FarCall(vec);
    const std::string want = vec == plain ? "high" : "object no IF depth 1";
    const std::string want_far = vec == plain ? "high" : "object IF depth 0";
    EXPECT_EQ(g_log, (std::vector<std::string>{want, want_far}));
  }
}

TEST_F(MachineTest, ForcedActionHitsExactlyTheKthPoint) {
  for (uint64_t k : {1u, 2u, 7u, 30u}) {
    uint64_t base = m.Points(), hit = 0;
    m.AtPoint(k, [&] { hit = m.Points(); });
    for (int i = 0; i < 40; ++i) InPortB(0x80);
    EXPECT_EQ(hit, base + k) << "k=" << k;
  }
}

// Once every forced action has run the points take their short way again; one set from a
// forced action, or from an event at a point that had nothing else to do, still hits its point.
TEST_F(MachineTest, ForcedActionSetFromAForcedActionOrAnEventHitsItsPoint) {
  std::vector<uint64_t> hits;
  const uint64_t base = m.Points();
  m.AtPoint(3, [&] {
    hits.push_back(m.Points());
    m.AtPoint(2, [&] { hits.push_back(m.Points()); });
  });
  for (int i = 0; i < 10; ++i) InPortB(0x80);
  EXPECT_EQ(hits, (std::vector<uint64_t>{base + 3, base + 5}));
  uint64_t at_event = 0;
  m.After(5 * kUs / 2, [&] {
    at_event = m.Points();
    m.AtPoint(1, [&] { hits.push_back(m.Points()); });
  });
  for (int i = 0; i < 10; ++i) InPortB(0x80);
  ASSERT_NE(at_event, 0u);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[2], at_event + 1);
}

TEST_F(MachineTest, EveryTargetCallIsAPreemptionPointWithItsCost) {
  uint64_t p0 = m.Points();
  sim::Time t0 = m.Now();
  InPortB(0x80);
  EXPECT_EQ(m.Points(), p0 + 1);
  EXPECT_EQ(m.Now() - t0, 1 * kUs) << "a port access costs 1 us at 40 MHz";
  m.SetClockHz(80000000);
  t0 = m.Now();
  OutPortB(0x80, 1);
  EXPECT_EQ(m.Now() - t0, kUs / 2);
}

// Once the last machine is gone, every kind of target call is reported as a fault (and
// does nothing); a machine made after that counts its own points from zero.
TEST(MachineGone, TargetCallsWithoutAMachineAreFaultsAndANewMachineStartsAfresh) {
  { Machine gone; InPortB(0x80); }
  ASSERT_EQ(Machine::Current(), nullptr);
  const std::vector<void (*)()> calls = {
      [] { InPortB(0x80); },         [] { OutPortB(0x80, 1); },   [] { InPortW(0x80); },
      [] { OutPortW(0x80, 1); },     [] { SaveFlags(); },         [] { RestoreFlags(0); },
      [] { DisableInts(); },         [] { EnableInts(); },        [] { PeekB(MkFp(0x40, 0)); },
      [] { PokeW(MkFp(0x40, 0), 1); }, [] { HeapAlloc(4); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    try {
      calls[i]();
      ADD_FAILURE() << "call " << i << " went through without a machine";
    } catch (const sim::Halt& h) {
      EXPECT_EQ(h.kind, sim::Halt::kFault) << i;
    }
  }
  Machine m;
  InPortB(0x80);
  EXPECT_EQ(m.Points(), 1u);
  EXPECT_EQ(m.Now(), kUs);
}

TEST_F(MachineTest, RmwCheckerFindsAReadModifyWriteWithInterruptsEnabled) {
  sim::RmwChecker check(m, 0xFF7A);
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(0xFF7A, InPortW(0xFF7A) | 4);
  RestoreFlags(f);
  EXPECT_TRUE(check.Violations().empty());
  OutPortW(0xFF7A, InPortW(0xFF7A) & ~4);
  EXPECT_EQ(check.Violations().size(), 1u);
  EXPECT_EQ(check.Pairs(), 1u);
}

TEST_F(MachineTest, HeapFailsOnDemandAndWithinItsLimit) {
  m.FailNextAllocations(1);
  EXPECT_EQ(HeapAlloc(16), nullptr);
  void* p = HeapAlloc(16);
  ASSERT_NE(p, nullptr);
  m.SetHeapLimit(100);
  EXPECT_EQ(HeapAlloc(100), nullptr);
  HeapFree(p);
  EXPECT_EQ(m.HeapInUse(), 0u);
}

// ---- system code on its own thread

volatile uint32_t g_count;
void CountingMain() {
  for (;;) {
    InPortB(0x80);
    ++g_count;
    if (g_count == 5000) FarCall(0xFFFF0000u);
  }
}

TEST_F(MachineTest, FarCallToResetEntryStopsTheSystemThreadAndIsReported) {
  g_count = 0;
  m.Start(CountingMain);
  EXPECT_EQ(m.RunFor(1 * kMs), Machine::StopReason::kDeadline);
  EXPECT_TRUE(m.Alive());
  uint32_t at_1ms = g_count;
  EXPECT_GT(at_1ms, 0u);
  EXPECT_EQ(m.RunFor(100 * kMs), Machine::StopReason::kRestart);
  EXPECT_FALSE(m.Alive());
  EXPECT_TRUE(m.RestartRequested());
  EXPECT_EQ(g_count, 5000u);
  // Nothing runs after the stop; devices' time still passes.
  m.RunFor(1 * kMs);
  EXPECT_EQ(g_count, 5000u);
}

TEST_F(MachineTest, RunUntilStopsAtTheConditionAndKillEndsTheThread) {
  g_count = 0;
  m.Start(+[] {
    for (;;) {
      InPortB(0x80);
      ++g_count;
    }
  });
  EXPECT_EQ(m.RunUntil([] { return g_count >= 100; }, 1 * sim::kSec), Machine::StopReason::kCondition);
  EXPECT_EQ(g_count, 100u);
  const sim::Time t = m.Now();
  EXPECT_EQ(m.RunFor(1 * kMs), Machine::StopReason::kDeadline) << "a later run goes to its deadline";
  EXPECT_GE(m.Now(), t + 1 * kMs);
  m.Kill();
  EXPECT_FALSE(m.Alive());
}

// A periodic device and a busy program with interrupts: the full port trace of two runs
// from the same start must be identical.
std::vector<sim::PortAccess> RunScenario() {
  Machine m;
  BasicIntController ic;
  int tick = ic.AddSource("tick", 0x08, 0, false, false);
  m.AttachIntController(&ic);
  struct Dev : sim::PortDevice {
    uint8_t v = 0;
    uint8_t ReadB(uint16_t) override { return v++; }
    void WriteB(uint16_t, uint8_t x) override { v = x; }
  } dev;
  m.Ports().Attach(0x80, 0x80, &dev);
  static BasicIntController* s_ic;
  s_ic = &ic;
  m.Mem().SetVector(0x08, CodeAddr(+[] {
    OutPortB(0x80, uint8_t(InPortB(0x80) + 3));
    s_ic->Eoi(0x08);
  }));
  std::function<void()> periodic = [&] {
    ic.SetInput(tick, true);
    ic.SetInput(tick, false);
    m.After(37 * kUs, periodic);
  };
  m.After(10 * kUs, periodic);
  m.Ports().SetTracing(true);
  m.Start(+[] {
    for (;;) {
      CpuFlags f = SaveFlags();
      DisableInts();
      uint8_t x = InPortB(0x80);
      OutPortB(0x80, uint8_t(x ^ 0x5A));
      RestoreFlags(f);
    }
  });
  m.RunFor(3 * kMs);
  m.Kill();
  return m.Ports().Trace();
}

TEST(MachineDeterminism, SameRunTwiceGivesTheSameTrace) {
  auto a = RunScenario();
  auto b = RunScenario();
  ASSERT_GT(a.size(), 1000u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].time, b[i].time) << i;
    ASSERT_EQ(a[i].value, b[i].value) << i;
    ASSERT_EQ(a[i].depth, b[i].depth) << i;
  }
  bool nested = false;
  for (auto& x : a) nested |= x.depth > 0;
  EXPECT_TRUE(nested) << "the scenario must include interrupts";
}

}  // namespace

namespace {

TEST_F(MachineTest, RunForAfterAMetConditionRunsItsWholeDuration) {
  g_count = 0;
  m.Start(+[] {
    for (;;) {
      InPortB(0x80);
      ++g_count;
    }
  });
  ASSERT_EQ(m.RunUntil([] { return g_count >= 10; }, sim::kSec), Machine::StopReason::kCondition);
  sim::Time t0 = m.Now();
  EXPECT_EQ(m.RunFor(1 * kMs), Machine::StopReason::kDeadline);
  EXPECT_GE(m.Now() - t0, 1 * kMs);
  m.Kill();
}

}  // namespace

namespace {

// The polled form: the condition is looked at every `poll` of virtual time, so the run
// ends within one poll of the point where it came to hold, and runs to its deadline when
// it never does; a later plain run is not cut short by it.
TEST_F(MachineTest, PolledRunUntilEndsWithinOnePollOfTheConditionOrAtItsDeadline) {
  g_count = 0;
  m.Start(+[] {
    for (;;) {
      InPortB(0x80);  // 1 us a point at 40 MHz
      ++g_count;
    }
  });
  const sim::Time poll = 20 * kUs;
  sim::Time t0 = m.Now();
  ASSERT_EQ(m.RunUntil([] { return g_count >= 100; }, sim::kSec, poll), Machine::StopReason::kCondition);
  EXPECT_GE(g_count, 100u);
  EXPECT_LE(g_count, 100u + 21u) << "at most one poll (20 points) past the condition";
  EXPECT_LE(m.Now() - t0, 100 * kUs + poll + 2 * kUs);

  const uint32_t before = g_count;
  t0 = m.Now();
  EXPECT_EQ(m.RunUntil([] { return false; }, 1 * kMs, poll), Machine::StopReason::kDeadline);
  EXPECT_GE(m.Now() - t0, 1 * kMs);
  EXPECT_GE(g_count - before, 990u) << "the points ran on between the looks";

  t0 = m.Now();
  EXPECT_EQ(m.RunFor(1 * kMs), Machine::StopReason::kDeadline) << "no look of the run before is left";
  EXPECT_GE(m.Now() - t0, 1 * kMs);
  m.Kill();
}

}  // namespace

// The module OS as an image sees it: its start state, the tick, the 1 ms and 1Ch
// software interrupts, nesting inside them, the console and its vectors.
#include <gtest/gtest.h>

#include <vector>

#include "devices/am186es.h"
#include "machine/machine.h"
#include "os/module_os.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::Machine;
using sim::Time;

// Port calls in a test reach `pb` through the attachment made here, and the machine takes its
// interrupts from the controller inside `pb`. The member order matters: `m` is built first because
// `pb` and `os` are constructed on it.
struct OsRig {
  Machine m;
  sim::Am186esPeripherals pb{m};
  sim::ModuleOs os;
  explicit OsRig(sim::ModuleOs::Options o = {}) : os(m, pb, o) {
    m.Ports().Attach(sim::Am186esPeripherals::kFirst, sim::Am186esPeripherals::kLast, &pb);
    m.AttachIntController(&pb.Pic());
  }
};

// ---- image routines used by the tests
std::vector<Time> g_09_times;
// Shared between the image routines and the tests, because a routine placed in a vector is a plain
// function and can't capture the rig. A `g_int0_depth` of -1 means that `Int0Isr` hasn't run.
int g_1c = 0, g_09_depth = 0, g_09_max_depth = 0, g_int0_depth = -1;
bool g_if_at_main = false;
Time g_spin = 0;

Time Now() { return Machine::Current()->Now(); }

void Own09(void) { g_09_times.push_back(Now()); }
void Own1C(void) { ++g_1c; }

// Enables interrupts and runs for g_spin, as a long user timer routine would.
void Busy09(void) {
  ++g_09_depth;
  if (g_09_depth > g_09_max_depth) g_09_max_depth = g_09_depth;
  // Only the outermost call spins. A nested one just records its depth and returns, so a long spin
  // can't stack up further ones.
  if (g_09_depth == 1) {
    EnableInts();
    // The deadline is in virtual time, so time spent in nested interrupts counts towards it. The
    // port reads move the clock and give those interrupts a point to enter.
    Time until = Now() + g_spin;
    while (Now() < until) InPortB(0x80);
    // Must come before the decrement: a timer interrupt taken after it would find the depth back
    // at 0 and start a second full spin.
    DisableInts();
  }
  --g_09_depth;
}

void Int0Isr(void) {
  g_int0_depth = Machine::Current()->Depth();
  // End of interrupt for type 0Ch; without it the source would stay in service and hold back later
  // requests.
  OutPortW(0xFF22, 0x000C);
}

// 1.3 us per round at 40 MHz: the points do not fall on whole milliseconds.
int SpinForever() {
  for (;;) {
    InPortB(0x80);
    PeekB(MkFp(0x0040, 0x0000));
  }
}

TEST(ModuleOs, BootLeavesTheStateAnImageRelies) {
  // The first value is read back below at F000:0015, and the last is the heap limit, which makes
  // the 5000-byte allocation fail.
  OsRig r(sim::ModuleOs::Options{0x40, 0, 1, 55, 4096});
  r.os.Boot();
  for (uint8_t v : {0x08, 0x09, 0x0C, 0x11, 0x14, 0x1C, 0x29}) {
    EXPECT_NE(r.os.OwnHandler(v), 0u);
    EXPECT_EQ(r.m.Mem().Vector(v), r.os.OwnHandler(v)) << std::hex << int(v);
  }
  EXPECT_EQ(PeekB(MkFp(0xF000, 0x0015)), 0x40);
  EXPECT_EQ(PeekB(MkFp(0x0040, 0x0080)), 0x01);
  for (uint16_t port : {0xFF38, 0xFF42, 0xFF44}) EXPECT_EQ(InPortW(port), 0x000F) << std::hex << port;
  EXPECT_EQ(InPortW(0xFF32), 0x0000) << "timer 0 unmasked at priority 0";
  for (int line : {2, 3, 9}) EXPECT_TRUE(r.pb.IsOutput(line)) << line;
  EXPECT_TRUE(r.pb.PinLevel(2));
  EXPECT_TRUE(r.pb.PinLevel(3));
  EXPECT_FALSE(r.pb.PinLevel(9));
  EXPECT_EQ(HeapAlloc(5000), nullptr) << "heap limit from the options";

  g_if_at_main = false;
  // Cleared first, so that finding interrupts enabled in the image proves the start enabled them.
  r.m.SetInterruptsEnabled(false);
  r.os.StartImage([] {
    g_if_at_main = Machine::Current()->InterruptsEnabled();
    return 0;
  });
  r.m.RunFor(kMs);
  EXPECT_TRUE(g_if_at_main);
}

TEST(ModuleOs, TickKeepsCountingWhileAnImageOwns09hAnd09hComesEveryMillisecond) {
  OsRig r;
  r.os.Boot();
  g_09_times.clear();
  r.os.StartImage([] {
    PokeL(MkFp(0, 0x09 * 4), CodeAddr(Own09));  // replaces 09h without chaining
    return SpinForever();
  });
  r.m.RunFor(100 * kMs + 10 * kUs);
  EXPECT_EQ(r.os.Ticks(), 100u);
  ASSERT_EQ(g_09_times.size(), 100u);
  // Each one at its whole millisecond, taken at the next point: no drift however long it runs.
  for (size_t i = 0; i < g_09_times.size(); ++i) {
    Time due = Time(i + 1) * kMs;
    EXPECT_GE(g_09_times[i], due) << i;
    // A `SpinForever` round takes 1.3 us, so a point always follows soon after the due time. The
    // bound is the same for the 100th call as for the first, so even a small delay adding up per
    // period would fail.
    EXPECT_LE(g_09_times[i], due + 2 * kUs) << i;
  }
}

TEST(ModuleOs, Int1CComesEvery55Milliseconds) {
  OsRig r;
  r.os.Boot();
  g_1c = 0;
  r.os.StartImage([] {
    PokeL(MkFp(0, 0x1C * 4), CodeAddr(Own1C));
    return SpinForever();
  });
  // Stops at 54.5 ms, just short of the first call. The next runs end at 55.5 ms (one call) and
  // 605.5 ms (605 / 55 = 11 calls).
  r.m.RunFor(54 * kMs + 500 * kUs);
  EXPECT_EQ(g_1c, 0);
  r.m.RunFor(kMs);
  EXPECT_EQ(g_1c, 1);
  r.m.RunFor(550 * kMs);
  EXPECT_EQ(g_1c, 11);
}

TEST(ModuleOs, InterruptsAndTheNextTimerAreServedInsideA09hHandler) {
  OsRig r;
  r.os.Boot();
  g_09_depth = g_09_max_depth = 0;
  g_int0_depth = -1;
  // The first 09h starts at 1 ms and spins to about 2.5 ms, so the timer interrupt at 2 ms falls
  // inside it.
  g_spin = 1500 * kUs;  // longer than one timer period
  r.os.StartImage([] {
    PokeL(MkFp(0, 0x0C * 4), CodeAddr(Int0Isr));
    // Boot leaves 000Fh here, which is masked; 0005h unmasks INT0 at priority 5. The vector is set
    // first, so no request can reach the old handler.
    OutPortW(0xFF38, 0x0005);
    PokeL(MkFp(0, 0x09 * 4), CodeAddr(Busy09));
    return SpinForever();
  });
  r.m.RunFor(kMs + 100 * kUs);  // inside the first Busy09
  EXPECT_EQ(g_09_depth, 1);
  r.pb.SetInt0(true);
  r.m.RunFor(10 * kUs);
  EXPECT_GE(g_int0_depth, 3) << "INT0 taken inside 09h, inside the OS timer routine";
  r.m.RunFor(kMs);
  EXPECT_EQ(g_09_max_depth, 2) << "a further timer interrupt reached 09h while it ran";
  EXPECT_EQ(r.os.Ticks(), 2u);
}

TEST(ModuleOs, TickCarriesIntoTheHighWordAcrossTheWrap) {
  // Starts two ticks before the wrap. The second tick must carry through both words; adding to the
  // low word alone would give FFFF0000h.
  OsRig r(sim::ModuleOs::Options{0x21, 0xFFFFFFFEu, 1, 55, 4096});
  r.os.Boot();
  r.os.StartImage(SpinForever);
  r.m.RunFor(kMs + 10 * kUs);
  EXPECT_EQ(r.os.Ticks(), 0xFFFFFFFFu);
  r.m.RunFor(kMs);
  EXPECT_EQ(r.os.Ticks(), 0u);
  r.m.RunFor(kMs);
  EXPECT_EQ(r.os.Ticks(), 1u);
}

TEST(ModuleOs, SlowerTickCountsEveryNthTimerInterrupt) {
  // The third option is the number of timer interrupts per tick: 110 of them give 110 / 55 = 2
  // ticks, while 09h still comes 110 times.
  OsRig r(sim::ModuleOs::Options{0x21, 0, 55, 55, 4096});
  r.os.Boot();
  g_09_times.clear();
  r.os.StartImage([] {
    PokeL(MkFp(0, 0x09 * 4), CodeAddr(Own09));
    return SpinForever();
  });
  r.m.RunFor(110 * kMs + 10 * kUs);
  EXPECT_EQ(r.os.Ticks(), 2u);
  EXPECT_EQ(g_09_times.size(), 110u);
}

TEST(ModuleOs, ConsoleTakesTheCharacterInAl) {
  OsRig r;
  r.os.Boot();
  std::string sunk;
  r.os.SetConsoleSink([&](char c) { sunk += c; });
  for (char c : std::string("ok\n")) {
    // The cast to `uint8_t` keeps a negative `char` from spreading its sign into the high byte.
    // For 'o' the first register is 0E6Fh.
    IntRegs regs = {uint16_t(0x0E00 | uint8_t(c)), 0, 0, 0, 0};
    SoftInt(0x29, &regs);
  }
  EXPECT_EQ(r.os.Console(), "ok\n");
  EXPECT_EQ(sunk, "ok\n");
}

TEST(ModuleOs, DefaultHardwareHandlersSendTheirEoi) {
  OsRig r;
  r.os.Boot();
  OutPortW(0xFF38, 0x0005);
  int int0 = r.pb.Pic().SourceOfType(0x0C);
  r.pb.SetInt0(true);
  InPortB(0x80);
  EXPECT_FALSE(r.pb.Pic().InService(int0));
  EXPECT_FALSE(r.pb.Pic().Requested(int0)) << "taken";
  // The serial requests are levels: enter their handlers as the CPU would, with the source in service.
  for (uint8_t type : {0x11, 0x14}) {
    // Puts the source in service without a request, so only the handler's own end of interrupt can
    // clear it below.
    r.pb.Pic().Acknowledge(type);
    ASSERT_TRUE(r.pb.Pic().InService(r.pb.Pic().SourceOfType(type)));
    SoftInt(type, nullptr);
    EXPECT_FALSE(r.pb.Pic().InService(r.pb.Pic().SourceOfType(type))) << std::hex << int(type);
  }
}

TEST(ModuleOs, ReclaimVectorsTakesBackEveryVectorItOwns) {
  OsRig r;
  r.os.Boot();
  // Replaces four of the seven vectors; the check covers all seven, so those left alone must also
  // still be the OS's own.
  for (uint8_t v : {0x09, 0x0C, 0x11, 0x1C}) PokeL(MkFp(0, uint16_t(v * 4)), CodeAddr(Own1C));
  r.os.ReclaimVectors();
  for (uint8_t v : {0x08, 0x09, 0x0C, 0x11, 0x14, 0x1C, 0x29}) EXPECT_EQ(r.m.Mem().Vector(v), r.os.OwnHandler(v));
}

}  // namespace

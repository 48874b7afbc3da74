// System services on the module board: clock detection, library start-up, watchdog
// refresh, the OS flag, tick delays and console output.
#include <gtest/gtest.h>

#include <string>

#include "boards/module_board.h"
#include "machine/checkers.h"
#include "syslib.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::ModuleBoard;
using sim::Time;

// The sysconfig value 0042h is what port FFF0h holds before the library touches it. The clock bit
// tests compute from it, so a change here changes their expected words too.
ModuleBoard::Options BoardWith(int release, int os_type) {
  ModuleBoard::Options o;
  o.release_level = release;
  o.os_type = os_type;
  o.sysconfig = 0x0042;
  return o;
}

// ---- clock detection: one case per process, since detection only ever stores a set

struct ClockCase {
  uint16_t release;
  uint8_t os_type;
  int16_t mhz;  // 40: the values at load
  uint16_t std_port;
};

// The units stand in the order of got[] in the test below. At 80 and 40 MHz baud_div is the clock
// divided by 16 (80000000 / 16 = 5000000), but the 20 MHz set has 1267200, which is 20275200 / 16.
// Its units follow the same clock: 20275200 / 4000 gives 5069 after rounding, where an even 20 MHz
// would give 5000.
struct ClockSet {
  int16_t cpu;
  uint32_t baud_div;
  uint16_t unit[6];
};
ClockSet SetFor(int16_t mhz) {
  switch (mhz) {
    case 80: return {80, 5000000, {20000, 2000, 200, 2350, 250, 25}};
    case 20: return {20, 1267200, {5069, 507, 50, 500, 50, 5}};
    default: return {40, 2500000, {10000, 1000, 100, 1000, 100, 10}};
  }
}

class ClockDetection : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockDetection, ReleaseLevelAndOsTypeSelectTheClockSetAndStatusPort) {
  const ClockCase& c = GetParam();
  ModuleBoard board(BoardWith(c.release, c.os_type));
  board.Os().Boot();
  InitLib();
  ClockSet want = SetFor(c.mhz);
  EXPECT_EQ(_CpuSpeed, want.cpu);
  EXPECT_EQ(__BaudDiv__, want.baud_div);
  const uint16_t got[6] = {Unit_ms, Unit_ms1, Unit_ms2, Unit_ms3, Unit_ms4, Unit_ms5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want.unit[i]) << "unit " << i;
  EXPECT_EQ(STD_PORT, c.std_port);
  EXPECT_EQ(bNeedSetSpeed, 0);
  EXPECT_EQ(bInitLibPending, 0);
}

// Release 85D9h picks the 80 MHz set unless the OS type is 10h, while 85D8h stays at 40. Without
// that release, type 40h picks 20 MHz, whereas 30h and 12h leave the speed alone and move only the
// status port to FF82h. Port and speed are thus separate choices: 85D9h with 60h gives 80 MHz and
// FF82h.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockDetection,
    ::testing::Values(ClockCase{0x85D9, 0x10, 20, 0xFF82},  // both apply: the 20 MHz set wins
                      ClockCase{0x85D9, 0x21, 80, 0xFF12}, ClockCase{0x0000, 0x00, 40, 0xFF12},
                      ClockCase{0x0000, 0x40, 20, 0xFF82}, ClockCase{0x0000, 0x30, 40, 0xFF82},
                      ClockCase{0x85D9, 0x00, 80, 0xFF12}, ClockCase{0x0000, 0x12, 40, 0xFF82},
                      ClockCase{0x85D9, 0x60, 80, 0xFF82}, ClockCase{0x85D8, 0x28, 40, 0xFF12},
                      ClockCase{0x0000, 0x11, 40, 0xFF12}));

// ---- start-up

TEST(InitLib, SetsTheClockBitsEveryTimeButDetectsTheClockOnce) {
  ModuleBoard board(BoardWith(0x0000, 0x21));
  board.Os().Boot();
  InitLib();
  EXPECT_EQ(InPortW(0xFFF0), 0x0542) << "bits 8 and 10 set, the others kept";
  EXPECT_EQ(_CpuSpeed, 40);
  // With 0042h put back, a second 0542h can come only from InitLib setting bits 8 and 10 again
  // (0042h + 0100h + 0400h).
  OutPortW(0xFFF0, 0x0042);
  PokeB(MkFp(0xF000, 0x0015), 0x10);  // a second detection would now pick the 20 MHz set
  InitLib();
  EXPECT_EQ(InPortW(0xFFF0), 0x0542);
  EXPECT_EQ(_CpuSpeed, 40);
  EXPECT_EQ(STD_PORT, 0xFF12);
}

// Starting from 0542h, clearing bit 8 (0100h) leaves 0442h, and clearing bit 10 (0400h) then
// leaves 0042h, so bits 1 and 6 survive both steps.
TEST(ClockControl, ClearRoutinesClearOnlyTheirBit) {
  ModuleBoard board(BoardWith(0x0000, 0x21));
  SetClockCtlBits();
  ClearClockCtlBit8();
  EXPECT_EQ(InPortW(0xFFF0), 0x0442);
  ClearClockCtlBit10();
  EXPECT_EQ(InPortW(0xFFF0), 0x0042);
}

// ---- watchdog and OS flag

TEST(RefreshWDT, RestartsTheWatchdogThenPulsesPio9InOneProtectedStep) {
  ModuleBoard board;
  board.Os().Boot();
  // The checker has to exist before the call it watches. FF74h holds all the lines of the port in
  // one word, so an interrupt between its read and its write could change another line and have
  // that change overwritten.
  sim::RmwChecker check(board.M(), 0xFF74);
  board.M().Ports().SetTracing(true);
  uint16_t before = board.Pb().ReadW(0xFF74);
  // Restarts and data writes are compared as differences from here, so those made during Boot do
  // not count.
  uint64_t restarts = board.Pb().WatchdogRestarts();
  size_t writes = board.Pb().DataWrites().size();
  RefreshWDT();
  EXPECT_EQ(board.Pb().WatchdogRestarts(), restarts + 1);
  EXPECT_EQ(board.Pio9Pulses(), 1u);
  EXPECT_TRUE(check.Violations().empty());
  // Two data writes, PIO9 high then low, every other line as it was.
  const auto& w = board.Pb().DataWrites();
  ASSERT_EQ(w.size(), writes + 2);
  EXPECT_EQ(w[writes].value, before | 0x0200);
  EXPECT_EQ(w[writes + 1].value, before & ~0x0200);
  EXPECT_FALSE(board.Pb().PinLevel(9));
  // The watchdog bytes go out with interrupts still enabled, the pulse with them disabled.
  std::string seq;
  // Upper case marks an access with interrupts enabled, lower case one with them disabled. Reads
  // of FF74h are left out, so the read halves of the pulse do not show in the string, which also
  // fixes the order: watchdog first, then the pulse.
  for (const sim::PortAccess& a : board.M().Ports().Trace()) {
    if (a.port == 0xFFE6) seq += a.interrupts_enabled ? "W" : "w";
    if (a.port == 0xFF74 && a.write) seq += a.interrupts_enabled ? "P" : "p";
  }
  EXPECT_EQ(seq, "WWpp");
  EXPECT_TRUE(board.M().InterruptsEnabled());
}

TEST(ClearOsFlag, WritesZeroToTheOsByte) {
  ModuleBoard board;
  board.Os().Boot();
  // The byte must be nonzero first, or the check after ClearOsFlag would pass without any write.
  ASSERT_NE(board.Os().OsFlagByte(), 0);
  ClearOsFlag();
  EXPECT_EQ(board.Os().OsFlagByte(), 0);
}

// ---- tick delays, on the running OS (1 ms tick, edges at whole milliseconds)

uint16_t g_n;
// The image entry takes no arguments, so DelayFrom passes the phase in and gets both times back
// through these globals.
Time g_phase, g_called, g_returned;

// The port reads in both loops let simulated time go on. The last loop never ends, so the image
// stays alive until RunFor stops it.
int DelayImage() {
  while (sim::Machine::Current()->Now() < g_phase) InPortB(0x80);
  g_called = sim::Machine::Current()->Now();
  DelayTicks(g_n);
  g_returned = sim::Machine::Current()->Now();
  for (;;) InPortB(0x80);
}

// A g_returned of 0 means that the call has not come back. The run lasts n + 3 ms past the phase,
// more than the n + 1 ms a delay may take, so a late return is still seen and measured.
Time DelayFrom(uint32_t tick_start, uint16_t n, Time phase) {
  ModuleBoard::Options o;
  o.tick_start = tick_start;
  ModuleBoard board(o);
  g_n = n;
  g_phase = phase;
  g_returned = 0;
  board.Start(DelayImage);
  board.RunFor(phase + (n + 3) * kMs);
  EXPECT_NE(g_returned, 0) << "DelayTicks(" << n << ") did not return";
  return g_returned - g_called;
}

// The tick already in progress does not count: from 2.3 ms a delay of one tick lasts 1.7 ms, not
// 0.7 ms.
TEST(DelayTicks, ZeroReturnsAtOnceAndOneEndsAtTheSecondTickEdge) {
  EXPECT_LT(DelayFrom(0, 0, 2300 * kUs), 20 * kUs);
  // Called at 2.3 ms: the edges are at 3 ms and 4 ms.
  Time d = DelayFrom(0, 1, 2300 * kUs);
  EXPECT_GE(2300 * kUs + d, 4 * kMs);
  EXPECT_LT(2300 * kUs + d, 4 * kMs + 20 * kUs);
}

TEST(DelayTicks, LastsNToNPlusOneTicksWhereverTheCountIs) {
  // The starts put the count near the carry out of its low word and near the 32-bit wrap. Two
  // edges pass before the call at 2.3 ms, so FFFFFFFDh has become FFFFFFFFh by then and wraps to 0
  // at the first edge inside the delay.
  const uint32_t starts[] = {0, 0x0000FFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD};
  for (uint16_t n : {1, 3}) {
    Time plain = DelayFrom(0, n, 2300 * kUs);
    for (uint32_t s : starts) {
      Time d = DelayFrom(s, n, 2300 * kUs);
      EXPECT_EQ(d, plain) << std::hex << "start " << s << " n " << n;
      EXPECT_GE(d, n * kMs);
      EXPECT_LE(d, (n + 1) * kMs);
    }
  }
}

// ---- console

TEST(Print, CutsTextAt255Characters) {
  ModuleBoard board;
  board.Os().Boot();
  std::string text(300, 'x');
  // A running alphabet shows a shifted or repeated piece of text, which 300 equal characters would
  // hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  EXPECT_EQ(Print("%s", text.c_str()), 255);
  EXPECT_EQ(board.Os().Console(), text.substr(0, 255));
  board.Os().ClearConsole();
  EXPECT_EQ(Print("%d-%s|%04X", 42, "x", 0xBEEFu), 9);
  EXPECT_EQ(board.Os().Console(), "42-x|BEEF");
}

std::vector<uint16_t> g_ax;
void RecordConsole(void) { g_ax.push_back(sim::Machine::Current()->Regs().ax); }

TEST(Putch, WritesTheLowByteWithAh0EAndCrBeforeLfOnlyWhenAsked) {
  ModuleBoard board;
  board.Os().Boot();
  // The vector of interrupt 29h lies at 0000:00A4h (29h * 4). With RecordConsole there, each
  // console call leaves its AX in g_ax, AH and character together, instead of writing text.
  PokeL(MkFp(0, 0x29 * 4), CodeAddr(RecordConsole));
  struct Case { int16_t ch; int16_t cr_before_lf; std::vector<uint16_t> ax; };
  // The last case shows that the line feed test looks at the whole 16-bit argument: 010Ah sends
  // 0Ah as its low byte, but gets no CR before it even with the flag set.
  const Case cases[] = {
      {10, 0, {0x0E0A}}, {10, 1, {0x0E0D, 0x0E0A}}, {13, 1, {0x0E0D}},
      {'A', 1, {0x0E41}}, {0x0141, 0, {0x0E41}}, {0x010A, 1, {0x0E0A}},
  };
  for (const Case& c : cases) {
    g_ax.clear();
    bCrBeforeLf = c.cr_before_lf;
    Putch(c.ch);
    EXPECT_EQ(g_ax, c.ax) << "ch " << c.ch << " flag " << c.cr_before_lf;
  }
  // The flag is a global that outlives this test, and the Puts test expects a bare LF.
  bCrBeforeLf = 0;
}

TEST(Puts, EmptyStringWritesNothingAndEveryStringReturnsZero) {
  ModuleBoard board;
  board.Os().Boot();
  EXPECT_EQ(Puts(""), 0);
  EXPECT_EQ(board.Os().Console(), "");
  EXPECT_EQ(Puts("line\n"), 0);
  EXPECT_EQ(board.Os().Console(), "line\n") << "LF alone while bCrBeforeLf is 0";
}

}  // namespace

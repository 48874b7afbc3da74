// The module board: clock variants, the two watchdogs, and the restart entry.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "boards/module_board.h"
#include "model_warnings.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::Machine;
using sim::ModuleBoard;

// Each row boots its own board. The last board overrides the OS type alone, to show that the
// release level still follows the clock.
TEST(ModuleBoard, ClockVariantsGiveTheirClockReleaseLevelAndOsType) {
  struct Case { ModuleBoard::Clock clock; uint32_t hz; uint16_t release; uint8_t os_type; };
  const Case cases[] = {
      {ModuleBoard::Clock::k20MHz, 20275200, 0x0000, 0x10},
      {ModuleBoard::Clock::k40MHz, 40000000, 0x0000, 0x21},
      {ModuleBoard::Clock::k80MHz, 80000000, 0x85D9, 0x21},
  };
  for (const Case& c : cases) {
    ModuleBoard::Options o;
    o.clock = c.clock;
    ModuleBoard b(o);
    b.Os().Boot();
    EXPECT_EQ(b.M().ClockHz(), c.hz);
    EXPECT_EQ(InPortW(0xFFF4), c.release) << c.hz;
    EXPECT_EQ(PeekB(MkFp(0xF000, 0x0015)), c.os_type) << c.hz;
  }
  ModuleBoard::Options odd;
  odd.clock = ModuleBoard::Clock::k80MHz;
  odd.os_type = 0x10;
  ModuleBoard b(odd);
  b.Os().Boot();
  EXPECT_EQ(InPortW(0xFFF4), 0x85D9);
  EXPECT_EQ(PeekB(MkFp(0xF000, 0x0015)), 0x10);
}

// An image that pulses PIO9 (and restarts the processor watchdog) every `g_gap`.
sim::Time g_gap;
// Never returns, so a run of it ends at the deadline or at a watchdog. AAh then 55h restarts the
// processor watchdog; setting and clearing bit 9 of the data register pulses PIO9.
int PulsingImage() {
  for (;;) {
    OutPortB(0xFFE6, 0xAA);
    OutPortB(0xFFE6, 0x55);
    OutPortW(0xFF74, uint16_t(InPortW(0xFF74) | 0x0200));
    OutPortW(0xFF74, uint16_t(InPortW(0xFF74) & ~0x0200));
    // Taken after the pulse, so the period is g_gap plus the port accesses above. The port read in
    // the wait lets simulated time pass.
    sim::Time until = Machine::Current()->Now() + g_gap;
    while (Machine::Current()->Now() < until) InPortB(0x80);
  }
}

ModuleBoard::Options Watched() {
  ModuleBoard::Options o;
  o.cpu_watchdog = 1600 * kMs;
  o.pio9_timeout = 100 * kMs;
  return o;
}

TEST(ModuleBoard, PulsedInTimeNeitherWatchdogFires) {
  ModuleBoard b(Watched());
  g_gap = 90 * kMs;
  b.Start(PulsingImage);
  EXPECT_EQ(b.RunFor(3000 * kMs), Machine::StopReason::kDeadline);
  EXPECT_EQ(b.WatchdogResets(), 0);
  // Rises come at about 0, 90, 180 and so on up to 2970 ms, which makes 34; the port accesses
  // stretch each period a little, so 33 is accepted too.
  EXPECT_GE(b.Pio9Pulses(), 33u);
  EXPECT_LE(b.Pio9Pulses(), 34u);
}

// The first pulse rises near 0 and the next is due after 110 ms, so the 100 ms time-out ends
// first. The processor watchdog, at 1600 ms, is still far off.
TEST(ModuleBoard, Pio9GapLongerThanItsTimeoutResetsTheBoard) {
  ModuleBoard b(Watched());
  g_gap = 110 * kMs;
  b.Start(PulsingImage);
  EXPECT_EQ(b.RunFor(3000 * kMs), Machine::StopReason::kFault);
  ASSERT_EQ(b.WatchdogResets(), 1);
  EXPECT_EQ(b.Resets()[0], "PIO9 watchdog");
  EXPECT_FALSE(b.M().Alive());
  EXPECT_NEAR(double(b.M().Now()), double(100 * kMs), double(kMs));
}

// Five PIO9 pulses 10 ms apart, then none; g_last_rise is when the last one rose.
sim::Time g_last_rise;
int FivePulsesThenSilence() {
  for (int i = 0; i < 5; ++i) {
    OutPortW(0xFF74, uint16_t(InPortW(0xFF74) | 0x0200));
    // Overwritten on each pass, so the fifth rise remains, at about 40 ms. It is read before the
    // line drops because the time-out counts from the rise.
    g_last_rise = Machine::Current()->Now();
    OutPortW(0xFF74, uint16_t(InPortW(0xFF74) & ~0x0200));
    sim::Time until = Machine::Current()->Now() + 10 * kMs;
    while (Machine::Current()->Now() < until) InPortB(0x80);
  }
  for (;;) InPortB(0x80);
}

TEST(ModuleBoard, Pio9TimeOutFollowsTheLastPulseWithOrWithoutTheWriteLog) {
  sim::Time reset_at[2] = {};
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "with the write log" : "without the write log");
    ModuleBoard::Options o;
    o.pio9_timeout = 100 * kMs;
    o.keep_pio_writes = keep;
    ModuleBoard b(o);
    b.Start(FivePulsesThenSilence);
    EXPECT_EQ(b.RunFor(1000 * kMs), Machine::StopReason::kFault);
    EXPECT_EQ(b.Pio9Pulses(), 5u);
    ASSERT_EQ(b.WatchdogResets(), 1);
    // The bool is the index: false is 0, true is 1. The comparison after the loop needs both times
    // to be equal, so keeping the log must not shift the reset.
    reset_at[keep] = b.M().Now();
    EXPECT_GE(reset_at[keep], g_last_rise + 100 * kMs);
    EXPECT_LE(reset_at[keep], g_last_rise + 100 * kMs + 10 * sim::kUs);
  }
  EXPECT_EQ(reset_at[0], reset_at[1]);
}

// Without the external watchdog the board only counts PIO9's rises; with it, each one
// also restarts the watchdog: the count is the same either way.
TEST(ModuleBoard, Pio9PulsesAreCountedWithOrWithoutTheExternalWatchdog) {
  for (sim::Time timeout : {sim::Time(0), 100 * kMs}) {
    SCOPED_TRACE(timeout ? "watchdog fitted" : "no watchdog");
    ModuleBoard::Options o;
    o.pio9_timeout = timeout;
    ModuleBoard b(o);
    b.Start(FivePulsesThenSilence);
    // Rises at about 0, 10 and 20 ms fall inside 25 ms. The second run continues to 100 ms in
    // total: past the fifth rise, but short of a reset due near 140 ms.
    EXPECT_EQ(b.RunFor(25 * kMs), Machine::StopReason::kDeadline);
    EXPECT_EQ(b.Pio9Pulses(), 3u);
    EXPECT_EQ(b.RunFor(75 * kMs), Machine::StopReason::kDeadline);
    EXPECT_EQ(b.Pio9Pulses(), 5u);
    EXPECT_EQ(b.WatchdogResets(), 0);
  }
}

TEST(ModuleBoard, ProcessorWatchdogFiresWithoutItsRestartSequence) {
  ModuleBoard::Options o;
  o.cpu_watchdog = 1600 * kMs;
  ModuleBoard b(o);
  b.Start([] {
    for (;;) {  // pulses PIO9 but never writes AAh 55h
      OutPortW(0xFF74, 0x0200);
      OutPortW(0xFF74, 0x0000);
    }
    // Not reached, but it makes the lambda return int like the other images; without it the
    // deduced type would be void.
    return 0;
  });
  EXPECT_EQ(b.RunFor(2000 * kMs), Machine::StopReason::kFault);
  ASSERT_EQ(b.WatchdogResets(), 1);
  EXPECT_EQ(b.Resets()[0], "processor watchdog");
  ASSERT_FALSE(b.M().Faults().empty());
  EXPECT_NE(b.M().Faults()[0].find("watchdog"), std::string::npos);
}

TEST(ModuleBoard, FarCallToTheResetEntryIsReportedAsARestart) {
  ModuleBoard b;
  b.Start([] {
    // Segment FFFFh, offset 0 is linear address FFFF0h, the x86 reset entry.
    FarCall(0xFFFF0000u);
    return 0;
  });
  EXPECT_EQ(b.RunFor(10 * kMs), Machine::StopReason::kRestart);
  EXPECT_TRUE(b.M().RestartRequested());
}

TEST(ModuleBoard, LedsAreLitWhenTheirLineIsALowOutput) {
  ModuleBoard b;
  EXPECT_FALSE(b.ErrorLedLit());
  EXPECT_FALSE(b.ActivityLedLit());
  // 0600h makes PIO25 and PIO26 outputs; 0400h then latches PIO26 high and PIO25 low, which lights
  // the error LED alone.
  OutPortW(0xFF76, 0x0600);
  OutPortW(0xFF7A, 0x0400);
  EXPECT_TRUE(b.ErrorLedLit());
  EXPECT_FALSE(b.ActivityLedLit());
}

// The check every test gets: a model warning fails the test unless the test announced it.
TEST(ModuleBoard, AModelWarningNobodyExpectedFailsTheTestAndAnAnnouncedOneDoesNot) {
  EXPECT_NONFATAL_FAILURE(
      {
        ModuleBoard b;
        b.M().Warn("serial FF10h: something odd");
      },
      "unexpected model warning: serial FF10h: something odd");
  // Announced only after the first check, so it cannot excuse that warning, and before the second
  // is raised. Part of the warning's text is enough.
  testsupport::ExpectModelWarnings("something odd");
  ModuleBoard b;
  b.M().Warn("serial FF10h: something odd");
}

}  // namespace

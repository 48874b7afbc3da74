// The user timer service on the module board, whose OS raises interrupt 09h every 1 ms
// (after advancing its own tick) and 1Ch every 55 ms: vectors taken and given back, served
// and dropped ticks, the counters, the user routine in interrupt context, and the close a
// restart runs.
#include "timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "boards/module_board.h"
#include "com.h"
#include "race_support.h"
#include "syslib.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::Time;

// What the installed user routine does on each call; set by the test.
std::function<void()> g_on_tick;
uint32_t g_calls = 0;
// The count goes up before the test's own action runs, so inside g_on_tick the first call sees
// g_calls as 1.
void RecordingUserTimer(void) {
  ++g_calls;
  if (g_on_tick) g_on_tick();
}

// The service's calls are made by the test itself, as program context; the board's OS is
// booted (tick, vectors, 1 ms timer) but no image runs.
struct TimerService : ::testing::Test {
  sim::ModuleBoard board;
  sim::Machine& m = board.M();

  TimerService() {
    board.Os().Boot();
    g_on_tick = nullptr;
    g_calls = 0;
  }
  // The action captures locals of a test body by reference and must not outlive the test. This
  // body runs before the board member is destroyed, so no tick can reach the action during
  // teardown.
  ~TimerService() override { g_on_tick = nullptr; }

  // Time passes with interrupts served, as for code busy elsewhere (also inside a routine).
  void Spin(Time d) { racesupport::Spin(m, d); }
  uint32_t Vector(uint8_t type) { return m.Mem().Vector(type); }
  uint32_t OsHandler(uint8_t type) { return board.Os().OwnHandler(type); }
  // Interrupts are off during the read so that a tick cannot change the 32-bit count between its
  // halves. Restoring the saved flags, rather than enabling interrupts, keeps the caller's state.
  uint32_t Count() {
    CpuFlags f = SaveFlags();
    DisableInts();
    uint32_t n = TimerMsCount;
    RestoreFlags(f);
    return n;
  }
};

TEST_F(TimerService, OpenTakesBothVectorsCloseGivesThemBackAndRepeatsChangeNothing) {
  ASSERT_EQ(Vector(0x09), OsHandler(0x09));
  ASSERT_EQ(Vector(0x1C), OsHandler(0x1C));
  EXPECT_EQ(TimerClose(), 0) << "close before any open";
  EXPECT_EQ(Vector(0x09), OsHandler(0x09));
  EXPECT_EQ(Vector(0x1C), OsHandler(0x1C));

  ASSERT_EQ(TimerOpen(), TimerOpened);
  EXPECT_EQ(bTimerOpen, 1);
  EXPECT_EQ(Vector(0x09), CodeAddr(Timer_Isr));
  EXPECT_EQ(Vector(0x1C), CodeAddr(Timer1C_Isr));
  EXPECT_TRUE(m.InterruptsEnabled());
  // The extra 100 us moves each later reading away from a tick edge. From 5.1 ms, a further 2 ms
  // takes in the edges at 6 and 7 ms, hence exactly two more counts.
  Spin(5 * kMs + 100 * kUs);
  const uint32_t before = Count();
  EXPECT_EQ(before, 5u);

  // A second open must not save the vectors again: it would store the service's own handlers as
  // the old ones, and the close below would then give back Timer_Isr instead of the OS handler.
  EXPECT_EQ(TimerOpen(), TimerAlreadyOpen);
  EXPECT_EQ(Count(), before) << "a second open leaves the count running";
  EXPECT_EQ(Vector(0x09), CodeAddr(Timer_Isr));
  Spin(2 * kMs);
  EXPECT_EQ(Count(), before + 2);

  EXPECT_EQ(TimerClose(), 0);
  EXPECT_EQ(bTimerOpen, 0);
  EXPECT_EQ(Vector(0x09), OsHandler(0x09));
  EXPECT_EQ(Vector(0x1C), OsHandler(0x1C));
  EXPECT_TRUE(m.InterruptsEnabled());
  Spin(3 * kMs);
  EXPECT_EQ(Count(), before + 2) << "nothing counts while closed";
  EXPECT_EQ(TimerClose(), 0);
  EXPECT_EQ(Vector(0x09), OsHandler(0x09));

  ASSERT_EQ(TimerOpen(), TimerOpened);
  EXPECT_EQ(Count(), 0u) << "the count restarts at each open";
}

// The OS advances its tick before it raises 09h, so taking that vector does not stop OS time. Both
// counts are taken over the same 20 edges and must agree.
TEST_F(TimerService, OsKeepsItsTickWhileTheServiceOwnsTheVectorAndEveryTickIsServed) {
  InstallUserTimer(RecordingUserTimer);
  const uint32_t os_ticks = board.Os().Ticks();
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(20 * kMs + 100 * kUs);
  EXPECT_EQ(board.Os().Ticks() - os_ticks, 20u);
  EXPECT_EQ(Count(), 20u);
  EXPECT_EQ(g_calls, 20u) << "one call of the user routine per served tick";
  EXPECT_EQ(bTimerBusy, 0);
}

// The call count runs 0, 3, 5, 5, 7: three ticks after the install, two more after the ignored
// null, none while closed and two after the new open.
TEST_F(TimerService, InstalledRoutineStaysAcrossCloseAndOpenAndANullRoutineIsIgnored) {
  EXPECT_EQ(UserTimerFun, DummyUserTimer);
  InstallUserTimer(nullptr);
  EXPECT_EQ(UserTimerFun, DummyUserTimer) << "at load the dummy, and a null leaves it";
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(3 * kMs);
  EXPECT_EQ(g_calls, 0u);

  InstallUserTimer(RecordingUserTimer);
  Spin(3 * kMs);
  EXPECT_EQ(g_calls, 3u) << "installed while ticks are served";
  InstallUserTimer(nullptr);
  Spin(2 * kMs);
  EXPECT_EQ(g_calls, 5u);

  TimerClose();
  Spin(3 * kMs);
  EXPECT_EQ(g_calls, 5u);
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(2 * kMs);
  EXPECT_EQ(g_calls, 7u) << "called again without a new install";
}

TEST_F(TimerService, TickArrivingWhileTheRoutineStillRunsIsDroppedUncounted) {
  StopWatchMask = 0x0001;
  CountDown[0] = 1000;
  // The third call runs for 2.5 ms: the two ticks that come meanwhile find the service busy.
  g_on_tick = [&] {
    // Spin serves interrupts, so ticks do enter the handler while this call is still running. The
    // call starts at 3 ms and ends at 5.5 ms, so the ticks at 4 and 5 ms are dropped. Of ten
    // interrupts eight are served, and CountDown[0] ends at 992.
    if (g_calls == 3) Spin(2500 * kUs);
  };
  InstallUserTimer(RecordingUserTimer);
  const uint64_t raised = board.Os().TimerInterrupts();
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(10 * kMs + 100 * kUs);
  const uint32_t ints = uint32_t(board.Os().TimerInterrupts() - raised);
  EXPECT_EQ(ints, 10u) << "the OS raised 09h every millisecond";
  EXPECT_EQ(Count(), ints - 2);
  EXPECT_EQ(g_calls, ints - 2) << "no call for a dropped tick";
  EXPECT_EQ(StopWatch[0], ints - 2);
  EXPECT_EQ(CountDown[0], 1000 - (ints - 2));
  EXPECT_EQ(bTimerBusy, 0);
}

// Mask 00A5h has bits 0, 2, 5 and 7 set, so after five ticks those stopwatches gain 5 (2 becomes
// 7) and the others keep their values. Count-downs ignore the mask: 6 becomes 1, while 4 reaches 0
// and stays there. In the second case FFFFFFFEh + 5 wraps to 3, and the high byte of FF02h affects
// none of the eight.
TEST_F(TimerService, StopwatchesRunByMaskAndWrapCountDownsStopAtZero) {
  struct Case {
    const char* what;
    uint16_t mask;
    uint32_t watch[8], count[8];
    uint32_t want_watch[8], want_count[8];
  };
  const Case cases[] = {
      {"five ticks", 0x00A5,
       {0, 1, 2, 3, 4, 5, 6, 7},
       {5, 4, 6, 0, 1, 100, 0, 0xFFFFFFFFu},
       {5, 1, 7, 3, 4, 10, 6, 12},
       {0, 0, 1, 0, 0, 95, 0, 0xFFFFFFFAu}},
      {"wrap from FFFFFFFFh", 0xFF02,
       {0, 0xFFFFFFFEu, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 3, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  ASSERT_EQ(TimerOpen(), TimerOpened);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mask and both arrays are set with interrupts off, so no tick can work on a half-loaded
    // case. They are off again while the results are read, so the values all belong to the same
    // tick.
    DisableInts();
    StopWatchMask = c.mask;
    for (int i = 0; i < 8; ++i) {
      StopWatch[i] = c.watch[i];
      CountDown[i] = c.count[i];
    }
    EnableInts();
    Spin(5 * kMs);
    DisableInts();
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(StopWatch[i], c.want_watch[i]) << "stopwatch " << i;
      EXPECT_EQ(CountDown[i], c.want_count[i]) << "count-down " << i;
    }
    EnableInts();
  }
  // Closed, the counters stand still and keep their values for the next open.
  TimerClose();
  const uint32_t watch1 = StopWatch[1];
  CountDown[5] = 7;
  Spin(4 * kMs);
  EXPECT_EQ(StopWatch[1], watch1);
  EXPECT_EQ(CountDown[5], 7u);
  // The mask is still FF02h from the last case, so stopwatch 1 goes on from its kept value, and
  // count-down 5 goes from 7 to 5.
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(2 * kMs);
  EXPECT_EQ(StopWatch[1], watch1 + 2);
  EXPECT_EQ(CountDown[5], 5u);
}

TEST_F(TimerService, CanAndSerialInterruptsAreServedInsideTheUserRoutine) {
  ASSERT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
  sim::SerialHost& host = board.HostLine().Host();
  board.HostFollowsPort();
  // A stand-in for the CAN handler on INT0, counting its calls.
  static int can_isr_calls;
  can_isr_calls = 0;
  // The vector needs a plain function without captures. A static member of a local class is one,
  // and it can reach can_isr_calls because that is static as well.
  struct CanIsrStub {
    static void Isr(void) {
      ++can_isr_calls;
      // Ends the interrupt for type 0Ch, the same number as the vector set below. Without it INT0
      // would stay in service and block later ones.
      OutPortW(0xFF22, 0x000C);
    }
  };
  m.Mem().SetVector(0x0C, CodeAddr(CanIsrStub::Isr));
  OutPortW(0xFF38, 0x0005);

  uint32_t bytes_in_routine = 0;
  int can_in_routine = 0;
  // Just the first call does the work. At 114900 bit/s a byte of ten bits takes about 87 us, so
  // both bytes arrive within some 175 us. INT0 comes at 100 us, while they are still arriving, and
  // the 500 us wait ends well before the next tick.
  g_on_tick = [&] {
    if (g_calls != 1) return;
    host.Send("ab");
    m.After(100 * kUs, [&] {
      board.Pb().SetInt0(true);
      board.Pb().SetInt0(false);
    });
    // Differences across the wait are kept, so the test counts what was served inside the routine
    // and not what came after it returned.
    const uint32_t rcnt = Com_1.Rcnt;
    const int can = can_isr_calls;
    Spin(500 * kUs);
    bytes_in_routine = Com_1.Rcnt - rcnt;
    can_in_routine = can_isr_calls - can;
  };
  InstallUserTimer(RecordingUserTimer);
  ASSERT_EQ(TimerOpen(), TimerOpened);
  Spin(2 * kMs);
  EXPECT_EQ(bytes_in_routine, 2u);
  EXPECT_EQ(can_in_routine, 1);
  EXPECT_EQ(ReadCom_1(), 'a');
  EXPECT_EQ(ReadCom_1(), 'b');
}

TEST_F(TimerService, TextFromTheRoutineWhileTheHostLinkIsClosedIsDropped) {
  sim::SerialHost& host = board.HostLine().Host();
  int16_t result = 0;
  g_on_tick = [&] { result = ToComStr_1(">SendFaile\r"); };
  InstallUserTimer(RecordingUserTimer);
  ASSERT_EQ(TimerOpen(), TimerOpened);
  // The heap in use is noted before the first install. Both closed phases must come back to this
  // figure, so a dropped text leaves no buffer behind.
  const size_t heap = m.HeapInUse();

  struct Phase { const char* what; bool open; int16_t result; };
  const Phase phases[] = {
      {"never opened", false, ComErrNotInstalled},
      {"open", true, ComOk},
      {"closed again", false, ComErrNotInstalled},
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.what);
    if (p.open) {
      ASSERT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
      board.HostFollowsPort();
    } else if (Com_1.bInstalled) {
      ASSERT_EQ(RestoreCom_1(), ComOk);
      Spin(200 * kUs);  // the byte the restore cut short ends on the line
    }
    host.ClearReceived();
    const uint32_t calls = g_calls;
    Spin(3 * kMs);
    // At least two calls in this phase mean that result comes from the current state of the link
    // and not from the phase before.
    EXPECT_GE(g_calls, calls + 2);
    EXPECT_EQ(result, p.result);
    if (!p.open) {
      EXPECT_EQ(Com_1.OutV410Buf, nullptr);
      EXPECT_EQ(m.HeapInUse(), heap);
    }
    Spin(2 * kMs);  // what was queued leaves the port
    if (p.open) {
      // The line is 11 characters long, so 22 cover two of them. How many more follow depends on
      // the ticks served, so the rest is not compared.
      EXPECT_EQ(host.ReceivedText().substr(0, 22), ">SendFaile\r>SendFaile\r");
    } else {
      EXPECT_EQ(host.ReceivedText(), "");
    }
  }
}

TEST_F(TimerService, RestartCloseRegisteredByOpenGivesBothVectorsBack) {
  EXPECT_EQ(RestartCloseFun, nullptr);
  RunRestartClose();  // nothing registered: nothing happens
  ASSERT_EQ(TimerOpen(), TimerOpened);
  InstallUserTimer(RecordingUserTimer);
  Spin(2 * kMs);
  ASSERT_NE(RestartCloseFun, nullptr);
  // The close is reached through the registered pointer alone. Both vectors must be back
  // afterwards, since a tick would otherwise still enter the service during a restart.
  RunRestartClose();
  EXPECT_EQ(bTimerOpen, 0);
  EXPECT_EQ(Vector(0x09), OsHandler(0x09));
  EXPECT_EQ(Vector(0x1C), OsHandler(0x1C));
  const uint32_t calls = g_calls;
  Spin(3 * kMs);
  EXPECT_EQ(g_calls, calls) << "no routine of the service runs after the close";
  RunRestartClose();  // closed already: harmless
  EXPECT_EQ(Vector(0x09), OsHandler(0x09));
}

}  // namespace

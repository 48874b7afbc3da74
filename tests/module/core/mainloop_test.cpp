// Start-up and the service loop, seen from the bench: passes are counted by the
// watchdog pulses on PIO9 (two per pass), frames and errors arrive as CAN interrupts.
#include <gtest/gtest.h>

#include "boards/module_board.h"
#include "canpio.h"
#include "mainloop.h"
#include "recording_hooks.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::Machine;

// The controller's status register (port 2), as far as the loop reads it.
struct CanStatusPort : sim::PortDevice {
  uint8_t sr = 0x00;
  uint8_t ReadB(uint16_t) override { return sr; }
  void WriteB(uint16_t, uint8_t) override {}
};

// What the CAN interrupt will do once it exists: a frame restarts the activity count and
// lights the activity LED; an error cause lights the error LED.
enum CanEvent { kFrame, kError };
CanEvent g_event;
void FakeCanIsr(void) {
  if (g_event == kFrame) {
    RxLedCount = 0;
    ActivityLEDOn();
  } else {
    ErrorLEDOn();
  }
  OutPortW(0xFF22, 0x000C);
}

struct ServiceLoop : ::testing::Test {
  sim::ModuleBoard board;
  CanStatusPort status;
  uint64_t pass = 0;  // the pass whose first watchdog pulse the run stopped at

  ServiceLoop() {
    // The loop reads the controller's status register only: a fake one stands in for the chip.
    board.M().Ports().Detach(&board.Can());
    board.M().Ports().Attach(0x02, 0x02, &status);
    g_hooks = HookRecord{};
    g_hook_board = &board;
  }
  ~ServiceLoop() override { g_hook_board = nullptr; }

  // Starts the image and runs to the first pulse of pass 1.
  void Boot() {
    board.Start();
    RunPasses(1);
  }
  // Runs until n more passes have begun; stops inside the first watchdog refresh of the last.
  void RunPasses(uint64_t n) {
    uint64_t target = 2 * (pass + n) - 1;
    ASSERT_EQ(board.RunUntil([&] { return board.Pio9Pulses() >= target; }, 100 * kSec), Machine::StopReason::kCondition);
    pass += n;
  }
  // A CAN interrupt edge on INT0, taken as soon as the loop enables interrupts again.
  void CanInterrupt(CanEvent e) {
    g_event = e;
    board.M().Mem().SetVector(0x0C, CodeAddr(FakeCanIsr));
    board.Pb().WriteW(0xFF38, 0x0005);
    board.Pb().SetInt0(true);
    board.Pb().SetInt0(false);
  }
};

TEST_F(ServiceLoop, StartUpSetsUpTheBoardBeforeUserInitAndTheFirstPass) {
  Boot();
  ASSERT_EQ(g_hooks.inits, 1);
  EXPECT_EQ(g_hooks.sysconfig_at_init & 0x0500, 0x0500) << "InitLib ran";
  EXPECT_EQ(g_hooks.os_flag_at_init, 0) << "ClearOsFlag ran";
  EXPECT_EQ(g_hooks.pulses_at_init, 0u) << "no refresh before the loop";
  EXPECT_TRUE(g_hooks.interrupts_at_init);
  EXPECT_EQ(g_hooks.idle_limit_at_init, 60000u);
  // LEDs, PIO29 and the CAN reset are outputs; LEDs dark, reset released, PIO29 low.
  const uint16_t lines = 0x2604;
  EXPECT_EQ(g_hooks.pio1_mode_at_init & lines, lines);
  EXPECT_EQ(g_hooks.pio1_dir_at_init & lines, 0);
  EXPECT_EQ(g_hooks.pio1_data_at_init & lines, 0x0604);
  EXPECT_EQ(g_hooks.loops, 0u);
  // PIO29 went high during set-up and low before the loop, and stays low.
  bool was_high = false;
  for (const auto& w : board.Pb().DataWrites())
    if (w.group == 1 && (w.value & 0x2000)) was_high = true;
  EXPECT_TRUE(was_high);
  RunPasses(1000);
  EXPECT_FALSE(board.Pb().PinLevel(29));
}

TEST_F(ServiceLoop, WatchdogIsRefreshedTwicePerPass) {
  Boot();
  uint64_t restarts = board.Pb().WatchdogRestarts();
  RunPasses(500);
  EXPECT_EQ(g_hooks.loops, 500u) << "one UserLoop per two pulses";
  EXPECT_EQ(board.Pb().WatchdogRestarts() - restarts, 1000u);
}

TEST_F(ServiceLoop, ActivityLedGoesDarkOnThe102ndPassAfterAFrame) {
  Boot();
  RunPasses(200);
  EXPECT_FALSE(board.ActivityLedLit());
  CanInterrupt(kFrame);  // taken in this pass, before its LED step
  RunPasses(100);
  EXPECT_TRUE(board.ActivityLedLit());
  RunPasses(1);
  EXPECT_TRUE(board.ActivityLedLit()) << "the 101st pass found 100";
  RunPasses(1);
  EXPECT_FALSE(board.ActivityLedLit()) << "the 102nd pass found 101";
  // A frame later on restarts the count.
  CanInterrupt(kFrame);
  RunPasses(101);
  EXPECT_TRUE(board.ActivityLedLit());
  RunPasses(1);
  EXPECT_FALSE(board.ActivityLedLit());
}

TEST_F(ServiceLoop, ErrorLedGoesDarkOnceTheCounterPasses50000WithStatusClear) {
  Boot();
  CanInterrupt(kError);  // lit in pass 1, which takes counter value 0
  RunPasses(50001);
  EXPECT_TRUE(board.ErrorLedLit()) << "pass 50001 took 50000";
  RunPasses(1);
  EXPECT_FALSE(board.ErrorLedLit()) << "pass 50002 took 50001 with the status clear";
  // The counter restarted at 0: an error lit now lasts another 50001 passes.
  CanInterrupt(kError);
  RunPasses(50001);
  EXPECT_TRUE(board.ErrorLedLit());
  RunPasses(1);
  EXPECT_FALSE(board.ErrorLedLit());
}

class ErrorStatus : public ServiceLoop, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ErrorStatus, KeepsTheErrorLedLitUntilBothBitsClear) {
  status.sr = GetParam();
  Boot();
  CanInterrupt(kError);
  RunPasses(60000);
  EXPECT_TRUE(board.ErrorLedLit());
  status.sr = uint8_t(GetParam() & 0x3F);  // other status bits do not matter
  RunPasses(1);
  EXPECT_FALSE(board.ErrorLedLit()) << "the next pass above 50000 tests again";
}

INSTANTIATE_TEST_SUITE_P(Bits, ErrorStatus, ::testing::Values(0x40, 0x80, 0xC0, 0xFF));

TEST_F(ServiceLoop, ErrorLedCounterWrapsAndNeeds50001PassesAgain) {
  status.sr = 0x80;  // bus-off
  Boot();
  CanInterrupt(kError);
  // Pass p takes (p - 1) mod 65536: clear the status when the counter has wrapped to 100.
  RunPasses(65536 + 100);
  EXPECT_TRUE(board.ErrorLedLit());
  status.sr = 0x00;
  RunPasses(49901);
  EXPECT_TRUE(board.ErrorLedLit()) << "passes taking 100 to 50000 do not test";
  RunPasses(1);
  EXPECT_FALSE(board.ErrorLedLit()) << "the pass taking 50001 tests and finds the status clear";
}

TEST_F(ServiceLoop, RestartModuleCallsTheResetEntry) {
  board.Start([] {
    RestartModule();
    return 0;
  });
  EXPECT_EQ(board.RunFor(10 * kMs), Machine::StopReason::kRestart);
  EXPECT_TRUE(board.M().RestartRequested());
  EXPECT_EQ(RebootVector, 0xFFFF0000u);
}

}  // namespace

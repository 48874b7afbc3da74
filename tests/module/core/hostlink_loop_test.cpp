// The host link in the running image: start-up opens it, the service loop collects host
// commands, and the idle flush counts the loop's receiver calls (three per pass; a pass
// is seen from the bench as two watchdog pulses on PIO9).
#include <gtest/gtest.h>

#include <string>

#include "boards/module_board.h"
#include "com.h"
#include "hostrecv.h"

namespace {

using sim::kMs;
using sim::kSec;
using sim::Machine;

struct HostLinkLoop : ::testing::Test {
  sim::ModuleBoard board;
  sim::SerialHost& host = board.HostLine().Host();

  HostLinkLoop() {
    board.Start();
    // Start-up is over at the loop's first watchdog pulse (the configuration store's
    // EEPROM write cycles take a few tens of milliseconds).
    board.RunUntil([&] { return board.Pio9Pulses() > 0; }, kSec);
    board.HostFollowsPort();
  }
  uint64_t Passes() const { return board.Pio9Pulses() / 2; }
  void RunUntil(const std::function<bool()>& done) {
    ASSERT_EQ(board.RunUntil(done, 10 * kSec), Machine::StopReason::kCondition);
  }
};

TEST_F(HostLinkLoop, StartUpOpensTheLinkAndTheLoopRunsACommand) {
  EXPECT_EQ(board.Serial(1).Control(), 0x10E1);
  EXPECT_EQ(board.Serial(1).Divisor(), 22);
  EXPECT_EQ(IdleLimit, 60000u);
  host.Send("S\r");
  RunUntil([&] { return host.ReceivedText().size() >= 5; });
  EXPECT_EQ(host.ReceivedText(), ">0C0\r");
  EXPECT_EQ(CmdLen, 0);
}

TEST_F(HostLinkLoop, IdleFlushDropsAStalledCommandAfterTheLimitInReceiverCalls) {
  host.Send("t12");
  RunUntil([] { return CmdLen == 3; });
  const uint64_t from = Passes();
  RunUntil([] { return CmdLen == 0; });
  // 60002 empty calls at three per pass.
  EXPECT_NEAR(double(Passes() - from), 60002.0 / 3, 2.0);
  // The receiver is ready for the next command after the flush.
  host.Send("S\r");
  RunUntil([&] { return host.ReceivedText().size() >= 5; });
  EXPECT_EQ(host.ReceivedText(), ">0C0\r");
}

}  // namespace

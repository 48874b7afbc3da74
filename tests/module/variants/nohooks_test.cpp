// The image with empty hooks on the module board, both watchdogs fitted.
#include <gtest/gtest.h>

#include "boards/module_board.h"

namespace {

using sim::kSec;
using sim::Machine;
using sim::ModuleBoard;

TEST(NoHooksImage, RunsTenVirtualSecondsWithoutAWatchdogReset) {
  ModuleBoard::Options o;
  // Far tighter than the board's usual values: the service loop refreshes every pass.
  o.cpu_watchdog = 1600 * sim::kMs;
  o.pio9_timeout = 1000 * sim::kMs;
  ModuleBoard board(o);
  board.Start();
  EXPECT_EQ(board.RunFor(10 * kSec), Machine::StopReason::kDeadline);
  EXPECT_TRUE(board.M().Alive());
  EXPECT_EQ(board.WatchdogResets(), 0);
  EXPECT_TRUE(board.M().Faults().empty());
  EXPECT_GT(board.Pio9Pulses(), 10000u);
  // The deadline may fall inside a protected step, with the 10000th tick's interrupt pending.
  EXPECT_GE(board.Os().Ticks(), 9999u);
  EXPECT_LE(board.Os().Ticks(), 10000u);
}

}  // namespace

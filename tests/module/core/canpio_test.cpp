// The CAN interface's board lines: set-up, the controller's reset pulse, LEDs and PIO29.
#include <gtest/gtest.h>

#include "boards/module_board.h"
#include "canpio.h"
#include "machine/checkers.h"
#include "target.h"

namespace {

struct CanPioTest : ::testing::Test {
  sim::ModuleBoard board;
  sim::Am186esPeripherals& pb = board.Pb();
};

TEST_F(CanPioTest, InitCanPioLeavesLedsDarkPio29HighAndPulsesTheReset) {
  // An unrelated output of group 1 (PIO16, driven high) must come through untouched.
  OutPortW(0xFF76, 0x0001);
  OutPortW(0xFF7A, 0x0001);
  size_t first = pb.DataWrites().size();
  InitCanPio();
  for (int line : {18, 25, 26, 29}) EXPECT_TRUE(pb.IsOutput(line)) << line;
  EXPECT_FALSE(board.ErrorLedLit());
  EXPECT_FALSE(board.ActivityLedLit());
  EXPECT_TRUE(pb.PinLevel(29));
  EXPECT_TRUE(pb.PinLevel(18)) << "reset released";
  EXPECT_TRUE(pb.PinLevel(16));
  // The last two data writes are the reset pulse: PIO18 low, then high, nothing else changed.
  const auto& w = pb.DataWrites();
  ASSERT_GE(w.size(), first + 2);
  uint16_t low = w[w.size() - 2].value, high = w.back().value;
  EXPECT_EQ(low & PIO1_CAN_RESET, 0u);
  EXPECT_EQ(high, low | PIO1_CAN_RESET);
  for (size_t i = first; i < w.size(); ++i) EXPECT_EQ(w[i].group, 1);
}

TEST_F(CanPioTest, EachLineRoutineChangesOnlyItsBit) {
  InitCanPio();
  struct Case { void (*fn)(void); int line; bool level; };
  const Case cases[] = {
      {ErrorLEDOn, 25, false},     {ErrorLEDOff, 25, true}, {ActivityLEDOn, 26, false},
      {ActivityLEDOff, 26, true},  {ClearPio29, 29, false}, {SetPio29, 29, true},
  };
  for (const Case& c : cases) {
    uint32_t before = pb.PinLevels();
    c.fn();
    uint32_t after = pb.PinLevels();
    EXPECT_EQ(pb.PinLevel(c.line), c.level) << c.line;
    EXPECT_EQ(before & ~(1u << c.line), after & ~(1u << c.line)) << c.line;
  }
}

TEST_F(CanPioTest, LineSwitchesAreProtectedReadModifyWrites) {
  sim::RmwChecker check(board.M(), 0xFF7A);
  InitCanPio();
  ErrorLEDOn();
  ActivityLEDOn();
  ErrorLEDOff();
  ActivityLEDOff();
  ClearPio29();
  EXPECT_TRUE(check.Violations().empty());
  EXPECT_GE(check.Pairs(), 8u);
}

}  // namespace

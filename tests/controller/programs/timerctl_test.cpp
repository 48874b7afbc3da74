// timerctl on the controller board, with the module's end of the slot line recording what
// arrives; and the start all three programs share: the slot prompt and opening COM0.
#include <gtest/gtest.h>

#include <string>

#include "program_bench.h"

namespace {

using bench::kMs;
using bench::ProgramBench;
using bench::TypeAheadQuit;
using screens::kTimerOff;
using screens::kTimerOn;
using sim::ControllerBoard;

const std::string& kStart = screens::kTimerctlStart;
const std::string& kMenu = screens::kTimerctlMenu;

TEST(Timerctl, KeysAAndBSendTheStartAndStopCommandsAndQuitEndsTheProgram) {
  bench::ExpectKeysAAndBSendTheirTexts({4, kStart, kMenu, kTimerOn, kTimerOff, ">CmdNoSupport\r", "x"});
}

const bench::TypeAheadRow kTypeAheadRows[] = {
    {"Start", "aq", kTimerOn},
    {"Stop", "bq", kTimerOff},
    {"StartStopStart", "abaq", kTimerOn + kTimerOff + kTimerOn},
};

TEST_P(TypeAheadQuit, CommandsTypedJustBeforeQuitLeaveWholeBeforeCom0Closes) { ExpectDeliveredWhole(1, kMenu); }

INSTANTIATE_TEST_SUITE_P(Timerctl, TypeAheadQuit, ::testing::ValuesIn(kTypeAheadRows), bench::RowName);

// The slot prompt comes again for every answer that is not a number 0 to 7, right after
// the echo of that answer; the first good answer is the slot.
TEST(SlotPrompt, ComesAgainUntilTheAnswerIsANumberFromZeroToSeven) {
  const struct { std::string typed, echoed; } bad[] = {
      {"\r", "\r\n"},
      {"x\r", "x\r\n"},
      {"8\r", "8\r\n"},
      {"-1\r", "-1\r\n"},
      {"  \r", "  \r\n"},
      {"70000\r", "70000\r\n"},
      {"65543\r", "65543\r\n"},  // 65543 cut to 16 bits would be 7
      {"9\b\r", "9\b \b\r\n"},   // erased: an empty answer
  };
  ProgramBench p;
  std::string want = kStart;
  for (const auto& r : bad) {
    p.Type(r.typed);
    want += r.echoed + screens::kPrompt;
    ASSERT_TRUE(p.RunUntilScreenEndsWith(want)) << r.typed;
    EXPECT_EQ(p.b.Route(), sim::Backplane::kNone) << "nothing routed yet";
  }
  ASSERT_TRUE(p.Open(7, kMenu));
  EXPECT_EQ(p.Screen(), want + "7\r\n" + kMenu);
  EXPECT_EQ(p.b.Route(), 7);
}

TEST(SlotPrompt, AnAnswerWithTextAfterItsNumberIsThatNumber) {
  ProgramBench p;
  p.Type(" 2x\r");
  ASSERT_TRUE(p.RunUntilScreenEndsWith(kMenu));
  EXPECT_EQ(p.b.Route(), 2);
}

// A COM0 that cannot be opened (no heap for its rings) is tried once more.
TEST(Com0Open, OneFailureIsOvercomeByTheRetry) {
  ProgramBench p;
  p.b.M().FailNextAllocations(1);
  ASSERT_TRUE(p.Open(3, kMenu)) << p.Screen();
  EXPECT_EQ(p.Screen(), kStart + "3\r\n" + kMenu) << "the first failure is not shown";
  EXPECT_EQ(p.b.Route(), 3);
}

TEST(Com0Open, TwoFailuresShowTheSecondCodeAndEndWithoutRoutingTheSlot) {
  ProgramBench p;
  p.b.M().FailNextAllocations(2);
  p.Type("3\r");
  ASSERT_TRUE(p.RunUntilEnded());
  EXPECT_EQ(p.Screen(), kStart + "3\r\n" + "Com 0 install error, code = -20\r\n");
  EXPECT_NE(p.b.Os().ExitStatus(), 0);
  EXPECT_EQ(p.b.Route(), sim::Backplane::kNone);
}

}  // namespace

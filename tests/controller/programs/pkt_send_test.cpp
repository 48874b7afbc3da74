// pkt_send on the controller board, with the module's end of the slot line recording what
// arrives.
#include <gtest/gtest.h>

#include <string>

#include "program_bench.h"

namespace {

using bench::kMs;
using bench::ProgramBench;
using bench::TypeAheadQuit;

const std::string& kStart = screens::kPktSendStart;
const std::string& kMenu = screens::kPktSendMenu;
using screens::kFrameA;
using screens::kFrameB;

TEST(PktSend, KeysAAndBSendExactlyTheirFramesAndTheScreenShowsNoMoreThanTheMenu) {
  ProgramBench p;
  ASSERT_TRUE(p.RunUntilScreenEndsWith(kStart));
  ASSERT_TRUE(p.Open(0, kMenu));
  EXPECT_EQ(p.b.Route(), 0);
  p.Type("a");
  p.Run(20 * kMs);
  EXPECT_EQ(p.Module(0).ReceivedText(), kFrameA);
  // What the module answers stays unread in the receive ring.
  p.Module(0).Send(">SendFaile\r");
  p.Type("QcAb");
  p.Run(20 * kMs);
  EXPECT_EQ(p.Module(0).ReceivedText(), kFrameA + kFrameB);
  p.Type("a");
  p.Run(20 * kMs);
  p.Type("q");
  ASSERT_TRUE(p.RunUntilEnded());
  EXPECT_EQ(p.b.Os().ExitStatus(), 0);
  EXPECT_EQ(p.Module(0).ReceivedText(), kFrameA + kFrameB + kFrameA) << "each key press sends its frame once";
  EXPECT_EQ(p.Screen(), kStart + "0\r\n" + kMenu);
  EXPECT_TRUE(p.Com0() == p.before) << "COM0's registers, its vector and the heap as before";
}

// The quit key waits until what was queued has left the port, so a frame typed just before
// it reaches the module whole.
const bench::TypeAheadRow kTypeAheadRows[] = {
    {"FrameA", "aq", kFrameA},
    {"FramesAB", "abq", kFrameA + kFrameB},
    {"FramesBBA", "bbaq", kFrameB + kFrameB + kFrameA},
};

TEST_P(TypeAheadQuit, FramesTypedJustBeforeQuitLeaveWholeBeforeCom0Closes) { ExpectDeliveredWhole(6, kMenu); }

INSTANTIATE_TEST_SUITE_P(PktSend, TypeAheadQuit, ::testing::ValuesIn(kTypeAheadRows), bench::RowName);

}  // namespace

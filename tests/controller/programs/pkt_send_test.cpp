// pkt_send on the controller board, with the module's end of the slot line recording what
// arrives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "program_bench.h"

namespace {

using bench::kMs;
using bench::ProgramBench;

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

struct QuitRow {
  const char* name;
  const char* keys;
};
const QuitRow kQuitRows[] = {{"FrameA", "aq"}, {"FramesAB", "abq"}, {"FramesBBA", "bbaq"}};

void PrintTo(const QuitRow& r, std::ostream* os) { *os << r.name; }

// The quit key waits until what was queued has left the port, so a frame typed just before
// it reaches the module whole. Each row in a process of its own.
class PktSendQuit : public ::testing::TestWithParam<QuitRow> {};

TEST_P(PktSendQuit, FramesTypedJustBeforeQuitLeaveWholeBeforeCom0Closes) {
  const QuitRow& r = GetParam();
  ProgramBench p;
  ASSERT_TRUE(p.Open(6, kMenu));
  p.Type(r.keys);
  ASSERT_TRUE(p.RunUntilEnded());
  std::string want;
  for (const char* k = r.keys; *k != 'q'; ++k) want += *k == 'a' ? kFrameA : kFrameB;
  p.Run(5 * kMs);
  EXPECT_EQ(p.Module(6).ReceivedText(), want);
  for (const sim::LineChar& c : p.Module(6).Received()) EXPECT_FALSE(c.framing_error || c.parity_error || c.brk);
  EXPECT_TRUE(p.Com0() == p.before);
}

INSTANTIATE_TEST_SUITE_P(TypeAhead, PktSendQuit, ::testing::ValuesIn(kQuitRows),
                         [](const ::testing::TestParamInfo<QuitRow>& i) { return std::string(i.param.name); });

}  // namespace

// The firmware image on the module board with a peer on its bus: at every table rate,
// frames of each kind go from the peer to the module and back, taking their time on the wire.
#include <gtest/gtest.h>

#include "can_driver_fixture.h"

namespace {

using namespace cantest;
using sim::Machine;

struct RoundTrip : ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, FramesOfEveryKindGoFromThePeerToTheModuleAndBack) {
  const uint32_t rate = CanBaudTable[GetParam()];
  const Time bit = sim::kSec / rate;
  sim::ModuleBoard board;
  CanTestPeer peer(board.Bus(), "peer");
  peer.SetBitRate(rate);
  // A variant that sets the rate and the accept-all filter, then echoes every frame
  // with the next identifier.
  int16_t init_rc = -1;
  g_user_init = [&] {
    int16_t rc = SetCanBaud(rate, 0, 0);
    if (rc == 0) rc = SetCanAccMask(0, 0xFFFFFFFFu);
    init_rc = rc;
  };
  g_user_loop = [] {
    Msg x;
    if (ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) SendCanMsg(x.ext, x.id + 1, x.rtr, x.len, x.data);
  };
  board.Start();
  ASSERT_EQ(board.RunUntil([&] { return init_rc >= 0; }, 1 * sim::kSec), Machine::StopReason::kCondition);
  ASSERT_EQ(init_rc, 0);
  board.RunFor(20 * bit);

  const std::vector<CanFrame> frames = {
      CanFrame::Std(0x120, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
      CanFrame::Ext(0x1ABCDE00, {0xA5, 0x5A, 0xFF}),
      CanFrame::Remote(0x300, 2),
      CanFrame::Remote(0x00012340, 0, true),
      CanFrame::Std(0x7F0, {}),
  };
  for (const CanFrame& f : frames) peer.Send(f);
  ASSERT_EQ(board.RunUntil([&] { return peer.Received().size() >= frames.size(); }, 2 * sim::kSec),
            Machine::StopReason::kCondition)
      << rate;
  for (size_t i = 0; i < frames.size(); ++i) {
    CanFrame want = frames[i];
    want.id += 1;
    const CanTestPeer::Rx& got = peer.Received()[i];
    EXPECT_TRUE(got.frame.SameAs(want)) << rate << ": " << got.frame.ToString() << " for " << want.ToString();
    EXPECT_EQ(got.end - got.start, sim::CanFrameBits(want) * bit) << rate;
  }
  EXPECT_EQ(peer.Sent().size(), frames.size());
  for (auto& r : board.Bus().Log()) EXPECT_EQ(r.outcome, CanBus::Outcome::kOk) << rate << " " << r.frame.ToString();
  EXPECT_EQ(GetCanRxCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(TableRates, RoundTrip, ::testing::Range(0, CAN_BAUD_TABLE_RATES),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::to_string(CanBaudTable[i.param]) + "bps";
                         });

TEST(RoundTripRates, AModuleAtAnotherRateThanThePeerExchangesNothing) {
  sim::ModuleBoard board;
  CanTestPeer peer(board.Bus(), "peer");
  peer.SetBitRate(250000);
  g_user_init = [] {
    SetCanBaud(500000, 0, 0);
    SetCanAccMask(0, 0xFFFFFFFFu);
  };
  board.Start();
  board.RunFor(10 * kMs);
  peer.Send(CanFrame::Std(0x100, {1}));
  board.RunFor(20 * kMs);
  EXPECT_TRUE(peer.Sent().empty());
  EXPECT_GT(board.Can().Rec(), 0) << "the module sees errors";
  EXPECT_TRUE(board.ErrorLedLit()) << "bus errors light the error LED";
  EXPECT_EQ(GetCanRxCount(), 0);
}

}  // namespace

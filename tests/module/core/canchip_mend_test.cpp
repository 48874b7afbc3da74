// What the driver does beyond the plain sequences: CanIsr serves events that come while
// the controller's INT is already active, nothing goes to a controller in reset mode, and
// a frame cut by reset mode does not stall the transmit chain. Each where the outcome
// depends on a choice of the controller, with both choices.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "can_driver_fixture.h"
#include "hostrecv.h"
#include "hostset.h"
#include "race_support.h"
#include "stored_config.h"

namespace {

using namespace cantest;
using sim::Machine;

std::vector<uint32_t> Seqs(const std::vector<Msg>& v) {
  std::vector<uint32_t> s;
  for (const Msg& x : v) s.push_back(SeqOf(x));
  return s;
}

// Parameter: whether releasing the receive buffer with another message pending makes a
// new INT edge (release_int_gap).
struct EventsWhileIntActive : ::testing::TestWithParam<bool> {};

TEST_P(EventsWhileIntActive, AFrameOrABusErrorAtAnyPointOfCanIsrIsServedAndLaterFramesStillArrive) {
  Bench b;
  b.can.Opts().release_int_gap = GetParam();
  int hook_calls_with_bei = 0;
  g_user_can_isr = [&](uint8_t ir) { hook_calls_with_bei += (ir & 0x80) != 0; };
  b.Up();
  // One CanIsr run for one frame, counted in preemption points from the one it is taken at.
  b.can.InjectFrame(Seq(0));
  uint64_t points = racesupport::PointsOf(b.m, [] { InPortB(0x80); });
  ASSERT_GT(points, 20u);
  uint32_t seq = 1;
  int errors = 0;
  for (uint64_t k = 1; k <= points + 1; ++k) {
    for (bool error : {false, true}) {
      b.can.InjectFrame(Seq(seq++));
      uint32_t second = seq;
      if (!error) ++seq;
      errors += error;
      b.m.AtPoint(k, [&b, error, second] {
        if (error) b.can.InjectBusError();
        else b.can.InjectFrame(Seq(second));
      });
      b.Idle(100 * kUs);
      b.peer.Send(Seq(seq++));
      b.Idle(300 * kUs);
    }
  }
  EXPECT_EQ(Seqs(b.Drain()), Upto(seq));
  EXPECT_EQ(hook_calls_with_bei, errors) << "every bus error reaches the hook in a round of its own";
  EXPECT_FALSE(b.can.IntActive());
}

TEST_P(EventsWhileIntActive, ABurstHeldInTheFifoIsTakenWhole) {
  Bench b;
  b.can.Opts().release_int_gap = GetParam();
  b.Up();
  // The CPU is busy with interrupts disabled while six frames arrive.
  CpuFlags f = SaveFlags();
  DisableInts();
  for (uint32_t n = 0; n < 6; ++n) {
    CanFrame f = Seq(n);
    f.dlc = 8;  // eleven FIFO bytes each
    b.peer.Send(f);
  }
  b.Idle(1 * kMs);
  ASSERT_EQ(b.can.RxMessages(), 5) << "64 bytes hold five of these";
  RestoreFlags(f);
  b.Idle(100 * kUs);
  b.peer.Send(Seq(6));
  b.Idle(300 * kUs);
  std::vector<uint32_t> expect = {0, 1, 2, 3, 4, 6};  // the sixth overran the FIFO
  EXPECT_EQ(Seqs(b.Drain()), expect);
  EXPECT_TRUE(b.board.ErrorLedLit()) << "data overrun";
}

INSTANTIATE_TEST_SUITE_P(ReleaseChoice, EventsWhileIntActive, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "NewEdge" : "IntHeld"; });

// ---- a backlog behind disabled interrupts, in the running image

// A module board whose image sets the controller to 1 Mbit/s with every frame accepted
// (single-frame mode off), and a peer at that rate.
struct BacklogBench {
  sim::ModuleBoard board;
  CanTestPeer peer;
  sim::Time hold_until = 0;

  static sim::ModuleBoard::Options Options(sim::ModuleBoard::Clock clock) {
    sim::ModuleBoard::Options o;
    o.clock = clock;
    o.eeprom_content = storedcfg::Eeprom(storedcfg::Config{});
    return o;
  }
  BacklogBench(sim::ModuleBoard::Clock clock, bool release_int_gap) : board(Options(clock)), peer(board.Bus(), "peer") {
    board.Can().Opts().release_int_gap = release_int_gap;
    peer.SetBitRate(1000000);
  }
  // Starts the image with `loop` as its loop hook and runs until its set-up is done.
  void Start(std::function<void()> loop) {
    int16_t init_rc = -1;
    g_user_init = [&] {
      int16_t rc = SetCanBaud(1000000, 0, 0);
      if (rc == 0) rc = SetCanAccMask(0, 0xFFFFFFFFu);
      init_rc = rc;
    };
    g_user_loop = std::move(loop);
    board.Start();
    ASSERT_EQ(board.RunUntil([&] { return init_rc >= 0; }, 1 * sim::kSec), Machine::StopReason::kCondition)
        << (board.M().Faults().empty() ? "" : board.M().Faults()[0]);
    g_user_init = nullptr;
    ASSERT_EQ(init_rc, 0);
    board.RunFor(100 * kUs);
  }
  // A stream of 60 zero-byte frames while the image's loop holds interrupts off for 1.5 ms.
  void StreamWhileHeld() {
    hold_until = board.M().Now() + 1500 * kUs;
    for (uint32_t n = 0; n < 60; ++n) peer.Send(CanFrame::Std(0x100 + n, {}));
  }
  // In the image's loop: the long protected step, when one is due; true when it ran.
  bool HoldWhenDue() {
    if (hold_until == 0) return false;
    CpuFlags f = SaveFlags();
    DisableInts();
    while (board.M().Now() < hold_until) InPortB(0x80);
    hold_until = 0;
    RestoreFlags(f);
    return true;
  }
};

// Parameters: the processor clock; whether releasing the receive buffer with another
// message pending makes a new INT edge.
using BacklogCase = std::tuple<sim::ModuleBoard::Clock, bool>;
struct BacklogOfShortFrames : ::testing::TestWithParam<BacklogCase> {};

// Interrupts are held off while a stream of zero-byte frames fills the receive FIFO and
// keeps coming: the interrupt that follows cannot take them all in its bounded rounds. The
// module must still take every later frame and finish every later transmission.
TEST_P(BacklogOfShortFrames, OneFrameEachWayStillPassesAfterwards) {
  BacklogBench b(std::get<0>(GetParam()), std::get<1>(GetParam()));
  sim::ModuleBoard& board = b.board;
  CanTestPeer& peer = b.peer;
  std::vector<uint32_t> ids;
  int sends = 0;
  uint8_t d[1] = {0x5A};
  ASSERT_NO_FATAL_FAILURE(b.Start([&] {
    b.HoldWhenDue();
    Msg x;
    while (ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) ids.push_back(x.id);
    for (; sends > 0; --sends) SendCanMsg(0, 0x321, 0, 1, d);
  }));

  b.StreamWhileHeld();
  board.RunFor(1400 * kUs);
  ASSERT_NE(b.hold_until, 0);
  ASSERT_GE(board.Can().RxMessages(), 21) << "the FIFO is full";
  ASSERT_EQ(board.RunUntil([&] { return peer.Pending() == 0; }, 100 * kMs), Machine::StopReason::kCondition);
  board.RunFor(2 * kMs);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 0x100u + 59) << "the stream's last frame";

  peer.Send(CanFrame::Std(0x555, {0x01}));
  sends = 2;  // the second goes out only once the first one's transmit interrupt is served
  board.RunFor(5 * kMs);
  EXPECT_EQ(ids.back(), 0x555u) << "a frame after the backlog is queued";
  ASSERT_EQ(peer.Received().size(), 2u) << "both frames the module sent after the backlog";
  EXPECT_EQ(peer.Received()[1].frame.id, 0x321u);
  EXPECT_FALSE(board.Can().IntActive());
  EXPECT_EQ(bTxIdle, 1);
}

std::string BacklogCaseName(const ::testing::TestParamInfo<BacklogCase>& i) {
  static const char* const kClock[] = {"20MHz", "40MHz", "80MHz"};
  return std::string(kClock[int(std::get<0>(i.param))]) + (std::get<1>(i.param) ? "_NewEdge" : "_IntHeld");
}

INSTANTIATE_TEST_SUITE_P(ClocksAndReleaseChoices, BacklogOfShortFrames,
                         ::testing::Combine(::testing::Values(sim::ModuleBoard::Clock::k20MHz,
                                                              sim::ModuleBoard::Clock::k40MHz,
                                                              sim::ModuleBoard::Clock::k80MHz),
                                            ::testing::Bool()),
                         BacklogCaseName);

// The bit-rate command ("P1") first waits for the transmit queue to drain. Right after
// rounds that ran out, with INT held, the transmit interrupts wait behind the backlog with
// no edge to come: the drain must serve the controller itself or it stalls into a restart.
TEST(CanBacklogWithIntHeld, ABitRateChangeDrainsTheTransmitQueueWithoutARestart) {
  BacklogBench b(sim::ModuleBoard::Clock::k40MHz, false);
  int backlog_at_change = -1;
  ASSERT_NO_FATAL_FAILURE(b.Start([&] {
    if (!b.HoldWhenDue()) return;  // CanIsr runs as it ends, and its rounds run out
    uint8_t d[1] = {0x5A};
    for (uint32_t n = 0; n < 3; ++n) SendCanMsg(0, 0x321 + n, 0, 1, d);
    backlog_at_change = bCanBacklog;
    std::strcpy(reinterpret_cast<char*>(CmdBuf), "P1B0000");  // 1 Mbit/s, as before
    CmdLen = 7;
    CmdSettings();
  }));

  b.StreamWhileHeld();
  EXPECT_EQ(b.board.RunUntil([&] { return backlog_at_change >= 0 && b.peer.Received().size() >= 3; }, 5 * sim::kSec),
            Machine::StopReason::kCondition);
  ASSERT_EQ(backlog_at_change, 1) << "the command came right after rounds that ran out";
  EXPECT_TRUE(b.board.Restarts().empty());
  ASSERT_EQ(b.peer.Received().size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(b.peer.Received()[n].frame.id, 0x321u + n);
}

// ---- reset mode

void ExpectFilterUntouched(Bench& b) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.can.Acr(i), 0x00) << "ACR" << i;
    EXPECT_EQ(b.can.Amr(i), 0xFF) << "AMR" << i;
  }
}

TEST(CanResetMode, RecordsQueuedWhileAFailedBitRateChangeHoldsResetModeWaitAndThenGoOut) {
  Bench b;
  b.Up();
  b.can.FaultReadBack(6, 0x01);
  ASSERT_EQ(SetCanBaud(500000, 0, 0), CanErrBtr);
  ASSERT_TRUE(b.can.ResetMode());
  uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(SendCanMsg(0, 0x100 + n, 0, 8, d), 0);
  for (int i = 0; i < 10; ++i) StartCanTx();
  ExpectFilterUntouched(b);
  EXPECT_EQ(b.can.LockedBufferWrites(), 0u);
  EXPECT_EQ(GetCanRxCount(), 0);
  EXPECT_EQ((TxHead - TxTail) & CAN_QUEUE_MASK, 3);
  b.can.ClearFaults();
  ASSERT_EQ(SetCanBaud(1000000, 0, 0), 0);
  b.IdleUntilPeerHas(3);
  ASSERT_EQ(b.peer.Received().size(), 3u);
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(b.peer.Received()[n].frame.id, 0x100 + n);
}

TEST(CanResetMode, AFailedSetUpLeavesRecordsQueuedAndNeverWritesTheBufferPorts) {
  Bench b;
  InitCanPio();
  b.can.StickInResetMode(true);
  ASSERT_EQ(InitCanChip(), CanErrResetMode);
  b.m.Ports().SetTracing(true);
  uint8_t d[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
  ASSERT_EQ(SendCanMsg(1, 0x1ABCDEF0, 0, 8, d), 0);
  StartCanTx();
  for (const std::string& a : b.CanAccesses()) {
    unsigned port = 0, value = 0;
    if (std::sscanf(a.c_str(), "W%u=%x", &port, &value) == 2) {
      EXPECT_FALSE(port >= 16 && port <= 28) << a;
    }
  }
  EXPECT_EQ(TxHead, 1);
  EXPECT_EQ(TxTail, 0);
}

TEST(CanResetMode, RecordsQueuedDuringBusOffGoOutAfterTheFilterIsSetAgain) {
  Bench b;
  b.Up();
  uint8_t d[2] = {0, 0};
  b.board.Bus().Disturb(-1);
  ASSERT_EQ(SendCanMsg(0, 0x050, 0, 2, d), 0);
  b.Idle(5 * kMs);
  ASSERT_TRUE(b.can.BusOff());
  ASSERT_TRUE(b.can.ResetMode()) << "set by the controller";
  EXPECT_TRUE(b.board.ErrorLedLit());
  for (uint32_t n = 1; n <= 3; ++n) {
    d[1] = uint8_t(n);
    ASSERT_EQ(SendCanMsg(0, 0x050 + n, 0, 2, d), 0);
  }
  for (int i = 0; i < 10; ++i) StartCanTx();
  ExpectFilterUntouched(b);
  b.board.Bus().Disturb(0);
  ASSERT_EQ(SetCanAccMask(0, 0xFFFFFFFFu), 0);
  b.IdleUntilPeerHas(3, 50 * kMs);
  ASSERT_EQ(b.peer.Received().size(), 3u) << "the frame cut by bus-off is lost, the rest go out";
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(b.peer.Received()[n - 1].frame.id, 0x050 + n);
  EXPECT_FALSE(b.can.BusOff());
}

// Parameters: whether entering reset mode raises TI for the abandoned frame; which routine
// enters reset mode; whether INT0 is held off while it runs (so a TI left over is served
// only after the next record was handed over).
using CutCase = std::tuple<bool, bool, bool>;
struct FrameCutByResetMode : ::testing::TestWithParam<CutCase> {};

TEST_P(FrameCutByResetMode, TheChainResumesWithTheNextQueuedRecord) {
  bool ti = std::get<0>(GetParam()), baud = std::get<1>(GetParam()), hold = std::get<2>(GetParam());
  Bench b;
  b.can.Opts().reset_abort_sets_ti = ti;
  uint32_t rate = baud ? 5000 : 125000;  // SetCanBaud's wait covers a frame only at high rates
  b.Up(rate);
  uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(SendCanMsg(0, 0x100 + n, 0, 8, d), 0);
  b.Idle(20 * (sim::kSec / rate));
  ASSERT_EQ(b.can.Status() & 0x20, 0x20) << "the first frame is on the wire";
  if (hold) b.HoldInt0(true);
  ASSERT_EQ(baud ? SetCanBaud(rate, 0, 0) : SetCanAccMask(0, 0xFFFFFFFFu), 0);
  if (hold) b.HoldInt0(false);
  b.IdleUntilPeerHas(2, 2000 * kMs);
  ASSERT_EQ(b.peer.Received().size(), 2u);
  EXPECT_EQ(b.peer.Received()[0].frame.id, 0x101u);
  EXPECT_EQ(b.peer.Received()[1].frame.id, 0x102u);
  EXPECT_EQ(b.board.Bus().Log()[0].outcome, CanBus::Outcome::kCut);
  EXPECT_EQ(b.can.LockedBufferWrites(), 0u);
  ASSERT_EQ(SendCanMsg(0, 0x103, 0, 0, d), 0);
  b.IdleUntilPeerHas(3, 2000 * kMs);
  ASSERT_EQ(b.peer.Received().size(), 3u);
  EXPECT_EQ(bTxIdle, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FrameCutByResetMode, ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<CutCase>& i) {
      return std::string(std::get<0>(i.param) ? "AbortRaisesTi" : "NoTi") + (std::get<1>(i.param) ? "_SetCanBaud" : "_SetCanAccMask") +
             (std::get<2>(i.param) ? "_Int0Held" : "");
    });

}  // namespace

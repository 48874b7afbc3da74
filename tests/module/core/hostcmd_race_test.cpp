// Interrupts forced at every preemption point of the frame commands' protected steps:
// the "F" record's direct way against a transmission that completes, "B" against a
// frame that arrives (and an interrupt routine that reads frames too), and "P0" with its
// single-frame switch against a frame that arrives. No frame is lost, doubled or torn,
// and no record is written into a locked transmit buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "can_driver_fixture.h"
#include "can_fixture.h"
#include "com.h"
#include "config.h"
#include "hostcmd.h"
#include "hostrecv.h"
#include "race_support.h"

namespace {

using namespace cantest;

// A complete command in the buffer as the receiver leaves it, run by the interpreter.
void Execute(const std::string& cmd) {
  std::memcpy(CmdBuf, cmd.data(), cmd.size());
  CmdBuf[cmd.size()] = 0;
  CmdLen = uint16_t(cmd.size());
  bCmdReady = 1;
  ExecuteHostCommand();
}

// "F" with the record of a standard frame carrying sequence number n in its identifier
// and its two data bytes.
std::string RecordCommand(uint32_t n) {
  const CanFrame f = Seq(n);
  std::vector<uint8_t> rec = Ctl::Record(f);
  rec.resize(3 + f.dlc);  // the record ends with the frame's own data bytes
  return std::string("F") + char(rec.size()) + std::string(rec.begin(), rec.end());
}

// Frames carry their sequence number in identifier and data: a record mixing two frames
// shows up as a mismatch.
void ExpectWhole(uint32_t id, uint32_t seq) { EXPECT_EQ(id, seq & 0x7FF) << "torn record, sequence " << seq; }

struct CmdRace : ::testing::Test {
  Bench b;
  CmdRace() {
    b.Up();
    bConfigHeld = 1;  // the settings' EEPROM writes are not what these steps race
  }
  uint64_t PointsOf(const std::function<void()>& fn) { return racesupport::PointsOf(b.m, fn); }
  // The service loop between commands: it starts the transmitter once per pass.
  void Loop(Time t) {
    const Time until = b.m.Now() + t;
    while (b.m.Now() < until) StartCanTx();
  }
  void WaitTxIdle() { cantest::WaitTxIdle(StartCanTx); }
  std::vector<uint32_t> PeerSeqs() {
    std::vector<uint32_t> v;
    for (const auto& r : b.peer.Received()) {
      v.push_back(SeqOf(r.frame));
      ExpectWhole(r.frame.id, SeqOf(r.frame));
    }
    return v;
  }
  // As the trigger reply image: one frame taken from inside CanIsr per receive
  // interrupt while *reads is set, each checked whole and kept in *got.
  static void IsrReader(std::vector<uint32_t>* got, const bool* reads) {
    g_user_can_isr = [got, reads](uint8_t ir) {
      Msg x;
      if (*reads && (ir & 0x01) && ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) {
        ExpectWhole(x.id, SeqOf(x));
        got->push_back(SeqOf(x));
      }
    };
  }
  // Makes sure at least n frames wait in the receive queue.
  void FramesWaiting(uint16_t n, uint32_t* seq) {
    while (GetCanRxCount() < n) {
      b.can.InjectFrame(Seq((*seq)++));
      InPortB(0x80);
    }
  }
};

struct DirectCase {
  const char* what;
  bool record_queued;  // a record of SendCanMsg waits behind the frame in flight
};

TEST_F(CmdRace, RecordInResetModeIsQueuedAndLeavesTheFilterRegistersAlone) {
  WaitTxIdle();
  const uint8_t mode = InPortB(CAN_MOD);
  OutPortB(CAN_MOD, uint8_t(mode | MOD_RM));
  uint8_t filter[8];
  for (uint8_t i = 0; i < 8; ++i) filter[i] = InPortB(uint16_t(CAN_ACR0 + i));
  const uint16_t head = TxHead;
  Execute(RecordCommand(5));
  EXPECT_EQ(TxHead, uint16_t((head + 1) & CAN_QUEUE_MASK)) << "queued, not written";
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(InPortB(uint16_t(CAN_ACR0 + i)), filter[i]) << "register " << 16 + i;
  OutPortB(CAN_MOD, mode);
  Loop(5 * kMs);
  EXPECT_EQ(PeerSeqs(), std::vector<uint32_t>{5});
}

TEST_F(CmdRace, RecordSentWhileATransmissionCompletesAtAnyPointGoesOutOnceInOrder) {
  const DirectCase cases[] = {{"transmit queue empty", false}, {"one record queued", true}};
  uint32_t seq = 0;
  for (const DirectCase& c : cases) {
    WaitTxIdle();
    // Dry run: the second record meets the first one still in flight.
    Execute(RecordCommand(seq++));
    ASSERT_EQ(bTxIdle, 0) << "the first record took the direct way";
    const uint64_t n = PointsOf([&] { Execute(RecordCommand(seq++)); });
    Loop(500 * kUs);
    for (uint64_t k = 1; k <= n + 2; ++k) {
      SCOPED_TRACE(testing::Message() << c.what << ", completion at point " << k);
      WaitTxIdle();
      Execute(RecordCommand(seq++));
      if (c.record_queued) {
        ASSERT_EQ(SendCanMsg(0, seq & 0x7FF, 0, 2, std::vector<uint8_t>{uint8_t(seq >> 8), uint8_t(seq)}.data()), 0);
        ++seq;
        ASSERT_NE(TxHead, TxTail);
      }
      ASSERT_FALSE(b.can.Status() & 0x04) << "the frame is still in flight";
      b.m.AtPoint(k, [this] { racesupport::HoldCpu(b.m, 300 * kUs); });
      Execute(RecordCommand(seq++));
      EXPECT_EQ(HostCmdError, 0);
      Loop(600 * kUs);
    }
  }
  Loop(1 * kMs);
  EXPECT_EQ(PeerSeqs(), Upto(seq));
  EXPECT_EQ(b.can.LockedBufferWrites(), 0u);
  EXPECT_TRUE(bTxIdle && TxHead == TxTail) << "the transmit chain went idle";
}

// The replies of "B": 'M', the length, the record's first bytes, CR.
std::vector<uint32_t> RecordReplies(const std::string& text) {
  std::vector<uint32_t> seqs;
  size_t i = 0;
  while (i + 2 <= text.size()) {
    EXPECT_EQ(text[i], 'M') << "reply at " << i;
    const size_t n = uint8_t(text[i + 1]);
    if (text[i] != 'M' || i + 2 + n + 1 > text.size()) break;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(text.data()) + i + 2;
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(text[i + 2 + n], '\r');
    const uint32_t id = (uint32_t(r[1]) << 3) | (r[2] >> 5);
    const uint32_t seq = (uint32_t(r[3]) << 8) | r[4];
    ExpectWhole(id, seq);
    seqs.push_back(seq);
    i += 2 + n + 1;
  }
  return seqs;
}

TEST_F(CmdRace, RecordReadBackPreemptedAtEveryPointByAFrameAndAnIsrReaderTakesEachFrameOnce) {
  sim::SerialHost& host = b.board.HostLine().Host();
  ASSERT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
  b.board.HostFollowsPort();
  std::vector<uint32_t> isr_got;
  bool isr_reads = false;
  IsrReader(&isr_got, &isr_reads);
  uint32_t seq = 0;
  FramesWaiting(2, &seq);
  const uint64_t n = PointsOf([] { Execute("B"); });
  b.Idle(2 * kMs);
  for (uint64_t k = 1; k <= n + 1; ++k) {
    for (bool isr_reader : {false, true}) {
      isr_reads = false;
      FramesWaiting(2, &seq);
      isr_reads = isr_reader;
      const uint32_t s = seq++;
      b.m.AtPoint(k, [this, s] { b.can.InjectFrame(Seq(s)); });
      Execute("B");
      b.Idle(2 * kMs);  // the reply leaves
    }
  }
  isr_reads = false;
  std::vector<uint32_t> loop_got = RecordReplies(host.ReceivedText());
  for (const Msg& m : b.Drain()) loop_got.push_back(SeqOf(m));
  EXPECT_TRUE(std::is_sorted(loop_got.begin(), loop_got.end()));
  EXPECT_TRUE(std::is_sorted(isr_got.begin(), isr_got.end()));
  std::vector<uint32_t> all = loop_got;
  all.insert(all.end(), isr_got.begin(), isr_got.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, Upto(seq));
  EXPECT_FALSE(isr_got.empty());
}

TEST_F(CmdRace, SingleFrameSwitchPreemptedAtEveryPointByAFrameAndAnIsrReaderKeepsOneWholeFrame) {
  std::vector<uint32_t> isr_got;
  bool isr_reads = false;
  IsrReader(&isr_got, &isr_reads);
  uint32_t seq = 0;
  FramesWaiting(3, &seq);
  const uint64_t n = PointsOf([] { Execute("P001"); });
  for (uint64_t k = 1; k <= n + 1; ++k) {
    for (bool isr_reader : {false, true}) {
      SCOPED_TRACE(testing::Message() << "frame at point " << k << (isr_reader ? ", isr reads" : ""));
      isr_reads = false;
      Execute("P000");
      ASSERT_EQ(bSingleRx, 0);
      b.Drain();
      FramesWaiting(3, &seq);
      const uint32_t newest = seq - 1, arriving = seq++;
      isr_got.clear();
      isr_reads = isr_reader;
      b.m.AtPoint(k, [this, arriving] { b.can.InjectFrame(Seq(arriving)); });
      Execute("P001");
      b.Idle(200 * kUs);
      isr_reads = false;
      ASSERT_EQ(bSingleRx, 1);
      // At most the newest frame, or the one that came meanwhile while the mode was
      // still off, and never one the interrupt routine has taken already.
      std::vector<Msg> held = b.Drain();
      ASSERT_LE(held.size(), 1u);
      if (!isr_reader) {
        ASSERT_EQ(held.size(), 1u);
      }
      for (const Msg& h : held) {
        ExpectWhole(h.id, SeqOf(h));
        EXPECT_TRUE(SeqOf(h) == newest || SeqOf(h) == arriving) << SeqOf(h);
        EXPECT_EQ(std::count(isr_got.begin(), isr_got.end(), SeqOf(h)), 0) << "delivered twice: " << SeqOf(h);
      }
      EXPECT_LE(RxHead, CAN_QUEUE_MASK);
      EXPECT_LE(RxTail, CAN_QUEUE_MASK);
    }
  }
}

}  // namespace

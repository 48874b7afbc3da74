// The frame queues and frame services: records built and read, what reaches the
// controller and the bus, both queues at 4095 and past it, single-frame receive mode.
#include <gtest/gtest.h>

#include "can_driver_fixture.h"

namespace {

using namespace cantest;

// One row of the hand-over table: the arguments of a SendCanMsg call, the register writes that
// must follow in this order, and the frame the peer must see. Some rows pass an id or len outside
// its range to show how it is cut.
struct SendCase {
  const char* what;
  uint8_t ext;
  uint32_t id;
  uint8_t rtr, len;
  // Each entry is W, the register number and the value in hex. From register 17 on comes the
  // identifier, shifted left: standard 123h << 5 = 2460h gives W17=24 and W18=60, extended
  // 12345678h << 3 = 91A2B3C0h fills 17 to 20. Data therefore starts at 19 or at 21. W1=01 has to
  // be last, when the buffer is complete.
  std::vector<std::string> written;  // controller accesses of the hand-over
  CanFrame on_bus;
};

TEST(CanQueue, SendCanMsgBuildsTheRecordAndHandsOverOnlyItsMeaningfulBytes) {
  const uint8_t data[8] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8};
  CanFrame rtr_std = CanFrame::Remote(0x123, 3);
  CanFrame rtr_ext = CanFrame::Remote(0x1234567, 3, true);
  // W16 combines 80h for extended, 40h for remote and the length: C3h is an extended remote frame
  // of length 3. A remote frame has no data on the bus, yet its three data bytes are still copied
  // to the controller.
  const SendCase cases[] = {
      {"standard, 2 bytes", 0, 0x123, 0, 2, {"W16=02", "W17=24", "W18=60", "W19=D1", "W20=D2", "W1=01"},
       CanFrame::Std(0x123, {0xD1, 0xD2})},
      {"extended, 8 bytes", 1, 0x12345678, 0, 8,
       {"W16=88", "W17=91", "W18=A2", "W19=B3", "W20=C0", "W21=D1", "W22=D2", "W23=D3", "W24=D4", "W25=D5",
        "W26=D6", "W27=D7", "W28=D8", "W1=01"},
       CanFrame::Ext(0x12345678, {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8})},
      {"extended identifier cut to 29 bits", 1, 0xFFFFFFFF, 0, 0, {"W16=80", "W17=FF", "W18=FF", "W19=FF", "W20=F8", "W1=01"},
       CanFrame::Ext(0x1FFFFFFF, {})},
      {"standard identifier cut to 11 bits", 0, 0xFFFFFFFF, 0, 0, {"W16=00", "W17=FF", "W18=E0", "W1=01"},
       CanFrame::Std(0x7FF, {})},
      {"length above 8 sent as 0", 0, 0x100, 0, 9, {"W16=00", "W17=20", "W18=00", "W1=01"}, CanFrame::Std(0x100, {})},
      {"remote standard with length 3", 0, 0x123, 1, 3, {"W16=43", "W17=24", "W18=60", "W19=D1", "W20=D2", "W21=D3", "W1=01"},
       rtr_std},
      {"remote extended with length 3", 1, 0x1234567, 1, 3,
       {"W16=C3", "W17=09", "W18=1A", "W19=2B", "W20=38", "W21=D1", "W22=D2", "W23=D3", "W1=01"}, rtr_ext},
  };
  for (const SendCase& c : cases) {
    Bench b;
    b.Up();
    b.m.Ports().SetTracing(true);
    ASSERT_EQ(SendCanMsg(c.ext, c.id, c.rtr, c.len, data), 0) << c.what;
    std::vector<std::string> w;
    for (const std::string& a : b.CanAccesses(0, true))
      if (a[0] == 'W') w.push_back(a);
    EXPECT_EQ(w, c.written) << c.what;
    b.IdleUntilPeerHas(1);
    ASSERT_EQ(b.peer.Received().size(), 1u) << c.what;
    EXPECT_TRUE(b.peer.Received()[0].frame.SameAs(c.on_bus)) << c.what << ": " << b.peer.Received()[0].frame.ToString();
    RestoreCanIsr();
  }
}

TEST(CanQueue, ReadCanMsgGivesTheFieldsOfEveryFrameKindAndAlwaysEightDataBytes) {
  Bench b;
  b.Up();
  const CanFrame frames[] = {
      CanFrame::Std(0x7FF, {1, 2}), CanFrame::Ext(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}),
      CanFrame::Remote(0x123, 5), CanFrame::Remote(0x0ABCDEF1, 0, true), CanFrame::Std(0x000, {}),
  };
  for (const CanFrame& f : frames) b.peer.Send(f);
  b.Idle(2 * kMs);
  for (const CanFrame& f : frames) {
    // The same call with two different fillings: all eight data bytes are written.
    Msg x, y;
    for (int i = 0; i < 8; ++i) {
      x.data[i] = 0x00;
      y.data[i] = 0xFF;
    }
    // Putting RxTail back makes the second call read the same record. This works because a read
    // advances the tail and leaves the record as it is.
    uint16_t tail = RxTail;
    ASSERT_EQ(ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data), 0);
    RxTail = tail;
    ASSERT_EQ(ReadCanMsg(&y.ext, &y.id, &y.rtr, &y.len, y.data), 0);
    EXPECT_EQ(x.ext, f.extended ? 1 : 0) << f.ToString();
    EXPECT_EQ(x.rtr, f.remote ? 1 : 0) << f.ToString();
    EXPECT_EQ(x.id, f.id) << f.ToString();
    EXPECT_EQ(x.len, f.dlc) << f.ToString();
    // A byte that ReadCanMsg left alone would still be 00h in x and FFh in y, so equality shows it
    // was written, also past the frame's length.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(x.data[i], y.data[i]) << f.ToString() << " byte " << i;
    // DataBytes sets the bound and not dlc: a remote frame has a length code, here 5, but carries
    // no data to compare.
    for (int i = 0; i < f.DataBytes(); ++i) EXPECT_EQ(x.data[i], f.data[i]) << f.ToString();
  }
  Msg e;
  for (int i = 0; i < 8; ++i) e.data[i] = 0x5A;
  e.id = 0xDEAD;
  EXPECT_EQ(ReadCanMsg(&e.ext, &e.id, &e.rtr, &e.len, e.data), CanErrRxEmpty);
  EXPECT_EQ(e.id, 0xDEADu) << "nothing written";
  EXPECT_EQ(e.data[0], 0x5A);
}

TEST(CanQueue, AReceivedDlcAbove8IsDroppedWithItsCodeAndTheNextFrameFollows) {
  Bench b;
  b.Up();
  // CAN's four-bit length code can say 9 to 15 although the frame carries eight bytes. Each such
  // frame is followed by a normal one marked with the same number, which makes 7 * 2 = 14 records.
  for (uint8_t dlc = 9; dlc <= 15; ++dlc) {
    CanFrame f = CanFrame::Std(0x200 + dlc, {1, 2, 3, 4, 5, 6, 7, 8});
    f.dlc = dlc;
    b.peer.Send(f);
    b.peer.Send(CanFrame::Std(0x100 + dlc, {dlc}));
  }
  b.Idle(5 * kMs);
  ASSERT_EQ(GetCanRxCount(), 14);
  for (uint8_t dlc = 9; dlc <= 15; ++dlc) {
    Msg x;
    x.id = 0xDEAD;
    // The bad frame took a place in the queue and is turned down only on reading. The call must
    // still advance the tail, or the next read would meet the same record again.
    EXPECT_EQ(ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data), CanErrDlc);
    EXPECT_EQ(x.id, 0xDEADu);
    ASSERT_EQ(ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data), 0);
    EXPECT_EQ(x.id, 0x100u + dlc);
    EXPECT_EQ(x.data[0], dlc);
  }
}

TEST(CanQueue, TheTransmitQueueHolds4095RecordsAndRefusesThe4096thUnchanged) {
  Bench b;
  InitCanPio();  // the controller stays in hardware reset state: nothing is handed over
  uint8_t d[2];
  // The 11-bit identifier repeats after 2048 frames, so the order is proved by the number in the
  // data, high byte first: 4094 = 0FFEh goes out as 0Fh, FEh.
  for (uint32_t n = 0; n < 4095; ++n) {
    d[0] = uint8_t(n >> 8);
    d[1] = uint8_t(n);
    ASSERT_EQ(SendCanMsg(0, n & 0x7FF, 0, 2, d), 0) << n;
  }
  // One of the 4096 places stays free, because equal indexes mean an empty queue. A refused record
  // must not move TxHead: one step more would bring it round to TxTail at 0, and 4095 waiting
  // frames would be lost.
  uint16_t head = TxHead;
  EXPECT_EQ(SendCanMsg(0, 0x7FF, 0, 0, d), CanErrTxFull);
  EXPECT_EQ(TxHead, head);
  EXPECT_EQ(TxTail, 0);
  EXPECT_FALSE(b.board.ErrorLedLit()) << "no LED for a full transmit queue";
  // Once the controller is up, all 4095 go out in their order.
  // The peer first: queued frames start while SetCanBaud stores the rate in the EEPROM.
  b.peer.SetBitRate(1000000);
  ASSERT_EQ(InitCanChip(), 0);
  ASSERT_EQ(SetCanBaud(1000000, 0, 0), 0);
  // A standard frame with two data bytes takes at least 44 + 16 + 3 = 63 bit times, so 4095 of
  // them need about 258 ms at 1 Mbit/s. The 20000 passes idle for 400 ms, and the bound ends the
  // loop if the chain stops.
  for (int i = 0; i < 20000 && b.peer.Received().size() < 4095; ++i) {
    StartCanTx();  // as the service loop does each pass
    b.Idle(20 * kUs);
  }
  ASSERT_EQ(b.peer.Received().size(), 4095u);
  for (uint32_t n = 0; n < 4095; ++n) ASSERT_EQ(SeqOf(b.peer.Received()[n].frame), n);
  EXPECT_EQ(SendCanMsg(0, 1, 0, 0, d), 0);
}

TEST(CanQueue, TheReceiveQueueHolds4095FramesAndDropsTheNextWithFlagAndErrorLed) {
  Bench b;
  b.Up();
  for (uint32_t n = 0; n < 4096; ++n) {
    b.can.InjectFrame(Seq(n));
    InPortB(0x80);  // CanIsr takes it here
  }
  EXPECT_EQ(GetCanRxCount(), 4095);
  EXPECT_EQ(CanErrFlags & CAN_ERR_RX_OVERFLOW, CAN_ERR_RX_OVERFLOW);
  EXPECT_TRUE(b.board.ErrorLedLit());
  std::vector<Msg> got = b.Drain();
  ASSERT_EQ(got.size(), 4095u);
  for (uint32_t n = 0; n < 4095; ++n) ASSERT_EQ(SeqOf(got[n]), n) << "the oldest frames stay";
  b.can.InjectFrame(Seq(9999));
  InPortB(0x80);
  EXPECT_EQ(GetCanRxCount(), 1);
}

TEST(CanQueue, TheRxCountCountsAcrossTheWrapOfTheIndexes) {
  Bench b;
  b.Up();
  // Equal indexes at the last place make an empty queue just before the wrap. The next frame goes
  // to place 4095 and RxHead returns to 0, so the count is (0 - 4095) & 0FFFh = 1.
  RxTail = 4095;
  RxHead = 4095;
  b.can.InjectFrame(Seq(7));
  InPortB(0x80);
  EXPECT_EQ(RxHead, 0);
  EXPECT_EQ(GetCanRxCount(), 1);
  Msg x;
  ASSERT_EQ(ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data), 0);
  EXPECT_EQ(SeqOf(x), 7u);
  EXPECT_EQ(RxTail, 0);
  EXPECT_EQ(GetCanRxCount(), 0);
}

TEST(CanQueue, SingleFrameModeKeepsTheFirstFrameOfABurstUntilItIsRead) {
  Bench b;
  b.Up();
  // In this mode a frame is dropped while another one waits to be read. That is not an overflow,
  // so unlike a full queue it leaves neither flag nor error LED.
  bSingleRx = 1;
  for (uint32_t n = 0; n < 5; ++n) b.peer.Send(Seq(n));
  b.Idle(2 * kMs);
  EXPECT_EQ(GetCanRxCount(), 1);
  EXPECT_EQ(CanErrFlags, 0) << "no flag";
  EXPECT_FALSE(b.board.ErrorLedLit()) << "no error LED";
  EXPECT_TRUE(b.board.ActivityLedLit());
  std::vector<Msg> got = b.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(SeqOf(got[0]), 0u);
  b.peer.Send(Seq(5));
  b.peer.Send(Seq(6));
  b.Idle(1 * kMs);
  got = b.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(SeqOf(got[0]), 5u);
}

TEST(CanQueue, StartCanTxWithAnEmptyQueueOrAFrameInFlightChangesNothing) {
  Bench b;
  b.Up();
  b.m.Ports().SetTracing(true);
  EXPECT_EQ(StartCanTx(), 0);
  EXPECT_TRUE(b.CanAccesses().empty());
  // Without an acknowledge the controller keeps repeating the first frame and its transmit
  // interrupt does not come. The second record waits and bTxIdle stays 0, which must keep
  // StartCanTx from writing to the buffer in use.
  b.peer.SetAcknowledge(false);
  uint8_t d[1] = {1};
  ASSERT_EQ(SendCanMsg(0, 0x100, 0, 1, d), 0);
  ASSERT_EQ(SendCanMsg(0, 0x101, 0, 1, d), 0);
  EXPECT_EQ(bTxIdle, 0);
  uint16_t tail = TxTail;
  b.m.Ports().ClearTrace();
  EXPECT_EQ(StartCanTx(), 0);
  EXPECT_TRUE(b.CanAccesses(0, true).empty());
  EXPECT_EQ(TxTail, tail);
}

TEST(CanQueue, ClearingTheQueuesEmptiesThemAndTheMaskedFormsMaskInt0OnlyWhenInstalled) {
  Bench b;
  InitCanPio();
  uint8_t d[1] = {1};
  SendCanMsg(0, 1, 0, 1, d);
  b.m.Ports().SetTracing(true);
  ClearCanTxQueueMasked();
  ClearCanRxQueueMasked();
  for (auto& a : b.m.Ports().Trace()) EXPECT_NE(a.port, 0xFF38) << "not installed: INT0 untouched";
  EXPECT_EQ(TxHead, 0);
  b.Up();
  b.peer.SetAcknowledge(false);
  SendCanMsg(0, 1, 0, 1, d);
  SendCanMsg(0, 2, 0, 1, d);
  b.peer.Send(CanFrame::Std(0x000, {}));  // wins arbitration against the module's retries
  b.Idle(1 * kMs);
  ASSERT_NE(TxHead, 0);
  ASSERT_EQ(GetCanRxCount(), 1);
  b.m.Ports().ClearTrace();
  ClearCanTxQueueMasked();
  ClearCanRxQueueMasked();
  std::vector<uint16_t> int0;
  for (auto& a : b.m.Ports().Trace())
    if (a.write && (a.port == 0xFF38 || a.port == 0xFF22) && a.depth == 0) int0.push_back(a.value);
  // Each masked clear leaves the same three writes, 0008h, 000Ch and 0005h, so the list shows that
  // the transmit clear was finished before the receive clear began.
  EXPECT_EQ(int0, (std::vector<uint16_t>{0x0008, 0x000C, 0x0005, 0x0008, 0x000C, 0x0005}));
  EXPECT_EQ(TxHead | TxTail | RxHead | RxTail, 0);
  EXPECT_EQ(bTxIdle, 1);
  SendCanMsg(0, 3, 0, 1, d);
  ClearCanTxQueue();
  ClearCanRxQueue();
  EXPECT_EQ(TxHead | TxTail, 0);
  EXPECT_EQ(bTxIdle, 1);
}

TEST(CanQueue, TheTransmitWatchCountIsSetAtHandOverAtIdleAndByTheMaskedClearOnly) {
  Bench b;
  b.Up();
  EXPECT_EQ(TxWatchCount, CAN_TX_WATCH_LIMIT) << "InstallCanIsr";
  uint8_t d[1] = {1};
  b.peer.SetAcknowledge(false);
  ASSERT_EQ(SendCanMsg(0, 0x100, 0, 1, d), 0);
  EXPECT_EQ(TxWatchCount, 0u) << "hand-over";
  ClearCanTxQueue();
  EXPECT_EQ(TxWatchCount, 0u) << "the plain clear leaves it";
  // The frame is still in the controller although the queue was cleared, so it goes out once the
  // peer acknowledges, and its interrupt finds no record to follow.
  b.peer.SetAcknowledge(true);
  b.IdleUntilPeerHas(1);
  EXPECT_EQ(TxWatchCount, CAN_TX_WATCH_LIMIT) << "a transmit interrupt that finds the queue empty";
  b.peer.SetAcknowledge(false);
  ASSERT_EQ(SendCanMsg(0, 0x101, 0, 1, d), 0);
  ASSERT_EQ(TxWatchCount, 0u);
  ClearCanTxQueueMasked();
  EXPECT_EQ(TxWatchCount, CAN_TX_WATCH_LIMIT) << "the masked clear";
}


}  // namespace

// The CAN controller driver on the module board: set-up and its error codes, bit rate and
// filter with their error codes, the interrupt handler, and the transmit chain across
// reset mode.
#include <gtest/gtest.h>

#include "can_driver_fixture.h"
#include "can_fixture.h"  // the register addresses, for faults and expectations
#include "config.h"

namespace {

using namespace cantest;

// The port trace is the evidence here: an entry is W or R, the register number and, for a write,
// the hex value, so the list fixes the values as well as their order. Writes are followed by a
// read of the same register, except for W1=0E, which gets no read-back.
TEST(CanChip, InitCanChipProgramsTheControllerInItsOrderWithReadBackAndInstallsCanIsr) {
  Bench b;
  InitCanPio();
  // Read before set-up, so that the inequality below proves InitCanChip changed the vector rather
  // than finding CanIsr there already.
  uint32_t os_handler = b.Vector0C();
  b.m.Ports().SetTracing(true);
  ASSERT_EQ(InitCanChip(), 0);
  const std::vector<std::string> expected = {
      "W0=01", "R0", "W31=C1", "R31", "W0=09", "R0",  "W4=FF", "R4",  "W1=0E", "W13=60", "R13",
      "W14=00", "R14", "W15=00", "R15", "W8=1A", "R8", "R0",   "W0=08", "R0",
  };
  EXPECT_EQ(b.CanAccesses(), expected);
  EXPECT_EQ(b.Vector0C(), CodeAddr(CanIsr));
  EXPECT_NE(os_handler, CodeAddr(CanIsr));
  EXPECT_EQ(bCanIsrInstalled, 1);
  EXPECT_EQ(bTxIdle, 1);
  EXPECT_TRUE(b.can.PeliCan());
  EXPECT_FALSE(b.can.ResetMode());
  EXPECT_EQ(b.can.Ier(), 0xFF);
  EXPECT_EQ(b.can.Ocr(), 0x1A);
  EXPECT_EQ(b.can.Ewl(), 0x60);
  EXPECT_EQ(b.can.Mode(), 0x08) << "single filter, operating mode";
  // INT0 masked while the vector changes, unmasked at priority 5 afterwards.
  std::vector<uint16_t> int0;
  for (auto& a : b.m.Ports().Trace())
    if (a.write && a.port == 0xFF38) int0.push_back(a.value);
  EXPECT_EQ(int0, (std::vector<uint16_t>{0x0008, 0x0005}));
}

TEST(CanChip, InitCanChipReportsEachRegisterThatDoesNotReadBack) {
  // A nonzero xor_mask makes register reg read back with those bits flipped: the error warning
  // limit, written as 60h, then reads 61h. stuck is a separate fault that keeps the controller in
  // reset mode. installed tells whether CanIsr must hold the vector afterwards. The vector is set
  // after the register checks but before reset mode is left, so it is true for the last case
  // alone.
  struct Case { const char* what; uint8_t reg, xor_mask; bool stuck; int16_t rc; bool installed; };
  const Case cases[] = {
      {"reset mode not entered", MOD, 0x01, false, CanErrResetMode, false},
      {"clock divider", CDR, 0x01, false, CanErrInit, false},
      {"mode not 09h", MOD, 0x08, false, CanErrResetMode, false},
      {"interrupt enable", IER, 0x80, false, CanErrInit, false},
      {"error warning limit", EWLR, 0x01, false, CanErrInit, false},
      {"receive error counter", RXERR, 0x01, false, CanErrInit, false},
      {"transmit error counter", TXERR, 0x40, false, CanErrInit, false},
      {"output control", OCR, 0x02, false, CanErrInit, false},
      {"will not leave reset mode", 0, 0, true, CanErrResetMode, true},
  };
  for (const Case& c : cases) {
    Bench b;
    InitCanPio();
    if (c.xor_mask) b.can.FaultReadBack(c.reg, c.xor_mask);
    b.can.StickInResetMode(c.stuck);
    EXPECT_EQ(InitCanChip(), c.rc) << c.what;
    EXPECT_EQ(bCanIsrInstalled, c.installed ? 1 : 0) << c.what;
    EXPECT_EQ(b.Vector0C() == CodeAddr(CanIsr), c.installed) << c.what;
    // Holds for the first case too: the fault alters what the driver reads, while the controller
    // itself did enter reset mode.
    EXPECT_TRUE(b.can.ResetMode()) << c.what;
    // Puts the vector back while this case's board still exists; where nothing was installed the
    // call does nothing.
    RestoreCanIsr();
  }
}

TEST(CanChip, SetCanBaudTakesTheTablePairForATableRateAndTheGivenPairOtherwise) {
  Bench b;
  b.Up();
  for (uint8_t i = 0; i < CAN_BAUD_TABLE_RATES; ++i) {
    // 55h and 66h are decoys: for a rate in the table they must reach neither the registers nor
    // the settings.
    ASSERT_EQ(SetCanBaud(CanBaudTable[i], 0x55, 0x66), 0) << CanBaudTable[i];
    EXPECT_EQ(b.can.Btr0(), Btr0Table[i]);
    EXPECT_EQ(b.can.Btr1(), Btr1Table[i]);
    // For 125000 the pair is 03h, 1Ch: prescaler 4 makes a quantum of 2 * 4 / 16 MHz = 0.5 us, and
    // 1 + 13 + 2 = 16 quanta give 8 us, which is 1 s / 125000.
    EXPECT_EQ(b.can.BitTime(), sim::kSec / CanBaudTable[i]) << "the pair gives the rate at 16 MHz";
    uint32_t index;
    uint8_t b0, b1;
    GetCanBaud(&index, &b0, &b1);
    EXPECT_EQ(index, i);
    EXPECT_EQ(b0, Btr0Table[i]);
    EXPECT_EQ(b1, Btr1Table[i]);
  }
  // The settings start at EEPROM address 700h: byte 0 is the rate index, bytes 1 and 2 are BTR0
  // and BTR1.
  auto stored = [&](int i) { return b.board.Eeprom().Byte(0x700 + i); };
  ASSERT_EQ(SetCanBaud(125000, 0xAA, 0xBB), 0);
  EXPECT_EQ(CanBaudIndex, 6);
  EXPECT_EQ(CanBtr0, 0x03);
  EXPECT_EQ(CanBtr1, 0x1C);
  EXPECT_EQ(stored(0), 6);
  EXPECT_EQ(stored(1), 0x03) << "the table's pair is stored, not the bytes passed";
  EXPECT_EQ(stored(2), 0x1C);
  // 124999 misses the table's 125000 by one, so a rate must match exactly to take a table pair.
  // Otherwise the caller's bytes go to the controller and the index becomes CAN_BAUD_RAW.
  for (uint32_t raw : {0u, 1000001u, 124999u}) {
    ASSERT_EQ(SetCanBaud(raw, 0x00, 0x14), 0) << raw;
    EXPECT_EQ(CanBaudIndex, CAN_BAUD_RAW);
    EXPECT_EQ(CanBtr0, 0x00);
    EXPECT_EQ(CanBtr1, 0x14);
    EXPECT_EQ(b.can.Btr1(), 0x14);
    EXPECT_FALSE(b.can.ResetMode());
    EXPECT_EQ(stored(0), CAN_BAUD_RAW);
    EXPECT_EQ(stored(2), 0x14);
  }
}

TEST(CanChip, SetCanBaudFailuresReturnTheirCodeAndChangeNoSetting) {
  struct Case { const char* what; uint8_t reg, xor_mask; bool stuck; int16_t rc; bool stays_in_reset; };
  const Case cases[] = {
      {"reset mode reads as not entered", MOD, 0x01, false, CanErrResetMode, true},
      {"BTR0 does not read back", BTR0, 0x01, false, CanErrBtr, true},
      {"BTR1 does not read back", BTR1, 0x80, false, CanErrBtr, true},
      {"will not leave reset mode", 0, 0, true, CanErrResetMode, true},
  };
  for (const Case& c : cases) {
    Bench b;
    // The starting rate is index 9 with the pair 00h, 1Ch; the attempted 125000 would be index 6
    // with 03h, 1Ch. A setting changed before the last check has passed would show as 6 or 03h.
    b.Up(500000);
    if (c.xor_mask) b.can.FaultReadBack(c.reg, c.xor_mask);
    b.can.StickInResetMode(c.stuck);
    EXPECT_EQ(SetCanBaud(125000, 0, 0), c.rc) << c.what;
    EXPECT_EQ(b.board.Eeprom().Byte(0x700), 9) << c.what << ": nothing stored";
    EXPECT_EQ(CanBaudIndex, 9) << c.what;
    EXPECT_EQ(CanBtr0, 0x00) << c.what;
    EXPECT_EQ(CanBtr1, 0x1C) << c.what;
    EXPECT_EQ(b.can.ResetMode(), c.stays_in_reset) << c.what;
    b.can.ClearFaults();
    RestoreCanIsr();
  }
}

TEST(CanChip, SetCanBaudWaitsAtMost501StatusReadsForTheTransmissionToEnd) {
  Bench b;
  b.Up();
  b.m.Ports().SetTracing(true);
  ASSERT_EQ(SetCanBaud(500000, 0, 0), 0);
  std::vector<std::string> a = b.CanAccesses();
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0], "R2") << "complete at once: one read";
  EXPECT_EQ(a[1], "R0");

  // A frame nobody acknowledges never completes: 501 reads, then on regardless.
  b.peer.SetAcknowledge(false);
  uint8_t d[1] = {1};
  // A CAN frame needs an acknowledge from another node; without one the controller keeps repeating
  // it, so the status does not turn to complete.
  ASSERT_EQ(SendCanMsg(0, 0x100, 0, 1, d), 0);
  // Drops the hand-over of the frame from the trace, so that the count below starts at
  // SetCanBaud's own first access.
  b.m.Ports().ClearTrace();
  ASSERT_EQ(SetCanBaud(500000, 0, 0), 0);
  a = b.CanAccesses(0, true);
  // Counts the unbroken run of status reads at the start; the R0 behind it begins the change to
  // reset mode, as in the immediate case above.
  size_t reads = 0;
  while (reads < a.size() && a[reads] == "R2") ++reads;
  EXPECT_EQ(reads, 501u);
  EXPECT_EQ(a[reads], "R0");
}

TEST(CanChip, SetCanAccMaskWritesCodeAndMaskMostSignificantFirstWithoutWaiting) {
  Bench b;
  b.Up();
  b.m.Ports().SetTracing(true);
  ASSERT_EQ(SetCanAccMask(0x12345678, 0x0000FFFF), 0);
  // The first access is R0, not R2: unlike SetCanBaud, this routine does not look at the
  // transmission status first. Code and mask bytes alternate, code byte i going to register 16 + i
  // and mask byte i to 20 + i, each read back before the next write.
  const std::vector<std::string> expected = {
      "R0",     "W0=09",  "R0",     "W16=12", "R16", "W20=00", "R20", "W17=34", "R17", "W21=00", "R21",
      "W18=56", "R18",    "W22=FF", "R22",    "W19=78", "R19", "W23=FF", "R23", "R0",  "W0=08",  "R0",
  };
  std::vector<std::string> a = b.CanAccesses();
  // Limits the comparison to the first 22 accesses. A trace that is too short gets padded with
  // empty strings and fails.
  a.resize(expected.size());
  EXPECT_EQ(a, expected);
  for (int i = 0; i < 4; ++i) {
    // For i = 1 the shift is 16: 12345678h gives 1234h, whose low byte 34h belongs in ACR1.
    EXPECT_EQ(b.can.Acr(i), (0x12345678u >> (24 - 8 * i)) & 0xFF);
    EXPECT_EQ(b.can.Amr(i), (0x0000FFFFu >> (24 - 8 * i)) & 0xFF);
  }
  uint32_t code, mask;
  GetCanAccMask(&code, &mask);
  EXPECT_EQ(code, 0x12345678u);
  EXPECT_EQ(mask, 0x0000FFFFu);
  // Code and mask follow the three bit rate bytes, at 703h to 70Ah.
  const uint8_t stored[8] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.board.Eeprom().Byte(0x703 + i), stored[i]) << "byte " << 3 + i;
}

TEST(CanChip, SetCanAccMaskFailuresReturnTheirCodeAndChangeNoSetting) {
  struct Case { const char* what; uint8_t reg, xor_mask; bool stuck; int16_t rc; };
  // The first and last register of each group are faulted, so a read-back check that stopped short
  // of the fourth byte would show.
  const Case cases[] = {
      {"reset mode not entered", MOD, 0x01, false, CanErrResetMode},
      {"ACR0", 16, 0x01, false, CanErrAcr},
      {"ACR3", 19, 0x10, false, CanErrAcr},
      {"AMR0", 20, 0x01, false, CanErrAmr},
      {"AMR3", 23, 0x80, false, CanErrAmr},
      {"will not leave reset mode", 0, 0, true, CanErrResetMode},
  };
  for (const Case& c : cases) {
    Bench b;
    b.Up();
    ASSERT_EQ(SetCanAccMask(0x11223344, 0x55667788), 0);
    if (c.xor_mask) b.can.FaultReadBack(c.reg, c.xor_mask);
    b.can.StickInResetMode(c.stuck);
    EXPECT_EQ(SetCanAccMask(0xAABBCCDD, 0x00000000), c.rc) << c.what;
    // The first and last stored bytes stand for the whole record: a premature store of the new
    // pair would put AAh at 703h and 00h at 70Ah.
    EXPECT_EQ(b.board.Eeprom().Byte(0x703), 0x11) << c.what << ": nothing stored";
    EXPECT_EQ(b.board.Eeprom().Byte(0x70A), 0x88) << c.what;
    uint32_t code, mask;
    GetCanAccMask(&code, &mask);
    EXPECT_EQ(code, 0x11223344u) << c.what;
    EXPECT_EQ(mask, 0x55667788u) << c.what;
    EXPECT_TRUE(b.can.ResetMode()) << c.what << ": stays off the bus";
    b.can.ClearFaults();
    RestoreCanIsr();
  }
}

TEST(CanChip, TheBitRateTableGivesZeroForTheRawIndexesWithoutReadingPastItsEnd) {
  for (uint16_t i = 0; i < CAN_BAUD_TABLE_RATES; ++i) EXPECT_EQ(CanBaudOfIndex(i), CanBaudTable[i]);
  EXPECT_EQ(CanBaudOfIndex(12), 0u);
  EXPECT_EQ(CanBaudOfIndex(13), 0u);
  EXPECT_EQ(CanBaudOfIndex(255), 0u);
}

TEST(CanChip, InstallAndRestoreKeepTheVectorTheyFoundAndDoNothingTwice) {
  Bench b;
  uint32_t os_handler = b.Vector0C();
  InstallCanIsr();
  EXPECT_EQ(b.Vector0C(), CodeAddr(CanIsr));
  // A second install must not save the present vector, which is CanIsr by now; the restore would
  // then put CanIsr back instead of the handler found first.
  InstallCanIsr();
  RestoreCanIsr();
  EXPECT_EQ(b.Vector0C(), os_handler) << "the vector found at the first install";
  EXPECT_EQ(bCanIsrInstalled, 0);
  // With nothing installed the vector may belong to someone else; this value shows whether a late
  // restore writes the old saved one over it.
  b.m.Mem().SetVector(0x0C, 0x12340010);
  RestoreCanIsr();
  EXPECT_EQ(b.Vector0C(), 0x12340010u) << "a second restore changes nothing";
}

TEST(CanChip, ResetCanDriverRestoresTheVectorEmptiesBothQueuesAndResetsTheController) {
  Bench b;
  uint32_t os_handler = b.Vector0C();
  b.Up();
  // Without an acknowledge the module's first frame cannot complete, so transmission is still
  // under way when the reset comes.
  b.peer.SetAcknowledge(false);
  uint8_t d[8] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SendCanMsg(0, 0x100, 0, 0, d), 0);
  // Identifier 001h is lower than 100h and wins arbitration against the module's repeated frame,
  // so the receive queue gets an entry as well.
  b.peer.Send(CanFrame::Std(0x1, {}));
  b.Idle(1 * kMs);
  ASSERT_NE(TxHead, 0);
  ASSERT_NE(RxHead, 0);
  ResetCanDriver();
  // The OR of the four indexes is 0 only when each of them is 0.
  EXPECT_EQ(TxHead | TxTail | RxHead | RxTail, 0);
  EXPECT_EQ(b.Vector0C(), os_handler);
  EXPECT_FALSE(b.can.PeliCan()) << "hardware reset";
}

// ---- the interrupt handler

TEST(CanIsrTest, AReceiveWithABusErrorQueuesTheFrameLightsTheErrorLedAndTheHookSeesBoth) {
  Bench b;
  std::vector<uint8_t> seen;
  g_user_can_isr = [&](uint8_t ir) { seen.push_back(ir); };
  b.Up();
  // With INT0 held off both events collect in the controller, so one CanIsr run must serve them
  // from a single interrupt value: 01h for the frame and 80h for the bus error make 81h.
  b.HoldInt0(true);
  b.peer.Send(CanFrame::Std(0x321, {7}));
  b.Idle(500 * kUs);
  b.can.InjectBusError();
  ASSERT_EQ(b.can.PendingIr(), 0x81);
  EXPECT_FALSE(b.board.ErrorLedLit());
  b.HoldInt0(false);
  b.Idle(10 * kUs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 0x81);
  EXPECT_TRUE(b.board.ErrorLedLit());
  EXPECT_TRUE(b.board.ActivityLedLit());
  std::vector<Msg> got = b.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x321u);
}

TEST(CanIsrTest, ArbitrationLossLightsTheErrorLedAndTheFrameStillGoesOut) {
  Bench b;
  uint8_t ir_seen = 0;
  // ORs the values together because the lost arbitration and the later completion can come in
  // separate CanIsr runs.
  g_user_can_isr = [&](uint8_t ir) { ir_seen |= ir; };
  b.Up();
  // While another node's frame is on the wire, the module and the peer both get a frame
  // ready: they start together when the bus becomes idle.
  CanTestPeer busy(b.board.Bus(), "busy");
  busy.SetBitRate(1000000);
  busy.Send(CanFrame::Std(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}));
  // 10 us at 1 Mbit/s is 10 bits into a frame of more than 100, which leaves time to get both
  // contenders ready before the bus is idle.
  b.Idle(10 * kUs);
  uint8_t d[1] = {0xAA};
  ASSERT_EQ(SendCanMsg(0, 0x700, 0, 1, d), 0);
  // The lower identifier wins arbitration: 001h beats 700h, so the module drops out and sends
  // again after the peer's frame.
  b.peer.Send(CanFrame::Std(0x001, {}));
  b.IdleUntilPeerHas(2);
  b.Idle(100 * kUs);
  EXPECT_EQ(ir_seen & 0x40, 0x40);
  EXPECT_TRUE(b.board.ErrorLedLit());
  ASSERT_EQ(b.board.Bus().Log().size(), 3u);
  EXPECT_EQ(b.board.Bus().Log()[1].sender, "peer");
  EXPECT_EQ(b.board.Bus().Log()[2].sender, "module");
  ASSERT_EQ(b.peer.Received().size(), 2u);
  EXPECT_EQ(b.peer.Received()[1].frame.id, 0x700u);
}

}  // namespace

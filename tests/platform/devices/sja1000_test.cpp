// The CAN controller model against the datasheet behaviour a driver relies on: register
// banks and read-back, the interrupt register, the receive FIFO, the acceptance filter,
// error confinement, arbitration, reset-mode entry and the faults on demand.
#include <gtest/gtest.h>

#include "can_fixture.h"

namespace {

using namespace cantest;
using sim::kMs;
using sim::kUs;

// Drives the controller model through register reads and writes while simulated time advances
// through RunFor, then checks registers, the interrupt output and the bus log. The bus is built
// from the machine, so `m` must stay declared before `bus`. Every test gets a fresh pair, and
// tests that compare option settings build their own machine and bus in each pass so no state
// carries over. Where peer and controller share a bus, both must get the same bit timing before
// frames can pass.
struct Sja1000Test : ::testing::Test {
  Machine m;
  CanBus bus{m};
};

TEST_F(Sja1000Test, HardwareResetLeavesBasicCanWithResetRequestAndPeliCanTakesOverInResetMode) {
  Ctl a(m, &bus);
  a.Pulse();
  EXPECT_EQ(a.R(MOD) & RM, RM);
  EXPECT_EQ(a.R(CDR) & 0x80, 0) << "BasicCAN after a hardware reset";
  // Reset mode has to be set before the CDR write, because the CAN mode bit in bit 7 takes a new
  // value there; the end of the test shows the same bit holding in operating mode.
  a.W(MOD, RM);
  a.W(CDR, 0xC1);
  EXPECT_EQ(a.R(CDR), 0xC1);
  EXPECT_EQ(a.c.Status(), 0x3C) << "TBS, TCS, RS, TS after reset";
  // E9h is 1110 1001b; dropping bits 7 to 5 leaves 09h, which is AFM and RM.
  a.W(MOD, 0xE9);
  EXPECT_EQ(a.R(MOD), 0x09) << "bits 7-5 read 0";
  EXPECT_EQ(a.R(CMR), 0xFF);

  // In operating mode the CAN mode bit cannot be cleared.
  a.W(MOD, AFM);
  // 41h differs from C1h in bit 7 alone, so reading C1h back shows that the mode bit was held.
  a.W(CDR, 0x41);
  EXPECT_EQ(a.R(CDR), 0xC1);
}

TEST_F(Sja1000Test, EveryResetModeRegisterReadsBackAndOperatingModeProtectsThem) {
  Ctl a(m, &bus);
  a.Pulse();
  a.W(MOD, RM);
  a.W(CDR, 0xC1);
  a.W(MOD, RM | AFM);
  // The table is walked twice: once to write and read back in reset mode, and again after the
  // operating-mode writes to show that the values survived them. A register added here is covered
  // by both passes, but it also needs a write in the operating-mode part for the second pass to
  // prove anything.
  struct { uint8_t reg, v; } table[] = {
      {IER, 0xFF}, {EWLR, 0x60}, {RXERR, 0x00}, {TXERR, 0x00}, {OCR, 0x1A}, {BTR0, 0x03}, {BTR1, 0x1C},
      {ACR0, 0x12}, {ACR0 + 1, 0x34}, {ACR0 + 2, 0x56}, {ACR0 + 3, 0x78},
      {AMR0, 0x00}, {AMR0 + 1, 0x00}, {AMR0 + 2, 0xFF}, {AMR0 + 3, 0xFF},
  };
  for (auto& t : table) {
    a.W(t.reg, t.v);
    EXPECT_EQ(a.R(t.reg), t.v) << "register " << int(t.reg);
  }

  a.W(MOD, AFM);  // operating mode
  EXPECT_EQ(a.R(MOD), AFM);
  a.W(BTR0, 0x3F);
  a.W(BTR1, 0x7F);
  a.W(OCR, 0x00);
  a.W(EWLR, 0x10);
  // These eight addresses are the ones that hold ACR0 to AMR3 in reset mode. In operating mode a
  // write there lands in the transmit buffer while a read shows the receive window, so the result
  // is checked through TxBuffer() and not through R().
  for (int i = 0; i < 8; ++i) a.W(uint8_t(BUF + i), uint8_t(0xA0 + i));  // TX buffer, not the filter
  EXPECT_EQ(a.c.TxBuffer(0), 0xA0);
  EXPECT_EQ(a.c.TxBuffer(7), 0xA7);
  a.W(IER, 0x03);  // IER is writable in both modes
  EXPECT_EQ(a.R(IER), 0x03);

  a.W(MOD, RM | AFM);
  for (auto& t : table) {
    // IER was deliberately changed to 03h in operating mode, so its table value no longer applies.
    if (t.reg == IER) continue;
    EXPECT_EQ(a.R(t.reg), t.v) << "register " << int(t.reg) << " changed in operating mode";
  }
}

TEST_F(Sja1000Test, ReadingIrClearsEverythingButRiAndIntFollowsIr) {
  Ctl a(m, &bus);
  CanTestPeer peer(bus);
  peer.SetBtr(0x00, 0x14);
  a.Setup(0x00, 0x14);
  // At 1 Mbit/s this is 50 bit times of idle bus, more than the eleven recessive bits the
  // controller must see before it takes part. Without the wait, the first frame would go
  // unacknowledged and be repeated.
  m.RunFor(50 * kUs);

  peer.Send(CanFrame::Std(0x123, {1, 2}));
  m.RunFor(200 * kUs);
  EXPECT_TRUE(a.c.IntActive());
  EXPECT_EQ(a.R(IR), RI);
  EXPECT_EQ(a.R(IR), RI) << "RI stays while the FIFO holds the message";
  EXPECT_TRUE(a.c.IntActive());
  // RI mirrors a non-empty FIFO, so releasing the one stored message is what drops it, along with
  // the interrupt output; reading IR did not.
  a.W(CMR, RRB);
  EXPECT_EQ(a.R(IR), 0);
  EXPECT_FALSE(a.c.IntActive());

  a.Send(CanFrame::Std(0x321, {9}));
  EXPECT_EQ(a.R(SR) & (TBS | TCS), 0) << "buffer locked, not complete";
  m.RunFor(200 * kUs);
  EXPECT_EQ(a.R(SR) & (TBS | TCS), TBS | TCS);
  EXPECT_TRUE(a.c.IntActive());
  EXPECT_EQ(a.R(IR), TI);
  EXPECT_EQ(a.R(IR), 0);
  EXPECT_FALSE(a.c.IntActive());
  ASSERT_EQ(peer.Received().size(), 1u);
  EXPECT_TRUE(peer.Received()[0].frame.SameAs(CanFrame::Std(0x321, {9})));

  // Sources masked in IER set nothing.
  a.W(IER, 0xFE);
  peer.Send(CanFrame::Std(0x1, {}));
  m.RunFor(200 * kUs);
  EXPECT_EQ(a.R(SR) & RBS, RBS);
  EXPECT_FALSE(a.c.IntActive());
  // No new frame arrives here. The message stored while the source was masked is still in the
  // FIFO, so enabling the source is enough to raise the interrupt.
  a.W(IER, 0xFF);
  EXPECT_TRUE(a.c.IntActive()) << "RI follows the FIFO once enabled";
}

TEST_F(Sja1000Test, FifoOf64BytesOverrunsWithDosAndOneDoiAndReleaseShowsTheNextMessage) {
  Ctl a(m, &bus);
  CanTestPeer peer(bus);
  peer.SetBtr(0x00, 0x14);
  a.Setup(0x00, 0x14);
  // Each record is one header byte, two identifier bytes and eight data bytes. Five records use 55
  // bytes and a sixth would need 66. The first data byte carries the frame's index, which tells
  // the records apart later.
  m.RunFor(50 * kUs);
  // 8 data bytes: 11 FIFO bytes each, so five fit in 64 and the sixth and seventh do not.
  for (int i = 0; i < 7; ++i) peer.Send(CanFrame::Std(0x100 + i, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7}));
  m.RunFor(2 * kMs);
  EXPECT_EQ(peer.Pending(), 0u);
  EXPECT_EQ(a.R(RMC), 5);
  EXPECT_EQ(a.R(SR) & (RBS | DOS), RBS | DOS);
  // Two frames were lost, but DOS changed from 0 to 1 once, so there is a single DOI and the first
  // read clears it. RI remains because five messages are waiting.
  EXPECT_EQ(a.R(IR), RI | DOI);
  EXPECT_EQ(a.R(IR), RI) << "DOI only on the change of DOS";

  std::vector<uint8_t> first = a.Window();
  // The window is 13 bytes long whatever the message length, so it is cut to the record's 11 bytes
  // before comparing; the rest belongs to whatever follows in the FIFO.
  first.resize(11);
  EXPECT_EQ(first, Ctl::Record(CanFrame::Std(0x100, {0, 1, 2, 3, 4, 5, 6, 7})));
  a.W(CMR, RRB);
  std::vector<uint8_t> second = a.Window();
  second.resize(11);
  EXPECT_EQ(second, Ctl::Record(CanFrame::Std(0x101, {1, 1, 2, 3, 4, 5, 6, 7})));
  EXPECT_EQ(a.R(RMC), 4);
  EXPECT_EQ(a.R(RBSA), 11);

  // Room again: the next frame is stored; DOS stays until cleared.
  peer.Send(CanFrame::Std(0x7FF, {0xEE}));
  m.RunFor(200 * kUs);
  EXPECT_EQ(a.R(RMC), 5);
  EXPECT_EQ(a.R(SR) & DOS, DOS);
  a.W(CMR, CDO);
  EXPECT_EQ(a.R(SR) & DOS, 0);
  // Together with the earlier release this makes five releases of eleven bytes, which moves the
  // start address to 55. The 13-byte window then covers 55 to 63 and goes on at 0 to 3.
  for (int i = 0; i < 4; ++i) a.W(CMR, RRB);
  // The last message wraps round the end of the FIFO.
  EXPECT_EQ(a.Window().size(), 13u);
  std::vector<uint8_t> last = a.Window();
  last.resize(4);
  EXPECT_EQ(last, (std::vector<uint8_t>{0x01, 0xFF, 0xE0, 0xEE}));
  a.W(CMR, RRB);
  EXPECT_EQ(a.R(SR) & RBS, 0);
  EXPECT_FALSE(a.c.IntActive());
}

TEST_F(Sja1000Test, ReceivedFramesShowInTheWindowInBufferLayoutWithTheirDlcAsSent) {
  Ctl a(m, &bus);
  CanTestPeer peer(bus);
  peer.SetBtr(0x00, 0x14);
  a.Setup(0x00, 0x14);
  m.RunFor(50 * kUs);
  // The header holds the extended flag in bit 7, the remote flag in bit 6 and the length in the
  // low nibble. Identifiers are left-aligned: 123h shifted left by 5 is 2460h, and 12345678h
  // shifted left by 3 is 91A2B3C0h. Remote frames repeat their flag just below the identifier,
  // which turns 60h into 70h for a standard frame and 88h into 8Ch for an extended one.
  struct Case { CanFrame f; std::vector<uint8_t> head; } cases[] = {
      {CanFrame::Std(0x7FF, {0x11, 0x22}), {0x02, 0xFF, 0xE0, 0x11, 0x22}},
      {CanFrame::Ext(0x1FFFFFFF, {0x33}), {0x81, 0xFF, 0xFF, 0xFF, 0xF8, 0x33}},
      {CanFrame::Ext(0x12345678, {}), {0x80, 0x91, 0xA2, 0xB3, 0xC0}},
      {CanFrame::Remote(0x123, 3), {0x43, 0x24, 0x70}},
      {CanFrame::Remote(0x0ABCDEF1, 8, true), {0xC8, 0x55, 0xE6, 0xF7, 0x8C}},
  };
  for (auto& c : cases) {
    peer.Send(c.f);
    m.RunFor(300 * kUs);
    std::vector<uint8_t> w = a.Window();
    w.resize(c.head.size());
    EXPECT_EQ(w, c.head) << c.f.ToString();
    a.W(CMR, RRB);
  }
  // Data length codes 9 to 15 arrive as sent, with eight data bytes.
  for (uint8_t dlc = 9; dlc <= 15; ++dlc) {
    CanFrame f = CanFrame::Std(0x55, {1, 2, 3, 4, 5, 6, 7, 8});
    f.dlc = dlc;
    peer.Send(f);
    m.RunFor(300 * kUs);
    std::vector<uint8_t> w = a.Window();
    EXPECT_EQ(w[0], dlc);
    EXPECT_EQ(w[10], 8);
    int before = a.R(RBSA);
    a.W(CMR, RRB);
    // The start address wraps at 64, so the difference is taken modulo 64: going from 60 to 7
    // gives 7 - 60 + 64 = 11.
    EXPECT_EQ((a.R(RBSA) - before + 64) % 64, 11) << "eleven FIFO bytes for DLC " << int(dlc);
  }
}

// Registers 16-28 by the controller's state: the RX window in operating mode (with a
// read-back fault like any register), ACR/AMR in reset mode, FFh in hardware reset.
TEST_F(Sja1000Test, Registers16To28ShowTheWindowOnlyInOperatingModeAndTakeReadBackFaults) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14, 0x12345678u, 0xFFFFFFFFu);
  // The frame is put into the controller directly, so no peer, bit timing match or run time is
  // needed.
  a.c.InjectFrame(CanFrame::Std(0x7FF, {0x11, 0x22}));
  const std::vector<uint8_t> msg = {0x02, 0xFF, 0xE0, 0x11, 0x22};
  std::vector<uint8_t> w = a.Window();
  w.resize(msg.size());
  EXPECT_EQ(w, msg);
  // The fault is an XOR mask applied to reads of one address. BUF + 3 and ACR0 + 3 are the same
  // address, so the mask shows up in both modes: 11h reads as 90h here and 78h as F9h in reset
  // mode.
  a.c.FaultReadBack(BUF + 3, 0x81);
  EXPECT_EQ(a.R(BUF + 3), 0x11 ^ 0x81);
  EXPECT_EQ(a.R(BUF + 4), 0x22);

  a.W(MOD, RM | AFM);
  EXPECT_EQ(a.R(ACR0), 0x12) << "reset mode: the acceptance code";
  EXPECT_EQ(a.R(ACR0 + 3), 0x78 ^ 0x81) << "the fault stays on the address";
  EXPECT_EQ(a.R(AMR0), 0xFF);
  EXPECT_EQ(a.R(AMR0 + 4), 0x00) << "past AMR3 in reset mode";
  a.c.ClearFaults();

  a.W(MOD, AFM);
  // Entering reset mode emptied the FIFO, so a new message is needed before the window can be
  // compared again.
  a.c.InjectFrame(CanFrame::Std(0x7FF, {0x11, 0x22}));
  w = a.Window();
  w.resize(msg.size());
  EXPECT_EQ(w, msg) << "back in operating mode";
  a.c.SetResetInput(true);
  EXPECT_EQ(a.R(BUF), 0xFF) << "hardware reset";
  EXPECT_EQ(a.R(BUF + 12), 0xFF);
}

TEST_F(Sja1000Test, ReleaseWithAnotherMessageGivesANewIntEdgeOnlyWithTheGapOption) {
  for (bool gap : {true, false}) {
    Machine mm;
    CanBus b(mm);
    Ctl a(mm, &b);
    a.c.Opts().release_int_gap = gap;
    CanTestPeer peer(b);
    peer.SetBtr(0x00, 0x14);
    a.Setup(0x00, 0x14);
    mm.RunFor(50 * kUs);
    peer.Send(CanFrame::Std(1, {1}));
    peer.Send(CanFrame::Std(2, {2}));
    mm.RunFor(400 * kUs);
    ASSERT_EQ(a.R(RMC), 2);
    // Edges counted so far are taken as a base, so that the check below sees only what the release
    // causes.
    int rising = a.Edges(true);
    a.W(CMR, RRB);
    mm.RunFor(1 * kUs);
    EXPECT_TRUE(a.c.IntActive()) << "gap " << gap;
    EXPECT_EQ(a.Edges(true), rising + (gap ? 1 : 0)) << "gap " << gap;
  }
}

// `code` and `mask` hold the four filter registers with register 0 in the top byte. A mask bit of
// 1 means the code bit is not compared. `single` chooses between one 32-bit filter and two shorter
// ones.
struct FilterCase {
  const char* what;
  bool single;
  uint32_t code, mask;
  CanFrame f;
  bool accept;
};

TEST_F(Sja1000Test, AcceptanceFilterInSingleAndDualModeIncludingShortFrames) {
  const uint32_t kId123 = uint32_t(0x123) << 21;  // identifier bits at 31-21, RTR at 20
  const uint32_t kIdAndRtr = 0x000FFFFF;          // compare identifier and RTR only
  // The dual standard rows use code 2465642Ah with every bit compared. Filter 1 takes 246h
  // (identifier 123h, RTR 0), then nibble 5 from ACR1 and nibble A from ACR3, so its data byte is
  // 5Ah. Filter 2 takes 642h, which is identifier 321h with RTR 0, and ignores data.
  const FilterCase cases[] = {
      {"accept all", true, 0, 0xFFFFFFFF, CanFrame::Ext(0x1ABCDEF0, {1}), true},
      {"std id match", true, kId123, kIdAndRtr, CanFrame::Std(0x123, {1, 2, 3}), true},
      {"std id differs", true, kId123, kIdAndRtr, CanFrame::Std(0x122, {}), false},
      {"std rtr compared", true, kId123, kIdAndRtr, CanFrame::Remote(0x123, 0), false},
      {"std low nibble of ACR1 unused", true, kId123 | 0x000F0000, kIdAndRtr, CanFrame::Std(0x123, {}), true},
      {"std data byte 1 match", true, 0x0000AA00, 0xFFFF00FF, CanFrame::Std(0x100, {0xAA, 0x00}), true},
      {"std data byte 1 differs", true, 0x0000AA00, 0xFFFF00FF, CanFrame::Std(0x100, {0xAB}), false},
      {"std data byte 2 differs", true, 0x000000BB, 0xFFFFFF00, CanFrame::Std(0x100, {0x00, 0xBC}), false},
      {"std short frame: missing byte 2 matches", true, 0x000000BB, 0xFFFFFF00, CanFrame::Std(0x100, {0x01}), true},
      {"std no data: data bytes match", true, 0x0000AABB, 0xFFFF0000, CanFrame::Std(0x100, {}), true},
      {"std remote: data bytes match", true, 0x0000AABB, 0xFFFF0000, CanFrame::Remote(0x100, 2), true},
      {"ext id match", true, 0x12345678u << 3, 0x00000007, CanFrame::Ext(0x12345678, {}), true},
      {"ext last id bit differs", true, 0x12345678u << 3, 0x00000007, CanFrame::Ext(0x12345679, {}), false},
      {"ext rtr compared", true, 0x12345678u << 3, 0x00000003, CanFrame::Remote(0x12345678, 0, true), false},
      {"ext rtr compared, data frame", true, 0x12345678u << 3, 0x00000003, CanFrame::Ext(0x12345678, {5}), true},
      // Dual: filter 1 = ACR0, ACR1 (id, RTR, data byte 1 high nibble), ACR3 low nibble
      // (data byte 1 low nibble); filter 2 = ACR2, ACR3 high nibble (id, RTR).
      {"dual std filter 1 with data", false, 0x2465642A, 0, CanFrame::Std(0x123, {0x5A}), true},
      {"dual std filter 1 data differs", false, 0x2465642A, 0, CanFrame::Std(0x123, {0x5B}), false},
      {"dual std filter 1 no data", false, 0x2465642A, 0, CanFrame::Std(0x123, {}), true},
      {"dual std filter 2", false, 0x2465642A, 0, CanFrame::Std(0x321, {0x77}), true},
      {"dual std filter 2 rtr compared", false, 0x2465642A, 0, CanFrame::Remote(0x321, 1), false},
      {"dual std neither", false, 0x2465642A, 0, CanFrame::Std(0x320, {0x5A}), false},
      {"dual ext filter 1 (upper 16 id bits)", false, 0x91A2ABCD, 0x0000FFFF, CanFrame::Ext(0x12345678, {}), true},
      {"dual ext filter 1 ignores low id bits", false, 0x91A20000, 0x0000FFFF, CanFrame::Ext(0x12341FFF, {}), true},
      {"dual ext filter 2", false, 0x0000559A, 0xFFFF0000, CanFrame::Ext(0x0AB34567, {}), true},
      {"dual ext neither", false, 0x91A2559A, 0, CanFrame::Ext(0x1FFFFFFF, {}), false},
  };
  for (const FilterCase& c : cases) {
    // Filter decisions are pure computation, so each row gets its own controller without a bus and
    // no time has to pass.
    Ctl a(m, nullptr);
    a.Setup(0x00, 0x14, c.code, c.mask, c.single);
    EXPECT_EQ(a.c.Accepts(c.f), c.accept) << c.what;
  }
  // And on the bus: a rejected frame is still acknowledged but not stored.
  Ctl a(m, &bus);
  CanTestPeer peer(bus);
  peer.SetBtr(0x00, 0x14);
  a.Setup(0x00, 0x14, kId123, kIdAndRtr);
  m.RunFor(50 * kUs);
  peer.Send(CanFrame::Std(0x124, {}));
  peer.Send(CanFrame::Std(0x123, {}));
  m.RunFor(500 * kUs);
  // Both frames count as sent because the controller acknowledged the rejected one too; without
  // that the peer would keep repeating it.
  EXPECT_EQ(peer.Sent().size(), 2u);
  EXPECT_EQ(a.R(RMC), 1);
  EXPECT_EQ(a.R(BUF + 1), 0x24);
}

// Reads IR on a grid of times while the controller runs alone on the bus.
struct Watch {
  uint8_t seen = 0;
  // Each holds the transmit error counter at the first sighting of its interrupt; -1 means not
  // seen yet.
  int tec_at_ei = -1, tec_at_epi = -1;
};

TEST_F(Sja1000Test, LoneTransmitterCountsAckErrorsToErrorPassiveAndStaysThereWithoutTi) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14);
  m.RunFor(50 * kUs);
  a.Send(CanFrame::Std(0x100, {1, 2, 3}));
  Watch w;
  int bei = 0, last_tec = 0;
  for (int step = 0; step < 400; ++step) {
    // The step must stay shorter than one failed attempt, which lasts over 60 bit times at 1
    // Mbit/s. At most one error then falls between two reads, and the counter sampled with EI or
    // EPI is the value that raised it.
    m.RunFor(10 * kUs);
    uint8_t ir = a.R(IR);
    w.seen |= ir;
    bei += (ir & BEI) != 0;
    if ((ir & EI) && w.tec_at_ei < 0) w.tec_at_ei = a.c.Tec();
    if ((ir & EPI) && w.tec_at_epi < 0) w.tec_at_epi = a.c.Tec();
    EXPECT_GE(a.c.Tec(), last_tec) << "a lone transmitter never counts down";
    last_tec = a.c.Tec();
  }
  // Each missing acknowledgement adds 8: twelve reach the warning limit of 96 and sixteen reach
  // 128. An error-passive transmitter that merely lacks an acknowledgement adds no more, so it
  // retries for ever without going bus-off.
  EXPECT_EQ(a.c.Tec(), 128);
  EXPECT_EQ(a.c.Rec(), 0);
  EXPECT_EQ(w.tec_at_ei, 96) << "error warning at the limit";
  EXPECT_EQ(w.tec_at_epi, 128) << "error passive above 127";
  EXPECT_EQ(w.seen & TI, 0);
  EXPECT_GT(bei, 16);
  // TBS and TCS are both 0 because the request is still pending and the buffer stays locked.
  EXPECT_EQ(a.R(SR) & (TBS | TCS | ES | BS), ES);
  ASSERT_GT(bus.Log().size(), 20u);
  for (auto& r : bus.Log()) EXPECT_EQ(r.outcome, CanBus::Outcome::kAckError);
  EXPECT_FALSE(a.c.BusOff());
}

TEST_F(Sja1000Test, BusErrorsDriveTheTransmitterBusOffIntoResetModeAndRecoveryNeeds128IdlePeriods) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14, 0x11223344, 0x55667788);
  m.RunFor(50 * kUs);
  // With -1 the disturbance goes on through all attempts until Disturb(0) ends it. These are bit
  // errors, which keep counting in the error-passive state, so this node does reach bus-off.
  bus.Disturb(-1);
  a.Send(CanFrame::Std(0x100, {1}));
  uint8_t seen = 0;
  for (int step = 0; step < 200 && !a.c.BusOff(); ++step) {
    m.RunFor(10 * kUs);
    // Reading IR clears these bits, so they are collected across the steps.
    seen |= a.R(IR);
  }
  ASSERT_TRUE(a.c.BusOff());
  seen |= a.R(IR);
  EXPECT_EQ(seen & (EI | EPI | BEI), EI | EPI | BEI);
  EXPECT_EQ(a.R(SR) & (BS | ES), BS | ES);
  EXPECT_EQ(a.R(MOD) & RM, RM) << "the chip sets reset mode";
  EXPECT_EQ(a.R(TXERR), 127);
  EXPECT_EQ(a.R(RXERR), 0);
  EXPECT_EQ(a.R(ACR0), 0x11) << "in reset mode the filter bank is back";
  EXPECT_EQ(a.R(AMR0 + 3), 0x88);
  EXPECT_EQ(a.R(SR) & TBS, TBS) << "the frame was abandoned";
  size_t attempts = bus.Log().size();
  EXPECT_EQ(attempts, 32u) << "256 / 8 bit errors";

  // Stays bus-off while in reset mode; recovers 128 x 11 bit times after leaving it.
  bus.Disturb(0);
  // This is far longer than the 1408 bit times of a recovery, which shows that the count does not
  // run in reset mode.
  m.RunFor(5 * kMs);
  EXPECT_TRUE(a.c.BusOff());
  a.W(MOD, AFM);
  // 128 x 11 bits at 1 us is 1408 us; the checks fall at 1398 us and 1418 us, one on each side.
  m.RunFor(128 * 11 * kUs - 10 * kUs);
  EXPECT_TRUE(a.c.BusOff());
  m.RunFor(20 * kUs);
  EXPECT_FALSE(a.c.BusOff());
  EXPECT_EQ(a.R(SR) & (BS | ES), 0);
  EXPECT_EQ(a.R(TXERR), 0);
  // EI reports changes of the status bits in both directions, so the return to error-active raises
  // it as well.
  EXPECT_EQ(a.R(IR) & EI, EI);
  EXPECT_EQ(bus.Log().size(), attempts) << "nothing sent: the request was abandoned";
}

TEST_F(Sja1000Test, TwoNodesStartingTogetherArbitrateByIdentifierAndTheLoserRetriesAfterTheWinner) {
  Ctl a(m, &bus, "a"), b(m, &bus, "b");
  a.Setup(0x00, 0x14);
  b.Setup(0x00, 0x14);
  m.RunFor(50 * kUs);
  a.Send(CanFrame::Std(0x200, {0xAA}));
  // Both nodes must start in the same bit to arbitrate. 200h is 010... and 100h is 001... in
  // binary: the first bits agree, then a sends recessive against b's dominant bit and drops out,
  // which ALC reports as 1, counting from 0.
  m.RunFor(kUs / 2);  // within the start-of-frame bit of a
  b.Send(CanFrame::Std(0x100, {0xBB}));
  m.RunFor(500 * kUs);
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].sender, "b");
  EXPECT_EQ(bus.Log()[1].sender, "a");
  EXPECT_EQ(bus.Log()[1].start, bus.Log()[0].end + 3 * kUs) << "after the intermission";
  uint8_t ir = a.R(IR);
  EXPECT_EQ(ir & (ALI | TI | RI), ALI | TI | RI) << "lost, then sent, and took the winner's frame";
  EXPECT_EQ(a.R(ALC), 1) << "lost at the second identifier bit";
  EXPECT_EQ(b.R(IR) & (ALI | TI | RI), TI | RI);
  EXPECT_EQ(a.Window()[3], 0xBB);
  EXPECT_EQ(b.Window()[3], 0xAA);

  // A node ready two bits after another's start of frame waits for the bus.
  bus.ClearLog();
  a.W(CMR, RRB);
  b.W(CMR, RRB);
  a.Send(CanFrame::Std(0x200, {}));
  // By now the start bit is over and b sees a busy bus. It waits although its identifier would
  // win, and waiting is not a lost arbitration, so ALI stays clear.
  m.RunFor(2 * kUs);
  b.Send(CanFrame::Std(0x100, {}));
  m.RunFor(500 * kUs);
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].sender, "a");
  EXPECT_EQ(a.R(IR) & ALI, 0);
}

TEST_F(Sja1000Test, EnteringResetModeCutsTheFrameInFlightReleasesTheBufferAndClearsIr) {
  for (bool ti_option : {false, true}) {
    Machine mm;
    CanBus b(mm);
    Ctl a(mm, &b);
    a.c.Opts().reset_abort_sets_ti = ti_option;
    CanTestPeer peer(b);
    peer.SetBtr(0x03, 0x1C);  // 125 kbit/s: a frame takes about 1 ms
    a.Setup(0x03, 0x1C);
    mm.RunFor(200 * kUs);
    // This frame puts a message into the FIFO, so that the reset below has something to empty.
    peer.Send(CanFrame::Std(0x10, {}));
    mm.RunFor(1 * kMs);
    ASSERT_EQ(a.R(RMC), 1);
    a.Send(CanFrame::Std(0x100, {1, 2, 3, 4, 5, 6, 7, 8}));
    // About 37 of the frame's more than 100 bits have gone out at 8 us each, so the reset falls in
    // the middle of it.
    mm.RunFor(300 * kUs);
    ASSERT_EQ(a.R(SR) & TS, TS) << "on the wire";
    a.W(MOD, RM | AFM);
    uint8_t sr = a.R(SR);
    EXPECT_EQ(sr & (TBS | TCS | RBS), TBS) << "released, not complete, FIFO emptied";
    EXPECT_EQ(a.R(IR), ti_option ? TI : 0);
    a.W(MOD, AFM);
    mm.RunFor(2 * kMs);
    EXPECT_EQ(a.R(IR), 0) << "no completion comes later";
    ASSERT_EQ(b.Log().size(), 2u);
    EXPECT_EQ(b.Log()[1].outcome, CanBus::Outcome::kCut);
    EXPECT_EQ(peer.Received().size(), 0u);
    // The peer saw the frame break off, which costs a receiver one error count.
    EXPECT_EQ(peer.Errors().rec, 1);
    // The buffer takes a new frame at once and it goes out.
    a.Send(CanFrame::Std(0x101, {}));
    mm.RunFor(2 * kMs);
    ASSERT_EQ(peer.Received().size(), 1u);
    EXPECT_EQ(peer.Received()[0].frame.id, 0x101u);
  }
}

TEST_F(Sja1000Test, WritesToALockedTxBufferAreLostAndReported) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14);
  m.RunFor(50 * kUs);
  a.Send(CanFrame::Std(0x100, {1}));
  // No RunFor separates this from the send, so the buffer is still locked. Byte 3 is the first
  // data byte of a standard frame and must keep the value 1.
  a.W(BUF + 3, 0x99);
  EXPECT_EQ(a.c.LockedBufferWrites(), 1u);
  EXPECT_EQ(a.c.TxBuffer(3), 1);
  a.W(CMR, TR);
  EXPECT_FALSE(m.Warnings().empty());
}

TEST_F(Sja1000Test, FaultsOnDemandAControllerStuckInResetAndARegisterThatReadsBackWrong) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14);
  a.c.StickInResetMode(true);
  a.W(MOD, RM | AFM);
  // The AFM bit still follows the write, but RM refuses to clear. Because the controller is held
  // in reset mode, the EWLR write further down takes effect.
  a.W(MOD, AFM);
  EXPECT_EQ(a.R(MOD), RM | AFM);
  a.c.FaultReadBack(EWLR, 0x01);
  a.W(EWLR, 0x60);
  EXPECT_EQ(a.R(EWLR), 0x61);
  EXPECT_EQ(a.c.Ewl(), 0x60) << "the register holds the value; only the read is wrong";
  // This lifts the read-back fault and the stuck reset together, which is why leaving reset mode
  // succeeds below.
  a.c.ClearFaults();
  EXPECT_EQ(a.R(EWLR), 0x60);
  a.W(MOD, AFM);
  EXPECT_EQ(a.R(MOD), AFM);
}

TEST_F(Sja1000Test, SingleShotGivesUpAfterOneFailedAttemptWithTi) {
  Ctl a(m, &bus);
  a.Setup(0x00, 0x14);
  m.RunFor(50 * kUs);
  a.Send(CanFrame::Std(0x100, {}), TR | AT);
  m.RunFor(1 * kMs);
  EXPECT_EQ(bus.Log().size(), 1u);
  // TBS without TCS is how a driver tells this from success: the buffer is free but the frame was
  // not delivered. TI is set in both cases.
  EXPECT_EQ(a.R(SR) & (TBS | TCS), TBS);
  EXPECT_EQ(a.R(IR) & TI, TI);
  EXPECT_EQ(a.c.Tec(), 8);
}

TEST_F(Sja1000Test, AControllerTakesPartOnlyAfterElevenRecessiveBits) {
  Ctl a(m, &bus);
  CanTestPeer peer(bus);
  peer.SetBtr(0x00, 0x14);
  a.Setup(0x00, 0x14);
  // The peer starts at once, before the controller has listened long enough: nobody
  // acknowledges. The tail of that attempt is recessive long enough, so the retry is taken.
  peer.Send(CanFrame::Std(0x1, {}));
  m.RunFor(200 * kUs);
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].outcome, CanBus::Outcome::kAckError);
  EXPECT_EQ(bus.Log()[1].outcome, CanBus::Outcome::kOk);
  EXPECT_EQ(a.R(RMC), 1);
  // The unacknowledged attempt added 8 and the successful retry took 1 off.
  EXPECT_EQ(peer.Errors().tec, 7);

  // Back from reset mode in the middle of a frame that another node acknowledges: that
  // frame is missed, the next one is taken.
  CanTestPeer other(bus, "other");
  other.SetBtr(0x00, 0x14);
  a.W(CMR, RRB);
  peer.Send(CanFrame::Std(0x2, {1, 2, 3, 4, 5, 6, 7, 8}));
  m.RunFor(20 * kUs);
  // Leaving reset mode restarts the wait for eleven recessive bits. Bit stuffing rules out such a
  // run inside frame 2; its acknowledge delimiter, seven end-of-frame bits and three intermission
  // bits supply it just in time for frame 3.
  a.W(MOD, RM | AFM);
  a.W(MOD, AFM);
  peer.Send(CanFrame::Std(0x3, {}));
  m.RunFor(1 * sim::kMs);
  EXPECT_EQ(a.R(RMC), 1);
  EXPECT_EQ(a.R(BUF + 1), 0x00) << "frame 3 only";
  // Identifier 3 shifted left by 5 is 0060h; frame 2 would show 40h here.
  EXPECT_EQ(a.R(BUF + 2), 0x60);
}

// The controller keeps the timing it gives the bus; it must follow every BTR write that
// takes effect and no other.
TEST_F(Sja1000Test, TheBitTimeOnTheBusFollowsEachBtrChangeInResetModeOnly) {
  Ctl a(m, &bus);
  CanTestPeer peer(bus, "peer");
  // The peer has to track the controller's rate, or the frames sent after each change would not be
  // acknowledged.
  peer.FollowRateOf(&a.c);
  EXPECT_EQ(a.c.BitTime(), sim::CanBitTimeFromBtr(0x00, 0x00)) << "BTR 00h 00h after power-up";
  for (const Btr& r : StandardRates()) {
    a.Setup(r.btr0, r.btr1);
    EXPECT_EQ(a.c.BitTime(), sim::kSec / r.rate) << r.rate;
    EXPECT_EQ(a.c.Tolerance(), sim::CanToleranceFromBtr(r.btr0, r.btr1)) << r.rate;
  }
  // One register at a time: each write counts on its own.
  a.W(MOD, RM);
  // BTR1 is not written yet, so the expected 14h is what the last entry of StandardRates() left
  // there. Reordering that list can break this check.
  a.W(BTR0, 0x01);
  EXPECT_EQ(a.c.BitTime(), sim::CanBitTimeFromBtr(0x01, 0x14));
  a.W(BTR1, 0x1C);
  EXPECT_EQ(a.c.BitTime(), sim::kSec / 250000);
  EXPECT_EQ(a.c.Tolerance(), sim::CanToleranceFromBtr(0x01, 0x1C));
  a.W(MOD, AFM);
  // Ignored in operating mode, kept through a hardware reset.
  a.W(BTR0, 0x00);
  a.W(BTR1, 0x14);
  EXPECT_EQ(a.c.BitTime(), sim::kSec / 250000);
  a.Pulse();
  EXPECT_EQ(a.c.BitTime(), sim::kSec / 250000);

  // Frames before and after a change go at the rate set when each was sent.
  a.Setup(0x00, 0x14);
  m.RunFor(100 * kUs);
  a.Send(CanFrame::Std(0x10, {1}));
  m.RunFor(1 * kMs);
  a.Setup(0x03, 0x1C);
  m.RunFor(200 * kUs);
  a.Send(CanFrame::Std(0x11, {2}));
  m.RunFor(5 * kMs);
  ASSERT_EQ(bus.Log().size(), 2u);
  EXPECT_EQ(bus.Log()[0].bit_time, sim::kSec / 1000000);
  EXPECT_EQ(bus.Log()[1].bit_time, sim::kSec / 125000);
  // The whole frame is timed with the new 8 us bit, while the first log entry keeps the 1 us bit
  // it was sent with.
  EXPECT_EQ(bus.Log()[1].end - bus.Log()[1].start, sim::CanFrameBits(CanFrame::Std(0x11, {2})) * (sim::kSec / 125000));
  EXPECT_EQ(peer.Received().size(), 2u);
}

}  // namespace

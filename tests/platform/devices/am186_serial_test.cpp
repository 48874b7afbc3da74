// The on-chip serial port model on a bare machine: byte timing from the divisor and the
// true clock, frame formats, holding and shift register, status bits and their clearing,
// overrun, break, the interrupt request and a transmitter switched off mid-frame.
#include "devices/am186_serial.h"

#include <gtest/gtest.h>

#include "serial_format.h"
#include "serial_peer.h"

#include <string>

#include "target.h"

namespace {

using sim::Am186Serial;
using sim::kMs;
using sim::kUs;
using sim::SerialFormat;
using sim::SerialHost;
using sim::Time;

constexpr uint16_t kCt = 0xFF10, kSts = 0xFF12, kTd = 0xFF14, kRd = 0xFF16, kBaud = 0xFF18;
constexpr uint16_t kRxEn = 0x20, kTxEn = 0x40, kRxIe = 0x80, kTxIe = 0x100, kRsIe = 0x1000;
constexpr uint16_t k8N1 = 0x01, k8E1 = 0x1B, k8O1 = 0x0B, k7N1 = 0x04, k7E1 = 0x19, k7O1 = 0x09;

using serialsupport::Fmt;

struct PortTest : serialsupport::SerialPeerTest<Am186Serial> {
  Am186Serial& sp = port;

  PortTest() : SerialPeerTest(kCt, kCt + 0xF) {}
  // Port and host set to the same rate and format.
  void Open(uint16_t format_bits, uint16_t divisor, const SerialFormat& host_fmt, uint16_t extra = 0) {
    OutPortW(kBaud, divisor);
    OutPortW(kCt, uint16_t(kRxEn | kTxEn | format_bits | extra));
    host.SetRate(double(m.ClockHz()) / 16.0 / divisor);
    host.SetFormat(host_fmt);
  }
  Time Bit() const { return sp.BitTime(); }
};

TEST_F(PortTest, ByteTimeFollowsTheDivisorAndTheBoardsTrueClock) {
  struct Case { uint32_t clock; uint16_t divisor; double host_baud; bool intact; Time frame; };
  const Case cases[] = {
      {40000000, 22, 115200, true, 88 * kUs},           // 114900 asked at 40 MHz runs at 113636
      {80000000, 44, 115200, true, 88 * kUs},           // the same rate at 80 MHz
      {20275200, 11, 115200, true, 86805550},           // exactly 115200 at 20.2752 MHz
      {40000000, 2083, 1200, true, 8332 * kUs},         // 1200 at 40 MHz
      {80000000, 11, 115200, false, 22 * kUs},          // divisor meant for 20 MHz on an 80 MHz board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock << "/" << c.divisor);
    m.SetClockHz(c.clock);
    OutPortW(kBaud, c.divisor);
    OutPortW(kCt, kTxEn | kRxEn | k8N1);
    host.SetRate(c.host_baud);
    host.ClearReceived();
    const uint64_t sent = sp.FramesSent();
    EXPECT_NEAR(double(10 * Bit()), double(c.frame), 10.0);
    OutPortB(kTd, 'O');
    OutPortB(kTd, 'K');
    m.RunFor(3 * c.frame + 1 * kMs);
    EXPECT_EQ(sp.FramesSent() - sent, 2u);
    if (c.intact) {
      EXPECT_EQ(host.ReceivedText(), "OK");
      ASSERT_EQ(host.Received().size(), 2u);
      EXPECT_EQ(host.Received()[1].start - host.Received()[0].start, 10 * Bit());
    } else {
      EXPECT_NE(host.ReceivedText(), "OK");
    }
    m.RunFor(1 * kMs);
    sp.Reset();
  }
}

TEST_F(PortTest, EveryFormatOfTheControlTableSendsAndReceivesItsFrame) {
  struct Case { uint16_t bits; SerialFormat host; uint8_t rd_of_c1; };
  // The host sends C1h; with 7 data bits and parity the data register shows the parity bit
  // in bit 7 (41h has two ones: even parity 0, odd parity 1).
  const Case cases[] = {
      {k8N1, Fmt(8), 0xC1},
      {k8E1, Fmt(8, SerialFormat::kEven), 0xC1},
      {k8O1, Fmt(8, SerialFormat::kOdd), 0xC1},
      {k7N1, Fmt(7), 0x41},
      {k7E1, Fmt(7, SerialFormat::kEven), 0x41},
      {k7O1, Fmt(7, SerialFormat::kOdd), 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format bits " << std::hex << c.bits);
    Open(c.bits, 260, c.host);
    EXPECT_EQ(sp.Format(), c.host);
    host.ClearReceived();
    OutPortB(kTd, 0xC1);
    m.RunFor(3 * kMs);
    ASSERT_EQ(host.Received().size(), 1u);
    EXPECT_EQ(host.Received()[0].data, c.host.data_bits == 7 ? 0x41 : 0xC1);
    EXPECT_FALSE(host.Received()[0].parity_error || host.Received()[0].framing_error);

    host.SendByte(0xC1);
    m.RunFor(3 * kMs);
    uint16_t s = InPortW(kSts);
    EXPECT_EQ(s & 0x80, 0x80);
    EXPECT_EQ(s & 0x638, 0) << std::hex << s;
    EXPECT_EQ(InPortB(kRd), c.rd_of_c1);
    EXPECT_EQ(InPortW(kSts) & 0x80, 0);
  }
}

TEST_F(PortTest, HoldingAndShiftRegisterGiveHoldingEmptyAndTransmitterEmpty) {
  Open(k8N1, 22, Fmt(8));
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x44);
  OutPortB(kTd, 'A');  // straight into the idle shift register
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x40);
  OutPortB(kTd, 'B');  // waits in the holding register
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x00);
  m.RunFor(10 * Bit() - 5 * kUs);
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x00);
  m.RunFor(10 * kUs);  // A done, B moves to the shift register
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x40);
  m.RunFor(10 * Bit());
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x44);
  EXPECT_EQ(host.ReceivedText(), "AB");
  EXPECT_TRUE(m.Warnings().empty());
  // A third write while the holding register is full is a driver error the model reports.
  OutPortB(kTd, '1');
  OutPortB(kTd, '2');
  OutPortB(kTd, '3');
  EXPECT_EQ(m.Warnings().size(), 1u);
}

TEST_F(PortTest, StatusWriteClearsOnlyTheErrorBitsWrittenAsZero) {
  Open(k8E1, 22, Fmt(8, SerialFormat::kEven));
  host.SendByte('p', SerialHost::kBadParity);
  host.SendByte('f', SerialHost::kBadStop);
  host.SendIdle(2 * Bit());  // a stop bit at space runs into the next start bit otherwise
  host.SendByte('o');
  m.RunFor(1 * kMs);
  uint16_t s = InPortW(kSts);
  EXPECT_EQ(s & 0x638, 0x038) << std::hex << s;  // parity, overrun, framing
  EXPECT_EQ(s & 0xC4, 0xC4);
  EXPECT_EQ(InPortB(kRd), 'o') << "an overrun replaces the unread byte";

  OutPortW(kSts, uint16_t(s & ~0x0008));  // clear only the parity error
  EXPECT_EQ(InPortW(kSts) & 0x638, 0x030);
  OutPortW(kSts, 0xFFFF);  // writing ones clears nothing
  EXPECT_EQ(InPortW(kSts) & 0x638, 0x030);
  OutPortW(kSts, uint16_t(InPortW(kSts) & 0xF9C7));
  EXPECT_EQ(InPortW(kSts) & 0x638, 0);

  // Writing 0 clears the errors but never receive data ready, holding empty or transmitter empty.
  host.SendByte('x', SerialHost::kBadParity);
  m.RunFor(1 * kMs);
  OutPortW(kSts, 0);
  EXPECT_EQ(InPortW(kSts), 0x00C4);
  EXPECT_EQ(InPortB(kRd), 'x');
}

TEST_F(PortTest, UnreadByteIsOverrunByTheNextFrameNoFifo) {
  Open(k8N1, 22, Fmt(8));
  host.SendByte('1');
  m.RunFor(10 * Bit());
  EXPECT_EQ(InPortB(kRd), '1');
  host.SendByte('2');
  host.SendByte('3');
  // '2' is complete in the middle of its stop bit; '3' one frame later overruns it.
  m.RunFor(19 * Bit());
  EXPECT_EQ(InPortW(kSts) & 0x10, 0);
  m.RunFor(2 * Bit());
  EXPECT_EQ(InPortW(kSts) & 0x90, 0x90);
  EXPECT_EQ(InPortB(kRd), '3');
}

TEST_F(PortTest, BreakSetsShortThenLongBreakWithAZeroByte) {
  Open(k8N1, 22, Fmt(8));
  const Time bit = Bit();
  host.SendBreak(15 * bit);  // longer than a frame, shorter than 2M + 3 = 23 bits
  m.RunFor(30 * bit);
  uint16_t s = InPortW(kSts);
  EXPECT_EQ(s & 0x680, 0x280) << std::hex << s;
  EXPECT_EQ(InPortB(kRd), 0);
  OutPortW(kSts, 0);

  const Time t0 = m.Now();
  host.SendBreak(40 * bit);
  m.RunUntil([&] { return (sp.Status() & 0x200) != 0; }, 1 * kMs);
  EXPECT_EQ(sp.Status() & 0x400, 0);
  m.RunUntil([&] { return (sp.Status() & 0x400) != 0; }, 1 * kMs);
  EXPECT_GE(m.Now() - t0, 23 * bit);
  EXPECT_LT(m.Now() - t0, 24 * bit);
  InPortB(kRd);
  OutPortW(kSts, 0);
  host.Send("A");  // after the line is back at mark
  m.RunFor(60 * bit);
  EXPECT_EQ(InPortW(kSts) & 0x6B8, 0x80);
  EXPECT_EQ(InPortB(kRd), 'A');
}

TEST_F(PortTest, InterruptRequestFollowsItsThreeConditions) {
  Open(k8N1, 22, Fmt(8));
  EXPECT_FALSE(sp.IrqActive());
  // Receive data ready with receive interrupts enabled.
  OutPortW(kCt, kRxEn | kTxEn | kRxIe | k8N1);
  host.SendByte('r');
  m.RunFor(10 * Bit());
  EXPECT_TRUE(sp.IrqActive());
  InPortB(kRd);
  EXPECT_FALSE(sp.IrqActive());

  // Holding register empty with transmit interrupts enabled: requests at once.
  OutPortW(kCt, kRxEn | kTxEn | kTxIe | k8N1);
  EXPECT_TRUE(sp.IrqActive());
  OutPortB(kTd, 'a');  // to the shift register: holding still empty
  EXPECT_TRUE(sp.IrqActive());
  OutPortB(kTd, 'b');
  EXPECT_FALSE(sp.IrqActive());
  m.RunFor(10 * Bit());
  EXPECT_TRUE(sp.IrqActive());
  OutPortW(kCt, kRxEn | kTxEn | k8N1);
  EXPECT_FALSE(sp.IrqActive());

  // An error bit with receive-status interrupts enabled, even after the byte is read.
  OutPortW(kCt, kRxEn | kTxEn | kRsIe | k8N1);
  host.SendByte('f', SerialHost::kBadStop);
  m.RunFor(12 * Bit());
  InPortB(kRd);
  EXPECT_TRUE(sp.IrqActive());
  OutPortW(kSts, uint16_t(InPortW(kSts) & 0xF9C7));
  EXPECT_FALSE(sp.IrqActive());
  // The output changed only at those moments, as a level.
  for (size_t i = 1; i < irq.size(); ++i) EXPECT_NE(irq[i].second, irq[i - 1].second);
}

TEST_F(PortTest, TransmitterSwitchedOffMidFrameCutsIt) {
  Open(k8N1, 22, Fmt(8));
  OutPortB(kTd, 0x00);
  OutPortB(kTd, 0x00);  // waits in the holding register
  // The port write itself costs 1 us; switch off after the start bit and three data bits.
  m.RunFor(4 * Bit() - 3 * kUs);
  OutPortW(kCt, kRxEn | k8N1);
  EXPECT_EQ(sp.FramesCut(), 1u);
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x00) << "the second byte still waits";
  m.RunFor(1 * kMs);
  ASSERT_EQ(host.Received().size(), 1u);
  EXPECT_EQ(host.Received()[0].data, 0xF8);
  OutPortW(kCt, kRxEn | kTxEn | k8N1);  // enabled again: the held byte goes out whole
  m.RunFor(1 * kMs);
  ASSERT_EQ(host.Received().size(), 2u);
  EXPECT_EQ(host.Received()[1].data, 0x00);
  EXPECT_EQ(InPortW(kSts) & 0x44, 0x44);
}

TEST_F(PortTest, ReceiverDisabledOrDivisorZeroTakesNothing) {
  Open(k8N1, 22, Fmt(8));
  OutPortW(kCt, kTxEn | k8N1);
  host.Send("zz");
  m.RunFor(1 * kMs);
  EXPECT_EQ(InPortW(kSts) & 0x80, 0);
  OutPortW(kBaud, 0);
  OutPortW(kCt, kRxEn | kTxEn | k8N1);
  host.Send("zz");
  OutPortB(kTd, 'q');
  m.RunFor(1 * kMs);
  EXPECT_EQ(InPortW(kSts) & 0x80, 0);
  EXPECT_EQ(sp.FramesSent(), 0u);
  EXPECT_FALSE(m.Warnings().empty()) << "sending with divisor 0 is reported";
}

// A driver passes through mode 0 between its control write and its format write; only a
// frame sent or received in an unmodelled mode is reported, once per mode.
TEST_F(PortTest, UnmodelledFrameModeIsReportedOnlyWhenAFrameIsSentOrReceivedInIt) {
  OutPortW(kBaud, 22);
  OutPortW(kCt, kRxEn | kTxEn);  // mode 0 for a moment
  OutPortW(kCt, kRxEn | kTxEn | k8N1);
  host.SetRate(double(m.ClockHz()) / 16.0 / 22);
  OutPortB(kTd, 'A');
  host.SendByte('a');
  m.RunFor(30 * Bit());
  EXPECT_TRUE(m.Warnings().empty());

  struct Case { const char* what; uint16_t mode; bool send; };
  const Case cases[] = {
      {"mode 2, a frame sent", 0x02, true},
      {"mode 0, a frame received", 0x00, false},
      {"mode 3 without parity, a frame sent", 0x03, true},
  };
  for (const Case& c : cases) {
    OutPortW(kCt, uint16_t(kRxEn | kTxEn | c.mode));
    const size_t before = m.Warnings().size();
    for (int i = 0; i < 2; ++i) {
      if (c.send) OutPortB(kTd, 'B');
      else host.SendByte('b');
      m.RunFor(12 * Bit());
      InPortW(kRd);
    }
    ASSERT_EQ(m.Warnings().size(), before + 1) << c.what << ": once for two frames";
    EXPECT_NE(m.Warnings().back().find("is not modelled"), std::string::npos) << c.what;
    OutPortW(kCt, kRxEn | kTxEn | k8N1);
  }
}

// The port keeps its frame format and bit time between the writes that change them: a
// control write changing the format, a divisor write or a new machine clock must reach
// the next frame sent and received, a control write of the interrupt enables alone not.
TEST_F(PortTest, FormatAndBitTimeFollowEveryWriteAndClockChangeThatAltersThem) {
  Open(k8N1, 22, Fmt(8));
  const Time bit22 = Bit();
  struct Case { const char* what; uint32_t clock; uint16_t divisor; uint16_t ctl; SerialFormat host; };
  const Case cases[] = {
      {"8N1", 40000000, 22, k8N1, Fmt(8)},
      {"to 7E1", 40000000, 22, k7E1, Fmt(7, SerialFormat::kEven)},
      {"interrupt enables alone", 40000000, 22, uint16_t(k7E1 | kRxIe | kTxIe), Fmt(7, SerialFormat::kEven)},
      {"to 8O1", 40000000, 22, k8O1, Fmt(8, SerialFormat::kOdd)},
      {"another divisor", 40000000, 44, k8O1, Fmt(8, SerialFormat::kOdd)},
      {"another clock, the same divisor", 80000000, 44, k8O1, Fmt(8, SerialFormat::kOdd)},
      {"to 7N1", 80000000, 44, k7N1, Fmt(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.SetClockHz(c.clock);
    if (sp.Divisor() != c.divisor) OutPortW(kBaud, c.divisor);
    OutPortW(kCt, uint16_t(kRxEn | kTxEn | c.ctl));
    EXPECT_EQ(sp.BitTime(), bit22 * c.divisor / 22 * 40000000 / c.clock);
    EXPECT_EQ(sp.Format(), c.host);
    host.SetRate(double(c.clock) / 16.0 / c.divisor);
    host.SetFormat(c.host);
    host.ClearReceived();
    InPortW(kRd);
    OutPortB(kTd, 0x5A);
    host.SendByte(0x35);
    m.RunFor(15 * Bit());
    ASSERT_EQ(host.Received().size(), 1u);
    EXPECT_EQ(host.Received()[0].data, 0x5A);
    EXPECT_FALSE(host.Received()[0].parity_error || host.Received()[0].framing_error);
    EXPECT_EQ(host.Received()[0].end - host.Received()[0].start, Time(c.host.FrameBits() - 1) * Bit() + Bit() / 2);
    EXPECT_EQ(InPortW(kRd) & 0x7F, 0x35);
    EXPECT_EQ(InPortW(kSts) & 0x38, 0) << "no parity, overrun or framing error";
    OutPortW(kSts, 0);
  }
}

}  // namespace

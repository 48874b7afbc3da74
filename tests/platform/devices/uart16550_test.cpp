// The 16550-type UART model on a bare machine, against a host on the bit-level line:
// FIFO trigger levels and the character time-out, LSR clear-on-read and the errors of the
// character at the top, break, overrun, the THRE interrupt and its re-arming by IER
// writes, the modem lines and the OUT2 gate, rate and format on the wire.
#include "devices/uart16550.h"

#include <gtest/gtest.h>

#include "serial_format.h"
#include "serial_peer.h"

#include <string>

#include "target.h"

namespace {

using sim::kUs;
using sim::SerialFormat;
using sim::SerialHost;
using sim::Time;
using sim::Uart16550;

constexpr uint16_t kBase = 0x300;
enum : uint16_t { RBR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };

using serialsupport::Fmt;

struct UartTest : serialsupport::SerialPeerTest<Uart16550> {
  Uart16550& uart = port;

  UartTest() : SerialPeerTest(kBase, kBase + 7) {}
  void W(uint16_t reg, uint8_t v) { OutPortB(uint16_t(kBase + reg), v); }
  uint8_t R(uint16_t reg) { return InPortB(uint16_t(kBase + reg)); }
  // Divisor, then the line format; the host follows.
  void Open(uint16_t divisor, uint8_t lcr, const SerialFormat& f) {
    W(LCR, 0x80);
    OutPortW(kBase, divisor);
    W(LCR, lcr);
    host.SetRate(921600.0 / divisor);
    host.SetFormat(f);
  }
  Time Char() const { return uart.CharTime(); }
};

TEST_F(UartTest, ReceivedDataInterruptFollowsTheTriggerLevelAndTheTimeOutComesAfterFourCharacterTimes) {
  // wait: after the host's last stop bit, in character times
  struct Case { uint8_t fcr; int bytes; double wait; uint8_t iir; int level; };
  const Case cases[] = {
      {0x01, 1, 0.5, 0xC4, 1},    // trigger 1: the first byte
      {0x41, 3, 0.5, 0xC1, 3},    // trigger 4, three bytes: nothing yet
      {0x41, 3, 3.4, 0xC1, 3},    // still nothing just before four character times
      {0x41, 3, 4.1, 0xCC, 3},    // then the character time-out
      {0x41, 4, 0.5, 0xC4, 4},    // the fourth byte reaches the trigger
      {0x81, 7, 0.5, 0xC1, 7},    // trigger 8
      {0x81, 7, 4.1, 0xCC, 7},
      {0x81, 8, 0.5, 0xC4, 8},
      {0xC1, 13, 0.5, 0xC1, 13},  // trigger 14
      {0xC1, 14, 0.5, 0xC4, 14},
      {0x00, 1, 0.5, 0x04, 1},    // no FIFOs: data ready alone
      {0x00, 1, 10.0, 0x04, 1},   // and never a time-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FCR " << std::hex << int(c.fcr) << std::dec << ", " << c.bytes
                                    << " bytes, " << c.wait << " characters later");
    W(FCR, 0x07);  // FIFOs on and emptied before each row
    W(FCR, uint8_t(c.fcr | 0x06));
    Open(8, 0x03, Fmt(8));
    W(IER, 0x01);
    for (int i = 0; i < c.bytes; ++i) host.SendByte(uint8_t('a' + i));
    m.RunFor(host.DoneAt() - m.Now() + Time(c.wait * double(Char())));
    EXPECT_EQ(uart.Iir(), c.iir);
    EXPECT_EQ(uart.RxLevel(), c.level);
    EXPECT_EQ(uart.IntrActive(), (c.iir & 0x01) == 0);
    std::string got;
    while (R(LSR) & 0x01) got.push_back(char(R(RBR)));
    EXPECT_EQ(got, std::string("abcdefghijklmn").substr(0, size_t(c.bytes)));
    EXPECT_EQ(uart.Iir() & 0x0F, 0x01);
  }
}

TEST_F(UartTest, ReadingRbrRestartsTheCharacterTimeOut) {
  W(FCR, 0x81);
  Open(8, 0x03, Fmt(8));
  W(IER, 0x01);
  host.Send("abc");
  m.RunFor(host.DoneAt() - m.Now() + 5 * Char());
  ASSERT_EQ(R(IIR), 0xCC);
  EXPECT_EQ(R(RBR), 'a');
  EXPECT_EQ(uart.Iir(), 0xC1);  // cleared by the read
  m.RunFor(3 * Char());
  EXPECT_EQ(uart.Iir(), 0xC1);
  m.RunFor(Char() + 10 * kUs);
  EXPECT_EQ(uart.Iir(), 0xCC);  // four character times after the read
  R(RBR);
  R(RBR);
  m.RunFor(10 * Char());
  EXPECT_EQ(uart.Iir(), 0xC1);  // an empty FIFO has no time-out
}

TEST_F(UartTest, LineStatusBitsBelongToTheCharacterAtTheTopAndClearOnRead) {
  W(FCR, 0x01);
  Open(8, 0x1B, Fmt(8, SerialFormat::kEven));  // 8E1
  W(IER, 0x05);
  host.SendByte('g');
  host.SendByte('b', SerialHost::kBadParity);
  host.SendByte('f', SerialHost::kBadStop);
  host.SendIdle(Char());  // a clean fall for the next start bit
  host.SendByte('h');
  m.RunFor(host.DoneAt() - m.Now() + 10 * kUs);
  ASSERT_EQ(uart.RxLevel(), 4);
  struct Step { uint8_t lsr_first, lsr_again; uint8_t byte; };
  const Step steps[] = {
      {0xE1, 0xE1, 'g'},  // top is good; the FIFO holds errors (bit 7)
      {0xE5, 0xE1, 'b'},  // parity error, cleared by the first read
      {0xE9, 0xE1, 'f'},  // framing error
      {0x61, 0x61, 'h'},  // no error left in the FIFO
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(char(s.byte));
    if (s.lsr_first & 0x1E) {
      EXPECT_EQ(uart.Iir(), 0xC6);  // line status first
    }
    EXPECT_EQ(R(LSR), s.lsr_first);
    EXPECT_EQ(R(LSR), s.lsr_again);
    EXPECT_NE(uart.Iir(), 0xC6);
    EXPECT_EQ(R(RBR), s.byte);
  }
  EXPECT_EQ(R(LSR), 0x60);
}

TEST_F(UartTest, ABreakIsOneZeroByteWithBreakAndFramingErrorOnce) {
  W(FCR, 0x01);
  Open(8, 0x03, Fmt(8));
  W(IER, 0x05);
  host.SendBreak(20 * Char());
  host.SendByte('A');
  m.RunFor(10 * Char());  // in the middle of the break
  EXPECT_EQ(uart.RxLevel(), 1);
  EXPECT_EQ(uart.Iir(), 0xC6);
  EXPECT_EQ(R(LSR), 0x60 | 0x80 | 0x10 | 0x08 | 0x01);
  EXPECT_EQ(R(LSR), 0x60 | 0x80 | 0x01);  // BI and FE once; the stage-1 loop cannot spin on it
  EXPECT_EQ(R(RBR), 0x00);
  m.RunFor(host.DoneAt() - m.Now() + 10 * kUs);
  EXPECT_EQ(uart.RxLevel(), 1);  // the rest of the break gave nothing; 'A' after it
  EXPECT_EQ(R(LSR), 0x61);
  EXPECT_EQ(R(RBR), 'A');
}

TEST_F(UartTest, OverrunKeepsTheFifoOrReplacesTheHoldingRegister) {
  struct Case { uint8_t fcr; int sent; std::string expect; };
  const Case cases[] = {
      {0x01, 18, "abcdefghijklmnop"},  // 16 kept, 17th and 18th lost
      {0x00, 3, "c"},                  // no FIFOs: the last one wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fcr));
    W(FCR, 0x07);
    W(FCR, uint8_t(c.fcr | 0x06));
    Open(8, 0x03, Fmt(8));
    W(IER, 0x05);
    for (int i = 0; i < c.sent; ++i) host.SendByte(uint8_t('a' + i));
    m.RunFor(host.DoneAt() - m.Now() + 10 * kUs);
    EXPECT_EQ(uart.Iir() & 0x0F, 0x06);
    EXPECT_EQ(R(LSR) & 0x02, 0x02);
    EXPECT_EQ(R(LSR) & 0x02, 0x00);
    std::string got;
    while (R(LSR) & 0x01) got.push_back(char(R(RBR)));
    EXPECT_EQ(got, c.expect);
  }
}

TEST_F(UartTest, TransmitterEmptyInterruptIsRaisedAgainByEveryIerWriteWhileEmpty) {
  W(FCR, 0x01);
  Open(8, 0x03, Fmt(8));
  EXPECT_EQ(R(LSR), 0x60);
  W(IER, 0x0D);
  EXPECT_EQ(uart.Iir(), 0xC1);
  W(IER, 0x0F);
  EXPECT_EQ(R(IIR), 0xC2);
  EXPECT_EQ(R(IIR), 0xC1);  // an IIR read that reports it clears it
  W(IER, 0x0F);             // the same value again
  EXPECT_EQ(uart.Iir(), 0xC2);
  W(IER, 0x0D);
  W(IER, 0x0F);
  EXPECT_EQ(uart.Iir(), 0xC2);

  // 17 bytes: one goes to the shift register, 16 fill the FIFO, the 18th is lost.
  for (int i = 0; i < 18; ++i) W(RBR, uint8_t('A' + i));
  EXPECT_EQ(uart.TxLevel(), 16);
  EXPECT_EQ(uart.TxBytesLost(), 1u);
  EXPECT_EQ(uart.Iir(), 0xC1);  // writing THR cleared it
  EXPECT_EQ(R(LSR) & 0x60, 0x00);
  W(IER, 0x0F);  // not empty: no interrupt
  EXPECT_EQ(uart.Iir(), 0xC1);
  // The FIFO empties when the 17th byte moves to the shift register, one frame before the end.
  m.RunFor(16 * Char() + Char() / 2);
  EXPECT_EQ(uart.Iir(), 0xC2);
  EXPECT_EQ(R(LSR) & 0x60, 0x20);
  m.RunFor(Char());
  EXPECT_EQ(R(LSR) & 0x60, 0x60);
  EXPECT_EQ(host.ReceivedText(), "ABCDEFGHIJKLMNOPQ");
  // Emptying the transmit FIFO leaves the byte in the shift register to complete.
  host.ClearReceived();
  for (int i = 0; i < 5; ++i) W(RBR, uint8_t('0' + i));
  W(FCR, 0x05);
  EXPECT_EQ(uart.TxLevel(), 0);
  m.RunFor(3 * Char());
  EXPECT_EQ(host.ReceivedText(), "0");
}

TEST_F(UartTest, RateAndFormatOnTheWire) {
  struct Case { uint16_t divisor; uint8_t lcr; SerialFormat fmt; };
  const Case cases[] = {
      {8, 0x03, Fmt(8)},                                 // 115200 8N1
      {96, 0x1E, Fmt(7, SerialFormat::kEven, 2)},        // 9600 7E2
      {16, 0x0B, Fmt(8, SerialFormat::kOdd)},            // 57600 8O1
      {1, 0x2B, Fmt(8, SerialFormat::kMark)},            // 921600, mark parity
      {9, 0x3A, Fmt(7, SerialFormat::kSpace)},           // 102400, space parity
      {384, 0x00, Fmt(5)},                               // 2400, 5 data bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " LCR " << std::hex << int(c.lcr));
    W(FCR, 0x07);
    Open(c.divisor, c.lcr, c.fmt);
    W(LCR, uint8_t(c.lcr | 0x80));
    EXPECT_EQ(InPortW(kBase), c.divisor);  // DLL and DLM as one word
    W(LCR, c.lcr);
    host.ClearReceived();
    const uint8_t mask = uint8_t((1u << c.fmt.data_bits) - 1);
    W(RBR, 0x55);
    W(RBR, 0x4A);
    m.RunFor(3 * Char());
    ASSERT_EQ(host.Received().size(), 2u);
    for (const auto& ch : host.Received()) {
      EXPECT_FALSE(ch.parity_error);
      EXPECT_FALSE(ch.framing_error);
    }
    EXPECT_EQ(host.Received()[0].data, 0x55 & mask);
    EXPECT_EQ(host.Received()[1].data, 0x4A & mask);
    EXPECT_NEAR(double(host.Received()[1].start - host.Received()[0].start), double(Char()), 2.0);
    host.SendByte(0x33);
    m.RunFor(2 * Char());
    EXPECT_EQ(R(LSR) & 0x1F, 0x01);
    EXPECT_EQ(R(RBR), 0x33 & mask);
  }
}

TEST_F(UartTest, ModemLinesChangeBitsAndTheOut2Gate) {
  int modem_calls = 0;
  uart.OnModemOutputs([&] { ++modem_calls; });
  W(FCR, 0x01);
  Open(8, 0x03, Fmt(8));
  W(MCR, 0x03);  // DTR and RTS, OUT2 off
  EXPECT_TRUE(uart.Rts());
  EXPECT_TRUE(uart.Dtr());
  EXPECT_EQ(modem_calls, 1);
  W(IER, 0x08);
  uart.SetCts(true);
  EXPECT_EQ(uart.Iir(), 0xC0);
  EXPECT_TRUE(uart.IntrActive());
  EXPECT_FALSE(uart.IrqActive());  // OUT2 off: nothing reaches the board
  EXPECT_TRUE(irq.empty());
  W(MCR, 0x0B);
  EXPECT_TRUE(uart.IrqActive());
  ASSERT_EQ(irq.size(), 1u);
  EXPECT_EQ(R(MSR), 0x11);  // CTS and its change
  EXPECT_EQ(R(MSR), 0x10);
  EXPECT_FALSE(uart.IrqActive());

  struct Case { void (Uart16550::*set)(bool); bool on; uint8_t msr; };
  const Case cases[] = {
      {&Uart16550::SetDsr, true, 0x32},  {&Uart16550::SetDcd, true, 0xB8},
      {&Uart16550::SetRi, true, 0xF0},   // RI rising: no change bit
      {&Uart16550::SetRi, false, 0xB4},  // RI trailing edge
      {&Uart16550::SetCts, false, 0xA1}, {&Uart16550::SetCts, false, 0xA0},  // no change: no bit
  };
  for (const Case& c : cases) {
    (port.*c.set)(c.on);  // the fixture's port itself: through the reference member UBSan misreads the fixture's address
    EXPECT_EQ(R(MSR), c.msr);
  }
  W(MCR, 0x09);  // RTS off
  EXPECT_FALSE(uart.Rts());
  EXPECT_EQ(modem_calls, 3);
}

TEST_F(UartTest, InterruptPrioritiesLineStatusDataTimeOutTransmitterModem) {
  W(FCR, 0x81);
  Open(8, 0x1B, Fmt(8, SerialFormat::kEven));
  W(MCR, 0x08);
  W(IER, 0x0F);  // THRE pending at once
  uart.SetCts(true);
  host.SendByte('x', SerialHost::kBadParity);  // at the top of the FIFO
  for (int i = 0; i < 7; ++i) host.SendByte(uint8_t('a' + i));
  m.RunFor(host.DoneAt() - m.Now() + 10 * kUs);
  const uint8_t order[] = {0xC6, 0xC4, 0xC2, 0xC0};
  for (uint8_t id : order) {
    EXPECT_EQ(R(IIR), id);
    switch (id & 0x0F) {
      case 0x06: R(LSR); break;
      case 0x04: for (int i = 0; i < 6; ++i) R(RBR); break;  // two left: below the trigger
      case 0x00: R(MSR); break;
      default: break;
    }
  }
  EXPECT_EQ(R(IIR), 0xC1);
  m.RunFor(5 * Char());
  EXPECT_EQ(R(IIR), 0xCC);
  EXPECT_TRUE(uart.IrqActive());
}

}  // namespace

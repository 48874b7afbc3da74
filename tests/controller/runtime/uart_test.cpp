// The UART driver of COM2 to COM4 on the controller board, against the 16550 model and a
// host on each bit-level line: install and restore leave everything as found, rates,
// formats and trigger levels, failed installs, receive and transmit under interrupt with
// the two-stage handler, breaks, overflow, and ports that are not installed.
#include "uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "comports.h"
#include "race_support.h"
#include "target.h"

namespace {

using sim::ControllerBoard;
using sim::kMs;
using sim::kUs;
using sim::SerialHost;
using sim::Time;
using sim::Uart16550;

// Drives three UART ports through a table that pairs each port's driver entry points with its port
// addresses, interrupt type and state record, so one test body can serve several ports. The
// fixture boots the board, then gives access to the simulated chip, the host on the line and the
// raw registers. A test installs a port, lets the host copy the chip's rate and format, queues or
// sends bytes, and spins simulated time so that interrupts can run. It then compares the ring
// contents, the chip state and the port trace. The offsets below follow the 16550, where offset 2
// is FCR when written and the interrupt identification when read.
enum : uint16_t { RBR = 0, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };

// A UART port by number, as a test drives it.
struct Com {
  int n;
  UartPort* rec;
  // int_ctl is the port of the interrupt control register for this input: bit 08h masks it and the
  // low three bits hold the priority.
  uint16_t base, int_ctl;
  uint8_t type;
  // Index of this port's entry in TriggerLevel, which is one less than the port number.
  int trigger_entry;
  int16_t (*install)(uint32_t, int16_t, int16_t, int16_t);
  int16_t (*restore)(void);
  int16_t (*is_com)(void);
  int16_t (*read)(void);
  FarRoutine isr;
};
// The order matters: tests index this table with the port number minus 2.
const Com kComs[] = {
    {2, &Com_2, 0x300, 0xFF40, 0x10, 1, InstallCom_2, RestoreCom_2, IsCom_2, ReadCom_2, Serial_Isr_2},
    {3, &Com_3, 0x040, 0xFF36, 0x0B, 2, InstallCom_3, RestoreCom_3, IsCom_3, ReadCom_3, Serial_Isr_3},
    {4, &Com_4, 0x120, 0xFF34, 0x0A, 3, InstallCom_4, RestoreCom_4, IsCom_4, ReadCom_4, Serial_Isr_4},
};

// The program's calls are made by the test itself, as program context on the booted board.
struct UartRig : ::testing::Test {
  ControllerBoard b;
  sim::Machine& m = b.M();
  UartRig() { b.Os().Boot(); }

  Uart16550& Chip(const Com& c) { return b.Uart(c.n); }
  SerialHost& Host(const Com& c) { return b.ComLine(c.n).Host(); }
  uint8_t R(const Com& c, uint16_t reg) { return InPortB(uint16_t(c.base + reg)); }
  void W(const Com& c, uint16_t reg, uint8_t v) { OutPortB(uint16_t(c.base + reg), v); }
  // Call this after an install, because it copies the divisor and format the chip holds at that
  // moment. Using the divisor rather than the requested baud keeps both ends equal when the
  // division is not exact: 100000 baud gives divisor 9, so the host runs at 102400.
  void HostFollows(const Com& c) {
    Host(c).SetRate(921600.0 / Chip(c).Divisor());
    Host(c).SetFormat(Chip(c).Format());
  }
  void Spin(Time d) { racesupport::Spin(m, d); }
  Time CharTime(const Com& c) { return Chip(c).CharTime(); }
  std::string ReadAll(const Com& c) {
    std::string s;
    // Received bytes come back as 0 to 255, so a zero byte does not end the loop; a negative error
    // code does.
    for (int16_t r; (r = c.read()) >= 0;) s.push_back(char(r));
    return s;
  }
  // What a writer of the transmit ring does: bytes in under the ring's discipline, then 0Fh to IER.
  void Queue(const Com& c, const std::string& s) {
    UartPort* p = c.rec;
    for (char ch : s) {
      // The ring is full when advancing the in index would meet the out index, so one slot stays
      // empty and a ring of 1024 holds 1023 bytes.
      int16_t next = int16_t(p->OutInIdx + 1 >= p->OutBufSize ? 0 : p->OutInIdx + 1);
      ASSERT_NE(next, p->OutOutIdx) << "transmit ring full";
      p->OutData[p->OutInIdx] = uint8_t(ch);
      // The index moves after the byte is stored, so a handler that interrupts here never sees a
      // slot that is not filled yet.
      p->OutInIdx = next;
    }
    // 0Fh is the installed value 0Dh plus bit 1, the transmitter-empty interrupt, which makes the
    // handler start draining the ring.
    W(c, IER, 0x0F);
  }
};

TEST_F(UartRig, InstallAndRestoreLeaveRegistersVectorAndControlAsFoundAndFreeTheRings) {
  for (const Com& c : kComs) {
    SCOPED_TRACE("COM" + std::to_string(c.n));
    // Bit 7 of LCR maps the divisor latch onto offsets 0 and 1, so the word write sets the
    // divisor. It must be cleared before IER is written, or the 02h would land in the divisor's
    // high byte.
    W(c, LCR, 0x80);
    OutPortW(c.base, 0x1234);
    W(c, LCR, 0x1B);
    W(c, IER, 0x02);
    OutPortW(c.int_ctl, 0x000E);
    const uint32_t vector = m.Mem().Vector(c.type);
    const uint16_t int_ctl = InPortW(c.int_ctl);
    // If the vector already pointed at the driver's handler, the later checks could not tell
    // installing or restoring from doing nothing.
    ASSERT_NE(vector, CodeAddr(c.isr));

    ASSERT_EQ(c.install(115200, 8, 0, 1), ComOk);
    // 921600 / 115200 = 8.
    EXPECT_EQ(Chip(c).Divisor(), 8);
    EXPECT_EQ(Chip(c).Lcr(), 0x03);
    EXPECT_EQ(Chip(c).Ier(), 0x0D);
    EXPECT_EQ(Chip(c).Mcr(), 0x0B);
    // 81h is the FIFO enable bit plus 10 in bits 7 and 6, the code for a receive trigger level of
    // 8.
    EXPECT_EQ(Chip(c).Fcr(), 0x81);
    EXPECT_EQ(c.rec->ComFcr, 0x81);
    EXPECT_EQ(TriggerLevel[c.trigger_entry], 8);
    EXPECT_EQ(InPortW(c.int_ctl) & 0x0F, 5);
    EXPECT_EQ(m.Mem().Vector(c.type), CodeAddr(c.isr));
    // Two rings of 1024 bytes each.
    EXPECT_EQ(m.HeapInUse(), 2048u);
    EXPECT_EQ(UartTxFree(c.rec), 1023);
    EXPECT_EQ(UartRxFree(c.rec), 1023);

    ASSERT_EQ(c.restore(), ComOk);
    EXPECT_EQ(Chip(c).Divisor(), 0x1234);
    EXPECT_EQ(Chip(c).Lcr(), 0x1B);
    EXPECT_EQ(Chip(c).Ier(), 0x02);
    EXPECT_EQ(InPortW(c.int_ctl), int_ctl);
    EXPECT_EQ(m.Mem().Vector(c.type), vector);
    EXPECT_EQ(m.HeapInUse(), 0u);
    EXPECT_EQ(c.rec->InData, nullptr);
    EXPECT_EQ(c.rec->OutData, nullptr);
    EXPECT_EQ(Chip(c).Mcr(), 0x0B) << "DTR, RTS and OUT2 stay on";
    EXPECT_TRUE(Chip(c).FifosOn());
    EXPECT_TRUE(m.InterruptsEnabled());
  }
}

TEST_F(UartRig, RatesFormatsAndTriggerLevels) {
  const Com& c = kComs[0];
  ASSERT_EQ(InstallCom_2(9600, 8, 0, 1), ComOk);
  struct Rate { uint32_t baud; int16_t result; uint16_t divisor; };
  // The divisor is 921600 / baud without its fraction and must lie in 1 to 65535: 100000 gives 9,
  // 15 gives 61440, and 921601 would give 0. A refused rate leaves the divisor of the row before,
  // so the order of the rows matters.
  const Rate rates[] = {
      {921600, ComOk, 1},   {115200, ComOk, 8},    {57600, ComOk, 16},  {9600, ComOk, 96},
      {100000, ComOk, 9},   {15, ComOk, 61440},    {14, ComErrUartBaudrate, 61440},  // 65828 does not fit
      {2, ComErrUartBaudrate, 61440}, {1, ComErrUartBaudrate, 61440}, {921601, ComErrUartBaudrate, 61440},
  };
  for (const Rate& r : rates) {
    SCOPED_TRACE(r.baud);
    W(c, LCR, 0x1B);
    EXPECT_EQ(SetBaudrate_2(r.baud), r.result);
    EXPECT_EQ(Chip(c).Divisor(), r.divisor);
    EXPECT_EQ(Chip(c).Lcr(), 0x1B);
  }
  struct Format { int16_t data, parity, stop, result; uint8_t lcr; };
  // The row with three bad values expects the data-bits error, so that check comes first. Refused
  // formats keep 29h from the last accepted row.
  const Format formats[] = {
      {8, 0, 1, ComOk, 0x03}, {7, 1, 2, ComOk, 0x1E}, {5, 4, 2, ComOk, 0x3C}, {6, 3, 1, ComOk, 0x29},
      {4, 5, 3, ComErrDataBits, 0x29}, {8, 5, 1, ComErrParity, 0x29}, {8, 0, 3, ComErrStopBits, 0x29},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(testing::Message() << f.data << "," << f.parity << "," << f.stop);
    EXPECT_EQ(SetDataFormat_2(f.data, f.parity, f.stop), f.result);
    EXPECT_EQ(Chip(c).Lcr(), f.lcr);
  }
  m.Ports().SetTracing(true);
  struct Level { int16_t level, result; uint8_t fcr; uint16_t entry; };
  // An fcr of 0 means that no write to FCR is expected; the refused level 2 also leaves the entry
  // at 14 from the row before.
  const Level levels[] = {{14, ComOk, 0xC1, 14}, {2, ComErrTriggerLevel, 0, 14}, {4, ComOk, 0x41, 4}, {1, ComOk, 0x01, 1}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.level);
    m.Ports().ClearTrace();
    EXPECT_EQ(SetComFifoTriggerLevel_2(l.level), l.result);
    std::vector<uint8_t> fcr;
    // FCR cannot be read back on a 16550, so the port trace is used to see what was written.
    for (const sim::PortAccess& a : m.Ports().Trace())
      if (a.write && a.port == 0x302) fcr.push_back(uint8_t(a.value));
    EXPECT_EQ(fcr, l.fcr ? std::vector<uint8_t>{l.fcr} : std::vector<uint8_t>{});
    EXPECT_EQ(TriggerLevel[1], l.entry);
  }
  ASSERT_EQ(SetComFifoTriggerLevel_2(14), ComOk);
  m.Ports().ClearTrace();
  ClearTxBuffer_2();
  bool wrote_c5 = false;
  // C5h is C1h, the enable bit with level 14, plus bit 2, which resets the transmit FIFO. Clearing
  // the buffer must keep the trigger level set just above.
  for (const sim::PortAccess& a : m.Ports().Trace()) wrote_c5 |= a.write && a.port == 0x302 && a.value == 0xC5;
  EXPECT_TRUE(wrote_c5);
  RestoreCom_2();
}

TEST_F(UartRig, TriggerLevelBeforeTheFirstInstallWritesTheLevelWithoutTheEnableBit) {
  m.Ports().SetTracing(true);
  EXPECT_EQ(SetComFifoTriggerLevel_2(4), ComOk);
  ASSERT_FALSE(m.Ports().Trace().empty());
  EXPECT_EQ(m.Ports().Trace().back().port, 0x302);
  // 40h is the code for level 4 with bit 0 clear, so the FIFOs stay off.
  EXPECT_EQ(m.Ports().Trace().back().value, 0x40);
  EXPECT_FALSE(b.Uart(2).FifosOn());
}

TEST_F(UartRig, FailedInstallLeavesVectorControlAndModemAloneAndRestoreThenTouchesNothing) {
  const Com& c = kComs[1];
  // heap_failures: 1 no receive ring, 2 a receive ring but no transmit ring
  struct Case { uint32_t baud; int16_t data, parity, stop; int heap_failures; int16_t result; uint8_t lcr; uint16_t divisor; };
  // The expected registers show how far each install gets: 1 baud stops before the divisor is
  // written, 9 data bits stops after 921600 / 9600 = 96 is in, and the memory failures come once
  // the format is set too.
  const Case cases[] = {
      {1, 8, 0, 1, 0, ComErrUartBaudrate, 0x80, 0x0777},  // divisor latch still selected
      {9600, 9, 0, 1, 0, ComErrDataBits, 0x00, 96},
      {9600, 8, 0, 1, 1, ComErrNoMemory, 0x03, 96},
      {9600, 8, 0, 1, 2, ComErrNoMemory, 0x03, 96},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.result);
    W(c, LCR, 0x80);
    OutPortW(c.base, 0x0777);
    W(c, LCR, 0x07);
    W(c, IER, 0x00);
    W(c, MCR, 0x00);
    const uint32_t vector = m.Mem().Vector(c.type);
    const uint16_t int_ctl = InPortW(c.int_ctl);
    if (k.heap_failures == 1) m.FailNextAllocations(1);
    // 1500 bytes hold one ring of 1024 but not a second, so the transmit ring is the one that
    // fails.
    if (k.heap_failures == 2) m.SetHeapLimit(1500);
    EXPECT_EQ(InstallCom_3(k.baud, k.data, k.parity, k.stop), k.result);
    EXPECT_EQ(Chip(c).Lcr(), k.lcr);
    EXPECT_EQ(Chip(c).Divisor(), k.divisor);
    EXPECT_EQ(Chip(c).Ier(), 0x00);
    EXPECT_EQ(Chip(c).Mcr(), 0x00);
    EXPECT_EQ(InPortW(c.int_ctl), int_ctl);
    EXPECT_EQ(m.Mem().Vector(c.type), vector);
    m.Ports().SetTracing(true);
    // Cleared here so that the trace holds the accesses of RestoreCom_3 alone, without the test's
    // own register reads above.
    m.Ports().ClearTrace();
    EXPECT_EQ(RestoreCom_3(), ComOk);
    for (const sim::PortAccess& a : m.Ports().Trace()) {
      EXPECT_FALSE(a.port >= c.base && a.port <= c.base + 7) << "UART register touched";
      EXPECT_NE(a.port, c.int_ctl);
    }
    m.Ports().SetTracing(false);
    EXPECT_EQ(m.Mem().Vector(c.type), vector);
    EXPECT_EQ(m.HeapInUse(), 0u) << "what was held is freed";
    m.SetHeapLimit(256 * 1024);
  }
  // Never installed at all: the same.
  EXPECT_EQ(RestoreCom_4(), ComOk);
  EXPECT_EQ(InPortW(0xFF34) & 0x08, 0x08) << "INT5 still masked";
}

TEST_F(UartRig, ReceiveAndTransmitUnderInterruptAtTheUartsRates) {
  struct Case { int com; uint32_t baud; size_t bytes; };
  const Case cases[] = {{2, 115200, 300}, {3, 921600, 300}, {4, 9600, 60},
                        {2, 57600, 100}, {4, 230400, 200}, {3, 100000, 100}};  // 100000: 102400 on the line
  for (const Case& k : cases) {
    const Com& c = kComs[k.com - 2];
    SCOPED_TRACE(testing::Message() << "COM" << k.com << " at " << k.baud);
    ASSERT_EQ(c.install(k.baud, 8, 0, 1), ComOk);
    HostFollows(c);
    Host(c).ClearReceived();
    std::string in, out;
    for (size_t i = 0; i < k.bytes; ++i) {
      // 7 is odd, so this pattern passes through all 256 byte values, zero included, before it
      // repeats; the 300-byte cases cover them all.
      in.push_back(char(i * 7 + 3));
      out.push_back(char(0xFF - i));
    }
    Host(c).Send(in);
    Queue(c, out);
    // Both directions run at once, so one transfer's time is enough; the 8 extra character times
    // let the last bytes leave the FIFOs and the line.
    Spin(Time(k.bytes + 8) * CharTime(c));
    EXPECT_EQ(ReadAll(c), in);
    EXPECT_EQ(Host(c).ReceivedText(), out);
    EXPECT_EQ(Chip(c).RxOverruns(), 0u);
    EXPECT_EQ(Chip(c).TxBytesLost(), 0u);
    EXPECT_EQ(c.rec->ComOutCount, k.bytes);
    EXPECT_EQ(Chip(c).Ier(), 0x0D) << "the transmitter interrupt is off once the ring is empty";
    EXPECT_EQ(InPortW(c.int_ctl) & 0x0F, 5) << "the input is unmasked after each interrupt";
    // Ports come up twice in the cases, and the check above expects the count of one run.
    c.rec->ComOutCount = 0;
    ASSERT_EQ(c.restore(), ComOk);
  }
}

TEST_F(UartRig, SecondStageRunsWithInterruptsEnabledAndTheInputMasked) {
  const Com& c = kComs[0];
  ASSERT_EQ(InstallCom_2(115200, 8, 0, 1), ComOk);
  HostFollows(c);
  // Tracing starts after the install because port 300h is also the divisor's low byte, and the
  // install's write there would look like a byte sent outside the handler.
  m.Ports().SetTracing(true);
  // Twenty bytes exceed the 16-byte transmit FIFO, so the handler needs at least two rounds, which
  // the count of identification reads below relies on.
  Queue(c, "0123456789abcdefghij");
  Spin(30 * CharTime(c));
  ASSERT_EQ(Host(c).ReceivedText(), "0123456789abcdefghij");
  int iir_reads = 0;
  for (const sim::PortAccess& a : m.Ports().Trace()) {
    if (a.port == 0x302 && !a.write && a.depth > 0) {
      ++iir_reads;
      EXPECT_TRUE(a.interrupts_enabled);
    }
    if (a.port == 0x300 && a.write) {
      EXPECT_GT(a.depth, 0) << "bytes are written by the handler";
    }
    if (a.port == 0xFF40 && a.write && a.depth > 0) {
      // 8 masks the input while the second stage runs; 5 unmasks it again at priority 5.
      EXPECT_TRUE(a.value == 8 || a.value == 5);
    }
  }
  EXPECT_GE(iir_reads, 2);
  RestoreCom_2();
}

TEST_F(UartRig, AnotherPortsHandlerNestsInTheSecondStage) {
  const Com& c2 = kComs[0];
  const Com& c3 = kComs[1];
  ASSERT_EQ(InstallCom_2(921600, 8, 0, 1), ComOk);
  ASSERT_EQ(InstallCom_3(921600, 8, 0, 1), ComOk);
  HostFollows(c2);
  HostFollows(c3);
  m.Ports().SetTracing(true);
  const std::string a(400, 'a'), b3(400, 'b');
  Host(c2).Send(a);
  Host(c3).Send(b3);
  Queue(c2, std::string(300, '2'));
  Queue(c3, std::string(300, '3'));
  Spin(420 * CharTime(c2));
  int nested = 0;
  // Depth counts the handlers active at the access, so 2 means one had interrupted another.
  for (const sim::PortAccess& x : m.Ports().Trace()) nested += x.depth >= 2;
  EXPECT_GT(nested, 0) << "one handler ran inside the other's second stage";
  EXPECT_EQ(ReadAll(c2), a);
  EXPECT_EQ(ReadAll(c3), b3);
  EXPECT_EQ(Host(c2).ReceivedText(), std::string(300, '2'));
  EXPECT_EQ(Host(c3).ReceivedText(), std::string(300, '3'));
  EXPECT_EQ(Chip(c2).RxOverruns() + Chip(c3).RxOverruns(), 0u);
  RestoreCom_3();
  RestoreCom_2();
}

TEST_F(UartRig, BreakOverflowAndAPortThatIsNotInstalled) {
  const Com& c = kComs[2];
  EXPECT_EQ(IsCom_4(), 0);
  EXPECT_EQ(ReadCom_4(), ComErrNoData);
  ASSERT_EQ(InstallCom_4(115200, 8, 0, 1), ComOk);
  HostFollows(c);
  // A break: its zero byte is not delivered, the bytes around it are.
  Host(c).SendByte('a');
  Host(c).SendBreak(30 * CharTime(c));
  Host(c).SendByte('b');
  // Covers the 30 character times of the break and the byte on either side of it.
  Spin(40 * CharTime(c));
  EXPECT_EQ(Com_4.bGetBreak, 1);
  EXPECT_EQ(ReadAll(c), "ab");
  // 1023 bytes fill the ring, the 1024th is dropped.
  std::string in;
  for (int i = 0; i < 1024; ++i) in.push_back(char('A' + i % 50));
  Host(c).Send(in);
  Spin(1030 * CharTime(c));
  // The overflow is reported ahead of the waiting data, although the ring still holds 1023
  // readable bytes.
  EXPECT_EQ(IsCom_4(), ComErrOverflow);
  EXPECT_EQ(GetInputBufFreeSize_4(), 0);
  EXPECT_EQ(ReadCom_4(), 'A');
  EXPECT_EQ(IsCom_4(), 1) << "the flag is cleared with the byte taken";
  // Of the 1023 bytes stored, the first was taken above, which leaves 1022 starting at index 1;
  // the last byte sent was lost.
  EXPECT_EQ(ReadAll(c), in.substr(1, 1022));
  ASSERT_EQ(RestoreCom_4(), ComOk);
  EXPECT_EQ(IsCom_4(), 0);
  EXPECT_EQ(ReadCom_4(), ComErrNoData);
}

TEST_F(UartRig, ReceiveSizeZeroDropsEveryByteWithTheOverflowFlag) {
  const Com& c = kComs[0];
  // The sizes are set before the install because that is when the rings are allocated; a receive
  // size of 0 gives no ring at all.
  SetComPortBufferSize_2(0, 64);
  ASSERT_EQ(InstallCom_2(115200, 8, 0, 1), ComOk);
  EXPECT_EQ(Com_2.InData, nullptr);
  HostFollows(c);
  Host(c).Send("xyz");
  Spin(10 * CharTime(c));
  EXPECT_EQ(IsCom_2(), ComErrOverflow);
  EXPECT_EQ(ReadCom_2(), ComErrNoData);
  // Dropped bytes are counted as received too.
  EXPECT_EQ(Com_2.ComInCount, 3u);
  RestoreCom_2();
  EXPECT_EQ(m.HeapInUse(), 0u);
}

}  // namespace

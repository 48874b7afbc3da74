// COM0 and COM1 of the controller library on the controller board, against hosts on the
// bit-level lines: install and restore leave everything as found, receive and transmit
// under interrupt at the driver's rates, COM1's 7-data 2-stop frames on the wire, its
// XON/XOFF flow control both ways, and the dispatch by port number.
#include "comports.h"

#include <gtest/gtest.h>

#include "serial_format.h"

#include <cstring>
#include <string>
#include <vector>

#include "backplane.h"
#include "boards/controller_board.h"
#include "race_support.h"
#include "target.h"
#include "uart.h"

namespace {

using sim::ControllerBoard;
using sim::kMs;
using sim::kUs;
using sim::SerialFormat;
using sim::SerialHost;
using sim::SerialLine;
using sim::Time;

using serialsupport::Fmt;

// The two on-chip ports by number, as a test drives them.
struct Port {
  int n;
  ComPort* rec;
  uint16_t ctl, baud, int_ctl;
  uint8_t type;
  // Takes the baud rate, data bits, parity (0 none, 1 even, 2 odd) and stop bits.
  int16_t (*install)(uint32_t, int16_t, int16_t, int16_t);
  int16_t (*restore)(void);
  int16_t (*put)(const void*, uint16_t);
  FarRoutine isr;
};
const Port kCom0 = {0, &Com_0, 0xFF80, 0xFF88, 0xFF44, 0x14, InstallCom_0, RestoreCom_0, ToComBufn_0, Serial_Isr_0};
const Port kCom1 = {1, &Com_1, 0xFF10, 0xFF18, 0xFF42, 0x11, InstallCom_1, RestoreCom_1, ToComBufn_1, Serial_Isr_1};

// The program's calls are made by the test itself, as program context on the booted board.
// COM0 reaches slot 3's line.
struct Rig : ::testing::Test {
  ControllerBoard b;
  sim::Machine& m = b.M();

  Rig() {
    b.Os().Boot();
    // COM0 is wired to the slot chosen on the backplane; without this its bytes would not reach
    // the host of slot 3's line, which Line() hands out.
    ChangeToSlot(3);
  }
  SerialLine& Line(const Port& p) { return p.n == 0 ? b.SlotLine(3) : b.ComLine(1); }
  SerialHost& Host(const Port& p) { return Line(p).Host(); }
  sim::Am186Serial& Chip(const Port& p) { return b.Serial(p.n); }
  // The host at the rate the port's divisor really gives, in the format given.
  void HostFollows(const Port& p, const SerialFormat& f) {
    // Reads the chip's divisor, so it has to follow the install. Divisor 22 at 40 MHz is 113,636
    // baud, not the 115,200 asked for; a host at the nominal rate would bring that 1.4 per cent
    // error into the test.
    Host(p).SetRate(double(m.ClockHz()) / 16.0 / Chip(p).Divisor());
    Host(p).SetFormat(f);
  }
  void Spin(Time d) { racesupport::Spin(m, d); }
  // Follows the divisor and format now in the chip, so it too is right only after an install; 8N1
  // counts 10 bits.
  Time ByteTime(const Port& p) { return Time(Chip(p).Format().FrameBits()) * Chip(p).BitTime(); }
  // Stops only when IsCom gives 0, so the port must be a valid number; for others IsCom gives an
  // error code instead.
  std::string ReadAll(int port) {
    std::string s;
    while (IsCom(int16_t(port)) != 0) s.push_back(char(ReadCom(int16_t(port))));
    return s;
  }
};

TEST_F(Rig, InstallAndRestoreLeaveRegistersVectorAndTriggerLevelAsFoundAndFreeTheRings) {
  for (const Port& p : {kCom0, kCom1}) {
    SCOPED_TRACE("COM" + std::to_string(p.n));
    // Unusual values are planted in the registers and the trigger level, so that a restore writing
    // fixed defaults, or an install leaving the level alone, shows up.
    OutPortW(p.ctl, 0x0004);
    OutPortW(p.baud, 0x0321);
    OutPortW(p.int_ctl, 0x000E);
    TriggerLevel[0] = 7;
    const uint32_t vector = m.Mem().Vector(p.type);
    ASSERT_NE(vector, CodeAddr(p.isr));

    ASSERT_EQ(p.install(115200, 8, 0, 1), ComOk);
    // 10E1h is 10E0h, the part common to the formats, plus 01h for 8 data bits without parity; the
    // divisor is 40,000,000 / 16 / 115,200 = 21.7, rounded to 22.
    EXPECT_EQ(InPortW(p.ctl), 0x10E1);
    EXPECT_EQ(InPortW(p.baud), 22);
    EXPECT_EQ(InPortW(p.int_ctl), 0x0013);
    EXPECT_EQ(m.Mem().Vector(p.type), CodeAddr(p.isr));
    EXPECT_EQ(TriggerLevel[0], 1);
    EXPECT_EQ(m.HeapInUse(), size_t(p.rec->InBufSize + p.rec->OutBufSize));
    EXPECT_EQ(p.n == 0 ? 512u : 2048u, m.HeapInUse());
    EXPECT_TRUE(m.InterruptsEnabled());

    ASSERT_EQ(p.restore(), ComOk);
    EXPECT_EQ(InPortW(p.ctl), 0x0004);
    EXPECT_EQ(InPortW(p.baud), 0x0321);
    EXPECT_EQ(InPortW(p.int_ctl), 0x000E);
    EXPECT_EQ(m.Mem().Vector(p.type), vector);
    EXPECT_EQ(m.HeapInUse(), 0u);
    EXPECT_EQ(p.rec->InV410Buf, nullptr);
    EXPECT_EQ(p.rec->OutV410Buf, nullptr);
    EXPECT_EQ(TriggerLevel[0], 1) << "the trigger level is the install's, not restored";
  }
}

TEST_F(Rig, ReceiveAndTransmitUnderInterruptAtTheDriversRates) {
  struct Case { const Port* p; uint32_t baud; uint16_t divisor; };
  const Case cases[] = {
      {&kCom0, 115200, 22}, {&kCom0, 114900, 22}, {&kCom0, 9600, 260}, {&kCom0, 1200, 2083},
      {&kCom1, 230400, 11}, {&kCom1, 115200, 22}, {&kCom1, 57600, 43}, {&kCom1, 9600, 260},
  };
  for (const Case& c : cases) {
    const Port& p = *c.p;
    SCOPED_TRACE(testing::Message() << "COM" << p.n << " at " << c.baud);
    ASSERT_EQ(p.install(c.baud, 8, 0, 1), ComOk);
    EXPECT_EQ(Chip(p).Divisor(), c.divisor);
    HostFollows(p, Fmt(8));
    Host(p).ClearReceived();
    std::string in, out;
    // Received bytes run from 80h to F5h, all with bit 7 set, and sent ones from 01h to C4h, so a
    // 7-bit mask left on would show. Neither series contains XON or XOFF.
    for (int i = 0; i < 40; ++i) {
      in.push_back(char(0x80 + i * 3));
      out.push_back(char(i * 5 + 1));
    }
    Host(p).Send(in);
    ASSERT_EQ(p.put(out.data(), uint16_t(out.size())), ComOk);
    Spin(42 * ByteTime(p));
    EXPECT_EQ(ReadAll(p.n), in);
    EXPECT_EQ(Host(p).ReceivedText(), out);
    for (const auto& ch : Host(p).Received()) EXPECT_FALSE(ch.framing_error || ch.parity_error);
    EXPECT_GE(p.rec->Rcnt, 40u);
    ASSERT_EQ(p.restore(), ComOk);
  }
}

TEST_F(Rig, PortsThatAreNotInstalledReportNoDataAndReadNothing) {
  for (const Port& p : {kCom0, kCom1}) {
    SCOPED_TRACE("COM" + std::to_string(p.n));
    EXPECT_EQ(IsCom(int16_t(p.n)), 0);
    EXPECT_EQ(ReadCom(int16_t(p.n)), ComErrNoData);
    ASSERT_EQ(p.install(115200, 8, 0, 1), ComOk);
    HostFollows(p, Fmt(8));
    Host(p).Send("xy");
    Spin(3 * ByteTime(p));
    // IsCom answers 1 although two bytes wait: it is a flag, not a count. Both stay unread so that
    // the restore frees a ring with data in it.
    ASSERT_EQ(IsCom(int16_t(p.n)), 1);
    ASSERT_EQ(p.restore(), ComOk);
    EXPECT_EQ(IsCom(int16_t(p.n)), 0) << "bytes left in a freed ring are gone";
    EXPECT_EQ(ReadCom(int16_t(p.n)), ComErrNoData);
  }
}

TEST_F(Rig, DispatchCallsThePortsRoutineAndRefusesOtherNumbers) {
  ASSERT_EQ(InstallCom_0(115200, 8, 0, 1), ComOk);
  HostFollows(kCom0, Fmt(8));
  Host(kCom0).Send("A");
  ASSERT_EQ(InstallCom_2(115200, 8, 0, 1), ComOk);
  b.ComLine(2).Host().SetRate(115200);
  b.ComLine(2).Host().Send("B");
  Spin(10 * ByteTime(kCom0));  // a lone byte in the UART's FIFO waits for its time-out
  struct Row { int16_t (*call)(int16_t); int16_t port; int16_t result; };
  // The rows run in order and use up the data: IsCom(0) is 1 until 'A' is read and 0 after it.
  // COM0 and COM2 hold different bytes, so a mix-up of the two shows; COM1, COM3 and COM4 are not
  // installed.
  const Row rows[] = {
      {IsCom, 5, ComErrPort},  {IsCom, -1, ComErrPort}, {ReadCom, 7, ComErrPort}, {ReadCom, -32768, ComErrPort},
      {IsCom, 0, 1},           {ReadCom, 0, 'A'},       {IsCom, 0, 0},            {IsCom, 1, 0},
      {ReadCom, 1, ComErrNoData},
      {IsCom, 2, 1},           {ReadCom, 2, 'B'},       {ReadCom, 2, ComErrNoData},
      {IsCom, 3, 0},           {ReadCom, 4, ComErrNoData},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.call == IsCom ? "IsCom(" : "ReadCom(") << r.port << ")");
    EXPECT_EQ(r.call(r.port), r.result);
  }
  for (int16_t port = -2; port <= 6; ++port) EXPECT_EQ(Chk_Port(port), port >= 0 && port <= 4 ? 0 : ComErrPort);
  RestoreCom_2();
  RestoreCom_0();
}

// ---- COM1's formats

TEST_F(Rig, Com1FormatsChooseTheEmulationAndItsModifier) {
  struct Case {
    int16_t data, parity, stop;
    int16_t result;
    uint16_t selector, bits, data7;
    std::vector<std::pair<uint8_t, uint8_t>> sent;  // queued byte, byte written to the port
  };
  // The rows run in order on one open port, and a refused row builds on what the row before left.
  // In 7E2, 43h has three ones, so bit 7 becomes the even parity bit: C3h. The hardware then sends
  // 8 data bits with odd parity, and over the four ones of C3h that parity bit is 1, which the
  // peer reads as the first stop bit. 7O2 works the same way with the parities exchanged.
  const Case cases[] = {
      {7, 0, 2, ComOk, 3, 0x01, 1, {{0x41, 0xC1}, {0xC1, 0xC1}}},
      {7, 1, 2, ComOk, 1, 0x0B, 1, {{0x41, 0x41}, {0x43, 0xC3}, {0xC3, 0xC3}}},
      {7, 2, 2, ComOk, 2, 0x1B, 1, {{0x41, 0xC1}, {0x43, 0x43}}},
      {7, 5, 2, ComErrParity, 2, 0x1B, 1, {}},                    // refused: nothing changes
      {9, 0, 2, ComErrDataBits, 0, 0x1B, 1, {}},                  // refused, but the emulation is off
      {7, 1, 1, ComOk, 0, 0x19, 1, {{0x41, 0x41}, {0xC3, 0xC3}}},  // plain 7E1
      {8, 0, 2, ComOk, 0, 0x01, 0, {{0xC3, 0xC3}}},                // one stop bit
  };
  ASSERT_EQ(InstallCom_1(9600, 8, 0, 1), ComOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetDataFormat_1(" << c.data << ", " << c.parity << ", " << c.stop << ")");
    EXPECT_EQ(SetDataFormat_1(c.data, c.parity, c.stop), c.result);
    EXPECT_EQ(_Stop2_1, c.selector);
    EXPECT_EQ(InPortW(0xFF10) & 0x1F, c.bits);
    // The rest of the control word must be 10E0h again, with the transmit interrupt bit 0100h off,
    // since the bytes of the row before have gone out.
    EXPECT_EQ(InPortW(0xFF10) & 0xFFE0, 0x10E0);
    EXPECT_EQ(Com_1.ComData7, c.data7);
    for (const auto& s : c.sent) {
      m.Ports().SetTracing(true);
      m.Ports().ClearTrace();
      ASSERT_EQ(ToCom_1(s.first), ComOk);
      Spin(2 * ByteTime(kCom1));
      std::vector<uint8_t> written;
      for (const sim::PortAccess& a : m.Ports().Trace())
        if (a.write && a.port == 0xFF14) written.push_back(uint8_t(a.value));
      EXPECT_EQ(written, std::vector<uint8_t>{s.second}) << std::hex << int(s.first);
      m.Ports().SetTracing(false);
    }
  }
  RestoreCom_1();
  SetComPortBufferSize_1(100, 50);
  // The thresholds follow the receive ring: XOFF at a quarter of its 100 bytes, XON at half. The
  // sizes are globals that outlive the test, so the defaults are put back at the end.
  EXPECT_EQ(SizeToXoff_1, 25);
  EXPECT_EQ(SizeToXon_1, 50);
  SetComPortBufferSize_1(COM1_IN_BUF_SIZE, COM1_OUT_BUF_SIZE);
}

// Start bit, data and stop bits as the wire carries them from `start`, one bit a cell.
std::string BitsOnTheWire(sim::SerialWire& w, Time start, Time bit, int bits) {
  // Samples the middle of each cell, half a bit from either edge; mark counts as 1, so the start
  // bit gives 0.
  std::string s;
  for (int i = 0; i < bits; ++i) s.push_back(w.MarkAt(start + Time(i) * bit + bit / 2) ? '1' : '0');
  return s;
}

TEST_F(Rig, SevenDataTwoStopFramesLookRightOnTheWireAndAPeerSoSetReadsThem) {
  struct Case { int16_t parity; SerialFormat::Parity peer; const char* frame_43; };
  // 43h = 1000011: data LSB first 1100001; even parity of three ones = 1, odd = 0.
  const Case cases[] = {
      {0, SerialFormat::kNone, "0110000111"},    // start, 7 data, two stop bits
      {1, SerialFormat::kEven, "01100001111"},   // start, 7 data, even parity, two stop bits
      {2, SerialFormat::kOdd, "01100001011"},    // odd parity 0
  };
  sim::SerialWire& wire = b.ComLine(1).DrivenBy(SerialLine::kDevice);
  SerialHost& host = Host(kCom1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "7 data, parity " << c.parity << ", 2 stop");
    ASSERT_EQ(InstallCom_1(9600, 7, c.parity, 2), ComOk);
    host.SetRate(double(m.ClockHz()) / 16.0 / Chip(kCom1).Divisor());
    host.SetFormat(Fmt(7, c.peer, 2));
    host.ClearReceived();
    // A frame is drawn whole when it starts, and read before the peer's receiver is done with it.
    const Time t0 = m.Now();
    ASSERT_EQ(ToCom_1(0x43), ComOk);
    // A bit at divisor 260 lasts 104 us, so the frame has only just begun here. As `t0` was taken
    // while the line idled at mark, the first fall after it is the start bit.
    Spin(10 * kUs);
    const Time start = wire.NextFall(t0), bit = Chip(kCom1).BitTime();
    ASSERT_NE(start, sim::kNever);
    EXPECT_EQ(BitsOnTheWire(wire, start, bit, int(strlen(c.frame_43))), c.frame_43);
    EXPECT_TRUE(wire.MarkAt(start + Time(strlen(c.frame_43)) * bit + bit / 2)) << "the line idles after the frame";
    Spin(2 * ByteTime(kCom1));
    ASSERT_EQ(host.Received().size(), 1u);
    EXPECT_EQ(host.Received()[0].data, 0x43);
    EXPECT_FALSE(host.Received()[0].parity_error || host.Received()[0].framing_error);

    // Every 7-bit value both ways, read without error by the peer and by the port.
    std::string all;
    // XON and XOFF are left out so that the result does not hang on the flow control mode. The 126
    // values left include zero, so they are sent by length and not as a C string.
    for (int v = 0; v < 128; ++v)
      if (v != COM_XON && v != COM_XOFF) all.push_back(char(v));
    host.ClearReceived();
    ASSERT_EQ(ToComBufn_1(all.data(), uint16_t(all.size())), ComOk);
    host.Send(all);
    Spin(Time(all.size() + 4) * ByteTime(kCom1));
    EXPECT_EQ(host.ReceivedText(), all);
    for (const auto& ch : host.Received()) EXPECT_FALSE(ch.parity_error || ch.framing_error);
    EXPECT_EQ(ReadAll(1), all);
    // In 7E2 and 7O2 the port's hardware takes the peer's first stop bit as its own parity bit, so
    // no error here means that the emulation fits in receiving too.
    EXPECT_EQ(Com_1.status1, 0) << "no parity or framing error at the port either";
    ASSERT_EQ(RestoreCom_1(), ComOk);
  }
}

// ---- COM1's XON/XOFF

struct Com1Flow : Rig {
  SerialHost& host = Host(kCom1);
  void Open(int16_t data = 8, int16_t parity = 0, int16_t stop = 1) {
    ASSERT_EQ(InstallCom_1(115200, data, parity, stop), ComOk);
    host.SetRate(double(m.ClockHz()) / 16.0 / Chip(kCom1).Divisor());
    host.SetFormat(Chip(kCom1).Format());
    host.ClearReceived();
    SetXonXoffControlMode_1(1);
  }
  // One place of the ring stays empty, so 1024 places hold 1023 bytes at most. The formula uses
  // the default size and does not fit a ring resized by SetComPortBufferSize_1.
  int Held() { return COM1_IN_BUF_SIZE - 1 - GetInputBufFreeSize_1(); }
};

// XOFF goes out when fewer than 1024 / 4 = 256 places are free: 767 held leave 256, 768 leave 255.
// XON needs more than 512 free: 511 held leave 512, 510 leave 513.
TEST_F(Com1Flow, XoffGoesOutAtTheByteThatMakes768HeldAndXonWhenReadsLeave510) {
  Open();
  std::string in;
  for (int i = 0; i < 768; ++i) in.push_back(char('a' + i % 26));
  host.Send(in.substr(0, 767));
  Spin(770 * ByteTime(kCom1));
  EXPECT_EQ(Held(), 767);
  EXPECT_EQ(host.ReceivedText(), "");
  host.Send(in.substr(767));
  Spin(3 * ByteTime(kCom1));
  EXPECT_EQ(Held(), 768);
  EXPECT_EQ(host.ReceivedText(), "\x13");
  EXPECT_EQ(SendXoff_1, 1);
  EXPECT_EQ(NeedXoff_1, 0);
  std::string got;
  // Stops one read short of the XON; the count to 1024 ends the loop should Held() not fall.
  for (int i = 0; i < 1024 && Held() > 511; ++i) got.push_back(char(ReadCom_1()));
  Spin(3 * ByteTime(kCom1));
  EXPECT_EQ(host.ReceivedText(), "\x13") << "512 free is not yet above the threshold";
  got.push_back(char(ReadCom_1()));
  Spin(3 * ByteTime(kCom1));
  EXPECT_EQ(host.ReceivedText(), "\x13\x11");
  EXPECT_EQ(SendXoff_1, 0);
  got += ReadAll(1);
  EXPECT_EQ(got, in);
  RestoreCom_1();
}

TEST_F(Com1Flow, PeerXoffPausesSendingAndXonResumesAtTheOldestQueuedByte) {
  Open();
  std::string out;
  for (int i = 0; i < 60; ++i) out.push_back(char('A' + i % 26));
  ASSERT_EQ(ToComBufn_1(out.data(), uint16_t(out.size())), ComOk);
  Spin(10 * ByteTime(kCom1));
  host.SendByte(COM_XOFF);
  Spin(3 * ByteTime(kCom1));
  // Three byte times let the XOFF arrive and the characters already in the transmitter go out;
  // only then is the count a fair mark for the pause.
  const size_t before = host.Received().size();
  EXPECT_EQ(ReceiveXoff_1, 1);
  // This count must rise during the pause, to show that the machine ran on and the silence is the
  // driver's.
  const uint64_t points = m.Points();
  Spin(30 * ByteTime(kCom1));
  EXPECT_EQ(host.Received().size(), before) << "paused";
  EXPECT_FALSE(Chip(kCom1).Control() & 0x0100) << "the transmit interrupt does not keep firing";
  EXPECT_GT(m.Points(), points);
  EXPECT_EQ(IsCom_1(), 0) << "XOFF is not stored";
  host.SendByte(COM_XON);
  // 70 byte times are enough for all 60 bytes; comparing the whole text afterwards shows that none
  // was lost or doubled around the pause.
  Spin(70 * ByteTime(kCom1));
  EXPECT_EQ(host.ReceivedText(), out);
  EXPECT_EQ(IsCom_1(), 0);
  RestoreCom_1();
}

TEST_F(Com1Flow, WithFlowControlOffXonAndXoffAreData) {
  Open();
  // Open switched flow control on; with it off, 13h and 11h must reach the reader and must not
  // hold up sending.
  SetXonXoffControlMode_1(0);
  host.Send("\x13q\x11");
  ASSERT_EQ(ToComStr_1("out"), ComOk);
  Spin(6 * ByteTime(kCom1));
  EXPECT_EQ(ReadAll(1), "\x13q\x11");
  EXPECT_EQ(host.ReceivedText(), "out");
  EXPECT_EQ(ReceiveXoff_1, 0);
  RestoreCom_1();
}

TEST_F(Com1Flow, InAnEmulatedFormatControlCharactersPassTheModifierBothWays) {
  struct Case { int16_t parity; uint8_t xoff_in, xoff_out, xon_out; };
  // In 7O2, 13h already has three ones and stays as it is, while 11h has two and becomes 91h.
  const Case cases[] = {
      {1, 0x93, 0x93, 0x11},  // 7E2: 13h has odd weight, so bit 7 is set
      {2, 0x13, 0x13, 0x91},  // 7O2
      {0, 0x93, 0x93, 0x91},  // 7N2: bit 7 is the first stop bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parity);
    // The sizes are set before Open because the install allocates the rings. With 40 places, XOFF
    // goes out at fewer than 10 free and XON at more than 20.
    SetComPortBufferSize_1(40, 40);
    Open(7, c.parity, 2);
    // The peer reads the 8 bits the port sends, in the hardware's frame.
    host.SetFormat(Chip(kCom1).Format());
    // A received 93h is masked to 13h: it pauses this port.
    host.SendByte(c.xoff_in);
    Spin(3 * ByteTime(kCom1));
    EXPECT_EQ(ReceiveXoff_1, 1);
    host.SendByte(COM_XON);
    Spin(3 * ByteTime(kCom1));
    EXPECT_EQ(ReceiveXoff_1, 0);
    // Past the XOFF threshold (40 / 4 = 10 free): 30 bytes held leave 9.
    host.Send(std::string(30, 'k'));
    Spin(33 * ByteTime(kCom1));
    EXPECT_EQ(host.ReceivedText(), std::string(1, char(c.xoff_out)));
    host.ClearReceived();
    EXPECT_EQ(ReadAll(1), std::string(30, 'k'));
    Spin(3 * ByteTime(kCom1));
    EXPECT_EQ(host.ReceivedText(), std::string(1, char(c.xon_out)));
    ASSERT_EQ(RestoreCom_1(), ComOk);
  }
  SetComPortBufferSize_1(COM1_IN_BUF_SIZE, COM1_OUT_BUF_SIZE);
}

}  // namespace

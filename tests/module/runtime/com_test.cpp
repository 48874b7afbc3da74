// The per-port serial driver on the module board, against the serial port model and a host
// on the line: install and restore, rates and formats, the rings, time-outs, the handler's
// counters, and a port that is not installed.
#include "com.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "race_support.h"
#include "devices/am186_serial.h"
#include "syslib.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::SerialFormat;
using sim::SerialHost;
using sim::Time;

constexpr uint16_t kCtl = 0xFF10, kBaud = 0xFF18, kIntCtl = 0xFF42;
constexpr uint8_t kVector = 0x11;

SerialFormat Fmt(int data, int parity) {
  SerialFormat f;
  f.data_bits = uint8_t(data);
  f.parity = parity == 0 ? SerialFormat::kNone : parity == 1 ? SerialFormat::kEven : SerialFormat::kOdd;
  return f;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// The driver's calls are made by the test itself, as program context; the board's OS is
// booted (tick, vectors, heap) but no image runs.
struct ComTest : ::testing::Test {
  sim::ModuleBoard board;
  sim::Machine& m = board.M();
  sim::Am186Serial& sp = board.Serial(1);
  SerialHost& host = board.HostLine().Host();

  ComTest() { board.Os().Boot(); }

  // Time passes with interrupts served, as for a program busy elsewhere.
  void Spin(Time d) { racesupport::Spin(m, d); }
  // The host at the rate the port really runs at, in the port's format.
  void HostMatchesPort(const SerialFormat& f = Fmt(8, 0)) {
    board.HostFollowsPort();
    host.SetFormat(f);
  }
  void Install(uint32_t baud = 114900, int16_t data = 8, int16_t parity = 0) {
    ASSERT_EQ(InstallCom_1(baud, data, parity, 1), ComOk);
    HostMatchesPort(Fmt(data, parity));
  }
  uint32_t Vector() { return m.Mem().Vector(kVector); }
  std::vector<int> ReadAll() {
    std::vector<int> v;
    while (IsCom_1() != 0) v.push_back(ReadCom_1());
    return v;
  }
};

TEST_F(ComTest, InstallAndRestorePutBackEveryRegisterAndTheVector) {
  OutPortW(kCtl, 0x0001);
  OutPortW(kBaud, 0x1234);
  const uint16_t int_ctl = InPortW(kIntCtl);
  const uint32_t vector = Vector();
  ASSERT_NE(vector, CodeAddr(Serial_Isr_1));

  ASSERT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
  EXPECT_EQ(InPortW(kCtl), 0x10E1);
  EXPECT_EQ(InPortW(kBaud), 22);
  EXPECT_EQ(InPortW(kIntCtl), 0x0013);
  EXPECT_EQ(Vector(), CodeAddr(Serial_Isr_1));
  EXPECT_EQ(m.HeapInUse(), 2048u);
  EXPECT_TRUE(m.InterruptsEnabled());

  ASSERT_EQ(RestoreCom_1(), ComOk);
  EXPECT_EQ(InPortW(kCtl), 0x0001);
  EXPECT_EQ(InPortW(kBaud), 0x1234);
  EXPECT_EQ(InPortW(kIntCtl), int_ctl);
  EXPECT_EQ(Vector(), vector);
  EXPECT_EQ(m.HeapInUse(), 0u);
  EXPECT_EQ(Com_1.InV410Buf, nullptr);
  EXPECT_EQ(Com_1.OutV410Buf, nullptr);
  EXPECT_TRUE(m.InterruptsEnabled());
}

TEST_F(ComTest, FailedInstallTouchesWhatItsStepsReachAndRestoreMendsIt) {
  OutPortW(kCtl, 0x0001);
  OutPortW(kBaud, 0x1234);
  const uint16_t int_ctl = InPortW(kIntCtl);
  const uint32_t vector = Vector();
  struct Case { int16_t data, parity; uint32_t baud; int heap_failures; int16_t result; uint16_t ctl; size_t heap; };
  const Case cases[] = {
      {9, 5, 114900, 0, ComErrDataBits, 0x10E0, 0},   // data bits judged first
      {8, 3, 114900, 0, ComErrParity, 0x10E0, 0},
      {7, 1, 230401, 0, ComErrBaudrate, 0x10F9, 0},   // the format is already written
      {8, 0, 114900, 1, ComErrNoMemory, 0x10E1, 0},   // no receive ring
      {8, 0, 114900, -1, ComErrNoMemory, 0x10E1, 1024},  // receive ring, no transmit ring
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result);
    if (c.heap_failures > 0) m.FailNextAllocations(c.heap_failures);
    if (c.heap_failures < 0) m.SetHeapLimit(1500);
    DisableInts();
    EXPECT_EQ(InstallCom_1(c.baud, c.data, c.parity, 1), c.result);
    EXPECT_EQ(InPortW(kCtl), c.ctl);
    EXPECT_EQ(Vector(), vector);
    EXPECT_EQ(InPortW(kIntCtl), int_ctl);
    EXPECT_EQ(m.HeapInUse(), c.heap);
    // Format errors leave the interrupt state as on entry; a heap failure enables interrupts.
    EXPECT_EQ(m.InterruptsEnabled(), c.result == ComErrNoMemory);
    EnableInts();
    m.SetHeapLimit(256 * 1024);
    ASSERT_EQ(RestoreCom_1(), ComOk);
    EXPECT_EQ(InPortW(kCtl), 0x0001);
    EXPECT_EQ(InPortW(kBaud), 0x1234);
    EXPECT_EQ(Vector(), vector) << "restore after a failed install leaves the vector alone";
    EXPECT_EQ(m.HeapInUse(), 0u);
  }
  EXPECT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk) << "a later install succeeds";
}

TEST_F(ComTest, DivisorForEachClockAndRateAndTheRejectedRates) {
  struct Case { uint32_t base; uint32_t baud; int16_t result; uint16_t divisor; };
  const Case cases[] = {
      {1267200, 1200, 0, 1056},  {2500000, 1200, 0, 2083},  {5000000, 1200, 0, 4167},
      {1267200, 9600, 0, 132},   {2500000, 9600, 0, 260},   {5000000, 9600, 0, 521},
      {1267200, 57600, 0, 22},   {2500000, 57600, 0, 43},   {5000000, 57600, 0, 87},
      {1267200, 114900, 0, 11},  {2500000, 114900, 0, 22},  {5000000, 114900, 0, 44},
      {1267200, 115200, 0, 11},  {2500000, 115200, 0, 22},  {5000000, 115200, 0, 43},
      {1267200, 230400, 0, 6},   {2500000, 230400, 0, 11},  {5000000, 230400, 0, 22},
      {2500000, 2, ComErrBaudrate, 0},     {2500000, 1, ComErrBaudrate, 0},
      {2500000, 0, ComErrBaudrate, 0},     {2500000, 230401, ComErrBaudrate, 0},
      // the lowest rates whose divisor fits 16 bits, and the ones just below
      {2500000, 39, 0, 64103},   {2500000, 38, ComErrBaudrate, 0},
      {1267200, 20, 0, 63360},   {1267200, 19, ComErrBaudrate, 0},
      {5000000, 77, 0, 64935},   {5000000, 76, ComErrBaudrate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " " << c.baud);
    __BaudDiv__ = c.base;
    OutPortW(kBaud, 0x5555);
    EXPECT_EQ(SetBaudrate_1(c.baud), c.result);
    EXPECT_EQ(InPortW(kBaud), c.result == 0 ? c.divisor : 0x5555);
  }
}

TEST_F(ComTest, LongDivIsTheTruncatedQuotient) {
  struct Case { uint32_t a, b; uint16_t q; };
  const Case cases[] = {
      {12345, 0, 0},           {2557450, 114900, 22},  {200000, 70000, 2},
      {2528800, 57600, 43},    {0xFFFFFFFFu, 65536, 65535},  {65535, 65536, 0},
      {2500000 + 600, 1200, 2083},  {7, 7, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LongDiv(c.a, c.b), c.q) << c.a << "/" << c.b;
}

TEST_F(ComTest, EveryDataFormatOfTheTableOnTheControlRegisterAndTheLine) {
  struct Case { int16_t data, parity; uint16_t bits; uint16_t data7; };
  const Case cases[] = {
      {7, 0, 0x04, 1}, {7, 1, 0x19, 1}, {7, 2, 0x09, 1},
      {8, 0, 0x01, 0}, {8, 1, 0x1B, 0}, {8, 2, 0x0B, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data << "/" << c.parity);
    Install(9600, c.data, c.parity);
    EXPECT_EQ(InPortW(kCtl) & 0xFFFF, 0x10E0 | c.bits);
    EXPECT_EQ(Com_1.ComData7, c.data7);
    host.ClearReceived();
    ASSERT_EQ(ToComStr_1("\xC1z"), ComOk);
    host.SendByte(0xC1);
    host.SendByte(0x00);
    host.SendByte(0xFF);
    Spin(5 * kMs);
    const uint8_t hi = c.data == 7 ? 0x7F : 0xFF;
    EXPECT_EQ(host.ReceivedText(), std::string({char(0xC1 & hi), 'z'}));
    for (const sim::LineChar& ch : host.Received()) EXPECT_FALSE(ch.parity_error || ch.framing_error);
    // Received bytes are masked to 7 bits with 7 data bits; never negative.
    EXPECT_EQ(ReadAll(), (std::vector<int>{0xC1 & hi, 0x00, 0xFF & hi}));
    EXPECT_EQ(Com_1.status1, 0);
    RestoreCom_1();
  }
  // Stop bits are not examined; refused formats write nothing.
  Install();
  EXPECT_EQ(SetDataFormat_1(8, 0, 2), ComOk);
  EXPECT_EQ(InPortW(kCtl) & 0x1F, 0x01);
  EXPECT_EQ(SetDataFormat_1(7, 1, 1), ComOk);
  EXPECT_EQ(InPortW(kCtl), 0x10F9);
  EXPECT_EQ(SetDataFormat_1(8, 3, 1), ComErrParity);
  EXPECT_EQ(SetDataFormat_1(9, 5, 1), ComErrDataBits);
  EXPECT_EQ(SetDataFormat_1(6, 0, 1), ComErrDataBits);
  EXPECT_EQ(InPortW(kCtl), 0x10F9);
  EXPECT_EQ(Com_1.ComData7, 1);
}

TEST_F(ComTest, ReceiveRingHoldsSizeMinusOneThenOverflowsUntilRead) {
  Install();
  host.Send(Bytes(1024));
  Spin(1024 * 88 * kUs + 1 * kMs);
  EXPECT_EQ(Com_1.Rcnt, 1024u);
  EXPECT_EQ(IsCom_1(), ComErrOverflow);
  EXPECT_EQ(Com_1.err, 1);
  EXPECT_EQ(GetInputBufFreeSize_1(), 0);
  EXPECT_EQ(ReadCom_1(), 0) << "the oldest byte";
  EXPECT_EQ(IsCom_1(), 1) << "the flag is cleared by the read";
  std::vector<int> rest = ReadAll();
  ASSERT_EQ(rest.size(), 1022u);
  EXPECT_EQ(rest.front(), 1);
  EXPECT_EQ(rest.back(), 1022 & 0xFF) << "the 1024th byte was lost";
  // Empty: the bounded poll gives up.
  const Time t0 = m.Now();
  EXPECT_EQ(ReadCom_1(), ComErrNoData);
  EXPECT_GT(m.Now() - t0, 5 * kMs);
  EXPECT_LT(m.Now() - t0, 100 * kMs);
}

TEST_F(ComTest, RingsWrapAtAnySize) {
  SetComPortBufferSize_1(7, 9);
  Install();
  EXPECT_EQ(m.HeapInUse(), 16u);
  std::string sent, got;
  for (int round = 0; round < 6; ++round) {
    // Receive: five bytes per round move the indexes round a ring of seven.
    std::vector<uint8_t> in = Bytes(5, uint8_t('a' + 5 * round));
    host.Send(in);
    Spin(6 * 88 * kUs);
    for (int v : ReadAll()) got.push_back(char(v));
    sent.append(in.begin(), in.end());
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(Com_1.err, 0);

  // Transmit: a block that does not fit behind the end index is split in two copies.
  host.ClearReceived();
  DisableInts();
  ASSERT_EQ(ToComBufn_1("abcdef", 6), ComOk);
  EXPECT_EQ(Com_1.OutBeginIdx, 0);
  EXPECT_EQ(Com_1.OutEndIdx, 6);
  EnableInts();
  while (Com_1.OutBeginIdx != 4) Spin(1 * kUs);
  DisableInts();
  EXPECT_EQ(GetTxBufferFreeSize_1(), 6);
  ASSERT_EQ(ToComBufn_1("12345", 5), ComOk);
  EXPECT_EQ(Com_1.OutEndIdx, 2);
  EXPECT_EQ(GetTxBufferFreeSize_1(), 1);
  EnableInts();
  Spin(2 * kMs);
  EXPECT_EQ(host.ReceivedText(), "abcdef12345");
  EXPECT_EQ(IsTxBufEmpty_1(), 1);
  // An empty ring starts again at 0, so a block that fits lands in one piece.
  ASSERT_EQ(ToComBufn_1("xy", 2), ComOk);
  EXPECT_EQ(Com_1.OutEndIdx, 2);
}

TEST_F(ComTest, BlocksAndStringsEdgeCases) {
  Install();
  EXPECT_EQ(ToComBufn_1("abc", 0), ComOk);
  EXPECT_EQ(ToComBufn_1(nullptr, 5), ComOk);
  EXPECT_EQ(ToComStr_1(nullptr), ComOk);
  EXPECT_EQ(ToComStr_1(""), ComOk);
  EXPECT_EQ(IsTxBufEmpty_1(), 1);
  Spin(1 * kMs);
  EXPECT_TRUE(host.Received().empty());
  // A block larger than the free space goes byte by byte, and all of it arrives.
  std::vector<uint8_t> big = Bytes(1500, 0x20);
  EXPECT_EQ(ToComBufn_1(big.data(), uint16_t(big.size())), ComOk);
  Spin(1600 * 88 * kUs);
  ASSERT_EQ(host.Received().size(), big.size());
  EXPECT_EQ(host.ReceivedText(), std::string(big.begin(), big.end()));
}

TEST_F(ComTest, SendTimeOutCountsTicksAndZeroMeansOneAttempt) {
  Install(1200, 8, 1);  // 9.17 ms per byte: a full ring frees one slot per byte time
  DisableInts();
  std::vector<uint8_t> fill = Bytes(1023);
  ASSERT_EQ(ToComBufn_1(fill.data(), 1023), ComOk);
  SetComTimeout_1(0);
  Time t0 = m.Now();
  EXPECT_EQ(ToCom_1('x'), ComErrTimeout);
  EXPECT_LT(m.Now() - t0, 20 * kUs) << "one attempt";
  EnableInts();  // the handler moves two bytes into the port at once
  Spin(100 * kUs);
  ASSERT_EQ(ToCom_1('y'), ComOk);
  ASSERT_EQ(ToCom_1('y'), ComOk);
  ASSERT_EQ(GetTxBufferFreeSize_1(), 0);

  SetComTimeout_1(3);  // 2 to 3 ms of 1 ms ticks: shorter than a byte
  t0 = m.Now();
  EXPECT_EQ(ToCom_1('z'), ComErrTimeout);
  EXPECT_GE(m.Now() - t0, 2 * kMs);
  EXPECT_LE(m.Now() - t0, 3 * kMs + 50 * kUs);
  SetComTimeout_1(20);  // longer than a byte: the slot frees in time
  EXPECT_EQ(ToCom_1('z'), ComOk);
}

TEST_F(ComTest, SendTimeOutReadsTheTickCountAsOneValue) {
  Install();
  // The port's interrupt masked: the full ring cannot drain, every send has to time out.
  OutPortW(kIntCtl, 0x001B);
  std::vector<uint8_t> fill = Bytes(1023);
  ASSERT_EQ(ToComBufn_1(fill.data(), 1023), ComOk);
  SetComTimeout_1(3);
  const int timer = board.Pb().Pic().SourceOfType(0x08);
  ASSERT_GE(timer, 0);
  // A timer interrupt forced at every point of the call, with the low word about to carry.
  for (uint64_t k = 1; k <= 24; ++k) {
    SCOPED_TRACE(testing::Message() << "timer interrupt at point " << k);
    board.Os().SetTicks(0x0000FFFFu);
    m.AtPoint(k, [&] { board.Pb().Pic().Latch(timer); });
    const Time t0 = m.Now();
    EXPECT_EQ(ToCom_1('z'), ComErrTimeout);
    EXPECT_GT(m.Now() - t0, 500 * kUs) << "a torn read would end the wait at once";
  }
}

TEST_F(ComTest, HandlerCountsBreaksAndOverrunsAndDropsTheBreakByte) {
  Install();
  const Time bit = sp.BitTime();
  host.SendBreak(15 * bit);
  Spin(1 * kMs);
  EXPECT_EQ(Com_1.LossCnt_2, 1u);
  EXPECT_EQ(Com_1.bGetBreak, 1);
  EXPECT_EQ(Com_1.status1 & 0x600, 0x200);
  EXPECT_EQ(Com_1.Rcnt, 0u);
  EXPECT_EQ(IsCom_1(), 0) << "the byte read with the break is dropped";

  // Three bytes while interrupts are off: the port keeps the last and reports an overrun.
  DisableInts();
  host.Send("123");
  Spin(4 * 88 * kUs);
  EnableInts();
  Spin(100 * kUs);
  EXPECT_EQ(Com_1.LossCnt_1, 1u);
  EXPECT_EQ(Com_1.status1, 0x10);
  EXPECT_EQ(ReadAll(), std::vector<int>{'3'});

  // A parity error is recorded only; the byte is delivered.
  RestoreCom_1();
  Install(114900, 8, 1);
  host.SendByte('p', SerialHost::kBadParity);
  Spin(1 * kMs);
  EXPECT_EQ(Com_1.status1, 0x08);
  EXPECT_EQ(ReadAll(), std::vector<int>{'p'});
  EXPECT_EQ(Com_1.LossCnt_1, 1u);
  EXPECT_EQ(Com_1.LossCnt_2, 1u);
  EXPECT_EQ(Com_1.bGetBreak, 1) << "never cleared by the driver";
  EXPECT_EQ(Com_1.Rcnt, 2u);
}

TEST_F(ComTest, PortNotInstalledRefusesEveryTransferWithoutTouchingMemory) {
  std::vector<uint8_t> table(1024);
  for (int i = 0; i < 1024; ++i) table[size_t(i)] = m.Mem().Byte(uint32_t(i));
  auto expect_refused = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ToCom_1('a'), ComErrNotInstalled);
    EXPECT_EQ(ToComBufn_1("abc", 3), ComErrNotInstalled);
    EXPECT_EQ(ToComStr_1("abc"), ComErrNotInstalled);
    EXPECT_EQ(ReadCom_1(), ComErrNotInstalled);
    EXPECT_EQ(IsCom_1(), 0);
    EXPECT_EQ(WaitTransmitOver_1(), ComErrNotInstalled);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.Mem().Byte(uint32_t(i)), table[size_t(i)]) << "vector table byte " << i;
  };
  expect_refused("before any install");
  m.FailNextAllocations(1);
  EXPECT_EQ(InstallCom_1(114900, 8, 0, 1), ComErrNoMemory);
  expect_refused("after an install without memory");
  m.SetHeapLimit(1500);
  EXPECT_EQ(InstallCom_1(114900, 8, 0, 1), ComErrNoMemory);
  EXPECT_NE(Com_1.InV410Buf, nullptr);
  expect_refused("with a receive ring but no transmit ring");
  m.SetHeapLimit(256 * 1024);
  RestoreCom_1();
  Install();
  host.Send("late");
  Spin(1 * kMs);
  ASSERT_EQ(ToComStr_1("ok"), ComOk);
  RestoreCom_1();
  for (int i = 0; i < 1024; ++i) table[size_t(i)] = m.Mem().Byte(uint32_t(i));
  expect_refused("after restore");
  EXPECT_EQ(m.HeapInUse(), 0u);
}

TEST_F(ComTest, WaitTransmitOverReturnsOnceTheLastBitHasLeft) {
  Install();
  ASSERT_EQ(ToComBufn_1(Bytes(100).data(), 100), ComOk);
  EXPECT_EQ(WaitTransmitOver_1(), ComOk);
  EXPECT_EQ(IsTxEmpty_1(), 4);
  ASSERT_EQ(host.Received().size(), 100u) << "every byte has left the port";
  EXPECT_LE(host.Received().back().end, m.Now());
  EXPECT_EQ(WaitTransmitOver_1(), ComOk) << "nothing queued";
}

TEST_F(ComTest, WaitTransmitOverIsBoundedWhenTheRingDoesNotDrain) {
  Install();
  // The port's interrupt masked: nothing moves the ring into the port.
  OutPortW(kIntCtl, 0x001B);
  ASSERT_EQ(ToComBufn_1(Bytes(100).data(), 100), ComOk);
  Time t0 = m.Now();
  EXPECT_EQ(WaitTransmitOver_1(), ComErrTimeout);
  // 100 bytes take 8.8 ms: the bound is twice that in ticks and a little more.
  EXPECT_GT(m.Now() - t0, 9 * kMs);
  EXPECT_LT(m.Now() - t0, 30 * kMs);
  // Called with interrupts disabled, it cannot drain at all and says so at once.
  DisableInts();
  t0 = m.Now();
  EXPECT_EQ(WaitTransmitOver_1(), ComErrTimeout);
  EXPECT_LT(m.Now() - t0, 50 * kUs);
  EnableInts();
  OutPortW(kIntCtl, 0x0013);
  EXPECT_EQ(WaitTransmitOver_1(), ComOk);
  EXPECT_EQ(host.Received().size(), 100u);
}

TEST_F(ComTest, ClearTxBufferLetsTheByteInThePortFinishAndStopsTheRest) {
  Install();
  ASSERT_EQ(ToComStr_1("abcdefgh"), ComOk);
  Spin(50 * kUs);  // 'a' shifting, 'b' in the holding register
  ClearTxBuffer_1();
  Spin(2 * kMs);
  EXPECT_EQ(host.ReceivedText(), "ab");
  EXPECT_EQ(InPortW(kCtl) & 0x0100, 0) << "transmit interrupt disabled";
  EXPECT_EQ(IsTxEmpty_1(), 4);
}

TEST_F(ComTest, ReceiveHookReplacesTheRing) {
  static std::string seen;
  seen.clear();
  Install();
  InstallComInputData_1(+[](uint16_t b) -> int16_t {
    seen.push_back(char(b));
    return 0;
  });
  host.Send("hook");
  Spin(1 * kMs);
  EXPECT_EQ(seen, "hook");
  EXPECT_EQ(IsCom_1(), 0);
  EXPECT_EQ(Com_1.Rcnt, 4u);
}

}  // namespace

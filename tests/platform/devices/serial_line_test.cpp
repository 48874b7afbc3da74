// The serial line: frames drawn with the sender's rate and format, decoded by a receiver
// with its own; mismatches, breaks, cut frames and the host endpoint's records.
#include "devices/serial_line.h"

#include <gtest/gtest.h>

#include "serial_format.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using sim::kMs;
using sim::kUs;
using sim::LineChar;
using sim::Machine;
using sim::SerialFormat;
using sim::SerialHost;
using sim::SerialLine;
using sim::Time;
using sim::UartReceiver;

using serialsupport::Fmt;

// A line whose far end is the host; a bare receiver listens to what the host sends.
struct LineTest : ::testing::Test {
  Machine m;
  SerialLine line{m};
  SerialHost& host = line.Host();
  std::vector<LineChar> got;
  UartReceiver rx{m, line.HeardBy(SerialLine::kDevice), [this](const LineChar& c) { got.push_back(c); }};

  void Listen(double baud, const SerialFormat& f) {
    rx.Configure(sim::BitTimeOfRate(baud), f);
    rx.Enable(true);
  }
  std::string Data() const {
    std::string s;
    for (const LineChar& c : got) s.push_back(char(c.data));
    return s;
  }
  bool AnyError() const {
    for (const LineChar& c : got)
      if (c.framing_error || c.parity_error || c.brk) return true;
    return false;
  }
};

TEST_F(LineTest, MatchingEndsPassEveryByteOfEveryFormatWithItsRealTiming) {
  struct Case { double baud; SerialFormat f; };
  const Case cases[] = {
      {115200, Fmt(8)},
      {9600, Fmt(8, SerialFormat::kEven)},
      {1200, Fmt(8, SerialFormat::kOdd)},
      {57600, Fmt(7)},
      {19200, Fmt(7, SerialFormat::kEven)},
      {230400, Fmt(7, SerialFormat::kOdd, 2)},
  };
  for (const Case& c : cases) {
    got.clear();
    host.SetRate(c.baud);
    host.SetFormat(c.f);
    Listen(c.baud, c.f);
    const Time t0 = m.Now(), bit = sim::BitTimeOfRate(c.baud);
    std::vector<uint8_t> bytes = {0x00, 0xFF, 0x55, 0xAA, 0x0D, 0x7F};
    host.Send(bytes);
    m.RunFor(Time(bytes.size() + 1) * c.f.FrameBits() * bit);
    ASSERT_EQ(got.size(), bytes.size()) << c.baud;
    const uint16_t mask = uint16_t((1u << c.f.data_bits) - 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.baud << " byte " << i);
      EXPECT_EQ(got[i].data, bytes[i] & mask);
      EXPECT_FALSE(got[i].framing_error || got[i].parity_error || got[i].brk);
      // back to back: frame i starts after i whole frames, and is complete in the middle of its stop bit
      EXPECT_EQ(got[i].start, t0 + Time(i) * c.f.FrameBits() * bit);
      EXPECT_EQ(got[i].end, got[i].start + (c.f.FrameBits() - c.f.stop_bits) * bit + bit / 2);
    }
    m.RunFor(1 * kMs);
  }
}

TEST_F(LineTest, ReceiverAtAnotherRateGetsWrongBytesAndFramingErrors) {
  struct Case { double send, receive; bool intact, framing; };
  const Case cases[] = {
      {115200, 113636, true, false},    // 1.4 % apart: within what a UART tolerates
      {115200, 110000, true, false},    // 4.5 %: the stop bit is still sampled inside its cell
      {9600, 19200, false, true},       // twice as fast: a frame splits, stop bits land on data
      {19200, 9600, false, true},       // twice as slow: two frames merge
      {454545, 115200, false, false},   // four times too fast: garbage, stop samples at mark
  };
  const std::string text = "Hello\r\x01\x80";
  for (const Case& c : cases) {
    got.clear();
    host.SetRate(c.send);
    Listen(c.receive, Fmt(8));
    host.Send(text);
    m.RunFor(20 * kMs);
    if (c.intact) {
      EXPECT_EQ(Data(), text) << c.receive;
      EXPECT_FALSE(AnyError()) << c.receive;
    } else {
      EXPECT_NE(Data(), text) << c.send << " -> " << c.receive;
      bool framing = false;
      for (const LineChar& ch : got) framing |= ch.framing_error;
      EXPECT_EQ(framing, c.framing) << c.send << " -> " << c.receive;
    }
  }
}

TEST_F(LineTest, ReceiverWithAnotherFormatGetsParityOrFramingErrors) {
  host.SetRate(9600);
  // 7 data bits with even parity into a receiver expecting odd parity: every byte is
  // delivered with a parity error.
  host.SetFormat(Fmt(7, SerialFormat::kEven));
  Listen(9600, Fmt(7, SerialFormat::kOdd));
  host.Send("AB");
  m.RunFor(5 * kMs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Data(), "AB");
  EXPECT_TRUE(got[0].parity_error && got[1].parity_error);
  EXPECT_FALSE(got[0].framing_error || got[1].framing_error);

  // 8N1 sent back to back into an 8E1 receiver: its stop sample falls on the next start bit.
  got.clear();
  host.SetFormat(Fmt(8));
  Listen(9600, Fmt(8, SerialFormat::kEven));
  host.Send("\x01\x01");
  m.RunFor(5 * kMs);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got[0].framing_error);
}

TEST_F(LineTest, DeliberateFaultsShowAsTheirErrors) {
  host.SetRate(9600);
  host.SetFormat(Fmt(8, SerialFormat::kEven));
  Listen(9600, Fmt(8, SerialFormat::kEven));
  host.SendByte(0x31, SerialHost::kBadParity);
  host.SendByte(0x32, SerialHost::kBadStop);
  host.SendIdle(2 * kMs);
  host.SendByte(0x33);
  m.RunFor(10 * kMs);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].parity_error);
  EXPECT_FALSE(got[0].framing_error);
  EXPECT_EQ(got[1].data, 0x32);
  EXPECT_TRUE(got[1].framing_error);
  EXPECT_FALSE(got[1].parity_error);
  EXPECT_EQ(got[2].data, 0x33);
  EXPECT_FALSE(got[2].framing_error || got[2].parity_error);
}

TEST_F(LineTest, BreakIsOneCharacterAndTheNextFrameNeedsMarkFirst) {
  host.SetRate(9600);
  Listen(9600, Fmt(8));
  const Time bit = sim::BitTimeOfRate(9600);
  host.SendBreak(35 * bit);  // three and a half frames of space
  host.Send("Z");
  m.RunFor(10 * kMs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].brk);
  EXPECT_EQ(got[0].data, 0);
  EXPECT_GE(got[0].low_until, got[0].start + 35 * bit);
  EXPECT_EQ(got[1].data, 'Z');
  EXPECT_FALSE(got[1].brk || got[1].framing_error);
}

TEST_F(LineTest, FrameReleasedMidwayReadsItsRemainingBitsAsOnes) {
  // The device end sends 00h and lets go after the start bit and three data bits.
  const Time bit = sim::BitTimeOfRate(9600);
  sim::SerialWire& w = line.DrivenBy(SerialLine::kDevice);
  host.SetRate(9600);
  const Time t0 = m.Now();
  sim::DrawFrame(w, t0, bit, Fmt(8), 0x00);
  w.ReleaseFrom(t0 + 4 * bit);
  m.RunFor(5 * kMs);
  ASSERT_EQ(host.Received().size(), 1u);
  EXPECT_EQ(host.Received()[0].data, 0xF8);
  EXPECT_FALSE(host.Received()[0].framing_error);
}

TEST_F(LineTest, HostRecordsEachByteWithItsTimeAndSendsOneAtATime) {
  const Time bit = sim::BitTimeOfRate(115200);
  sim::SerialWire& w = line.DrivenBy(SerialLine::kDevice);
  const Time t0 = m.Now() + 10 * kUs;
  sim::DrawFrame(w, t0, bit, Fmt(8), '>');
  sim::DrawFrame(w, t0 + 1 * kMs, bit, Fmt(8), '\r');
  m.RunFor(2 * kMs);
  ASSERT_EQ(host.Received().size(), 2u);
  EXPECT_EQ(host.ReceivedText(), ">\r");
  EXPECT_EQ(host.Received()[0].start, t0);
  EXPECT_EQ(host.Received()[1].start, t0 + 1 * kMs);
  EXPECT_EQ(host.Received()[1].end, t0 + 1 * kMs + 9 * bit + bit / 2);

  // One byte, then another only once the first is out.
  Listen(115200, Fmt(8));
  host.SendByte('a');
  EXPECT_TRUE(host.Sending());
  m.RunFor(10 * bit);
  EXPECT_FALSE(host.Sending());
  ASSERT_EQ(got.size(), 1u);
  host.SendByte('b');
  m.RunFor(10 * bit);
  EXPECT_EQ(Data(), "ab");
}

// A host told not to keep its record still counts every frame and hands each to its
// callback, with the same times and flags; the count restarts with ClearReceived, and the
// record fills again once it is kept.
TEST_F(LineTest, HostWithoutItsRecordStillCountsAndPassesOnEveryFrame) {
  const Time bit = sim::BitTimeOfRate(115200);
  sim::SerialWire& w = line.DrivenBy(SerialLine::kDevice);
  std::vector<LineChar> passed;
  host.OnReceive([&](const LineChar& c) { passed.push_back(c); });
  auto send = [&](const std::string& text, bool bad_stop_last) {
    Time t = m.Now() + 10 * kUs;
    for (size_t i = 0; i < text.size(); ++i)
      t = sim::DrawFrame(w, t, bit, Fmt(8), uint8_t(text[i]), false, bad_stop_last && i + 1 == text.size());
    m.RunFor(t - m.Now() + 1 * kMs);
  };
  send("ab", false);
  ASSERT_EQ(host.Received().size(), 2u);
  EXPECT_EQ(host.ReceivedCount(), 2u);

  host.KeepReceived(false);
  EXPECT_TRUE(host.Received().empty()) << "what was kept is dropped";
  EXPECT_EQ(host.ReceivedCount(), 2u) << "the count goes on";
  send("cde", true);
  EXPECT_TRUE(host.Received().empty());
  EXPECT_EQ(host.ReceivedCount(), 5u);
  ASSERT_EQ(passed.size(), 5u);
  EXPECT_EQ(passed[4].data, 'e');
  EXPECT_TRUE(passed[4].framing_error);
  EXPECT_EQ(passed[4].end, passed[4].start + 9 * bit + bit / 2);

  host.ClearReceived();
  EXPECT_EQ(host.ReceivedCount(), 0u);
  host.KeepReceived(true);
  send("f", false);
  EXPECT_EQ(host.ReceivedText(), "f");
  EXPECT_EQ(host.ReceivedCount(), 1u);
  EXPECT_EQ(passed.size(), 6u);
}

// MarksAt takes a frame's samples in one pass over the runs; it must agree with MarkAt at
// every sample, at run edges (a run's start is space, its end mark), for runs shorter than
// a step, runs beyond the last sample and a run that never ends.
TEST(SerialWire, MarksAtAgreesWithMarkAtAtEverySample) {
  sim::SerialWire w;
  const Time runs[][2] = {{100, 130}, {200, 201}, {250, 400}, {409, 411}, {500, 1000}, {2000, sim::kNever}};
  for (const auto& r : runs) w.Space(r[0], r[1]);
  struct Case { Time t0, step; int n; };
  const Case cases[] = {{0, 10, 63}, {100, 30, 20}, {95, 5, 40}, {130, 70, 12}, {199, 1, 5},
                        {401, 9, 30}, {0, 37, 63}, {1990, 5, 8}, {3000, 1000, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t0 << "+" << c.step << "x" << c.n);
    const uint64_t marks = w.MarksAt(c.t0, c.step, c.n);
    EXPECT_EQ(marks >> c.n, 0u);
    for (int k = 0; k < c.n; ++k) EXPECT_EQ((marks >> k) & 1, w.MarkAt(c.t0 + Time(k) * c.step) ? 1u : 0u) << k;
  }
}

// A frame as a sender puts it, drawn cell by cell with Space(): the wire holds the same
// levels as after DrawFrame but remembers no drawn frame, so a receiver samples its runs.
void DrawCellByCell(sim::SerialWire& w, Time start, Time bit, const SerialFormat& f, uint16_t data, bool bad_parity,
                    bool bad_stop) {
  std::vector<bool> space = {true};  // the start bit
  int ones = 0;
  for (int i = 0; i < f.data_bits; ++i) {
    const bool one = (data >> i) & 1;
    ones += one;
    space.push_back(!one);
  }
  if (f.parity != SerialFormat::kNone) space.push_back(sim::ParityBit(f.parity, ones) == bad_parity);
  for (int i = 0; i < f.stop_bits; ++i) space.push_back(i == 0 && bad_stop);
  for (size_t i = 0; i < space.size(); ++i)
    if (space[i]) w.Space(start + Time(i) * bit, start + Time(i + 1) * bit);
}

// A receiver reads a frame drawn onto mark at its own bit time from the frame's cells; it
// must get exactly what sampling the runs gives, also once the frame is drawn over, cut,
// overlapped by the next one, or drawn onto space, and for receivers of other formats and
// rates. Each script runs on two wires, by frames and cell by cell; the receivers compare.
TEST(SerialWire, ReceiverReadsDrawnFramesAsItSamplesTheirRuns) {
  const Time bit = sim::BitTimeOfRate(115200);
  struct Painter {
    sim::SerialWire& w;
    bool by_frames;
    Time t0;
    void Frame(Time at, uint16_t data, const SerialFormat& f = Fmt(8), bool bad_parity = false, bool bad_stop = false,
               Time b = 0) {
      const Time step = b ? b : sim::BitTimeOfRate(115200);
      if (by_frames) sim::DrawFrame(w, t0 + at, step, f, data, bad_parity, bad_stop);
      else DrawCellByCell(w, t0 + at, step, f, data, bad_parity, bad_stop);
    }
    void Space(Time from, Time to) { w.Space(t0 + from, t0 + to); }
    void Release(Time at) { w.ReleaseFrom(t0 + at); }
  };
  struct Case {
    const char* what;
    double rx_baud;
    SerialFormat rx;
    std::function<void(Painter&)> script;
  };
  const Case cases[] = {
      {"back to back, with faults", 115200, Fmt(8), [&](Painter& p) {
         const uint8_t bytes[] = {'t', 0x00, 0xFF, 0x80, 0x01, 0x55, 0xAA, '\r'};
         for (int i = 0; i < 8; ++i) p.Frame(10 * bit * i, bytes[i], Fmt(8), false, i == 3);
       }},
      {"parity and two stop bits", 115200, Fmt(7, SerialFormat::kOdd, 2), [&](Painter& p) {
         for (int i = 0; i < 6; ++i) p.Frame(11 * bit * i, uint16_t(0x11 * i), Fmt(7, SerialFormat::kOdd, 2), i == 2);
       }},
      {"space drawn over a queued frame's data bits", 115200, Fmt(8), [&](Painter& p) {
         p.Frame(0, 'A');
         p.Frame(10 * bit, 0xFF);
         p.Space(10 * bit + 4 * bit, 10 * bit + 6 * bit);
         p.Frame(20 * bit, 'C');
       }},
      {"a frame drawn over space drawn ahead of it", 115200, Fmt(8), [&](Painter& p) {
         p.Space(5 * bit, 6 * bit);
         p.Frame(0, 0xFF);
         p.Frame(10 * bit, 0xFF);
       }},
      {"a frame cut in its data bits", 115200, Fmt(8), [&](Painter& p) {
         p.Frame(0, 0x00);
         p.Frame(10 * bit, 0x00);
         p.Release(10 * bit + 5 * bit);
       }},
      {"the next frame drawn inside the last one's cells", 115200, Fmt(8), [&](Painter& p) {
         p.Frame(0, 0x0F);
         p.Frame(6 * bit, 0x00);
       }},
      {"a frame drawn onto a break", 115200, Fmt(8), [&](Painter& p) {
         p.Space(0, 15 * bit);
         p.Frame(12 * bit, 0xF0);
         p.Frame(40 * bit, 'x');
       }},
      {"a frame drawn onto the last one's stop bit sent as space", 115200, Fmt(8), [&](Painter& p) {
         p.Frame(0, 0xFF, Fmt(8), false, true);
         p.Frame(10 * bit, 0x7E);
       }},
      {"receiver of fewer cells", 115200, Fmt(7), [&](Painter& p) {
         for (int i = 0; i < 4; ++i) p.Frame(10 * bit * i, uint16_t(0x81 + 0x22 * i));
       }},
      {"receiver of more cells", 115200, Fmt(8, SerialFormat::kEven), [&](Painter& p) {
         for (int i = 0; i < 4; ++i) p.Frame(10 * bit * i, uint16_t(0x81 + 0x22 * i));
       }},
      {"receiver at another rate", 57600, Fmt(8), [&](Painter& p) {
         for (int i = 0; i < 6; ++i) p.Frame(10 * bit * i, uint16_t(0x35 * i));
       }},
      {"sender at another rate", 115200, Fmt(8), [&](Painter& p) {
         for (int i = 0; i < 4; ++i) p.Frame(20 * bit * i, uint16_t(0x35 * i), Fmt(8), false, false, 2 * bit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    sim::SerialWire wires[2];
    std::vector<LineChar> got[2];
    UartReceiver rx0{m, wires[0], [&](const LineChar& ch) { got[0].push_back(ch); }};
    UartReceiver rx1{m, wires[1], [&](const LineChar& ch) { got[1].push_back(ch); }};
    for (UartReceiver* rx : {&rx0, &rx1}) {
      rx->Configure(sim::BitTimeOfRate(c.rx_baud), c.rx);
      rx->Enable(true);
    }
    const Time t0 = m.Now() + 10 * kUs;
    Painter by_frames{wires[0], true, t0}, by_cells{wires[1], false, t0};
    c.script(by_frames);
    c.script(by_cells);
    m.RunFor(2 * kMs);
    ASSERT_FALSE(got[1].empty());
    ASSERT_EQ(got[0].size(), got[1].size());
    for (size_t i = 0; i < got[0].size(); ++i) {
      SCOPED_TRACE(testing::Message() << "character " << i);
      const LineChar &a = got[0][i], &b = got[1][i];
      EXPECT_EQ(a.start, b.start);
      EXPECT_EQ(a.end, b.end);
      EXPECT_EQ(a.data, b.data);
      EXPECT_EQ(a.parity_bit, b.parity_bit);
      EXPECT_EQ(a.parity_error, b.parity_error);
      EXPECT_EQ(a.framing_error, b.framing_error);
      EXPECT_EQ(a.brk, b.brk);
      EXPECT_EQ(a.low_until, b.low_until);
    }
  }
}

// A wire keeps the runs a receiver has passed until they are many: far more bytes than that
// in one queue, cut during its last frame, must still read as sent.
TEST_F(LineTest, ALongQueueIsReceivedWholeAsItIsForgottenOnTheWay) {
  Listen(115200, Fmt(8));
  const Time bit = sim::BitTimeOfRate(115200);
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(char(i * 7 + 1));
  const Time t0 = m.Now();
  host.Send(text);
  m.RunFor(150 * 10 * bit);
  ASSERT_EQ(got.size(), 150u);
  // The sender lets go after the last frame's start bit and three data bits.
  line.DrivenBy(SerialLine::kFar).ReleaseFrom(t0 + 299 * 10 * bit + 4 * bit);
  m.RunFor(200 * 10 * bit);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(got[size_t(i)].start, t0 + Time(i) * 10 * bit) << i;
  std::string want = text;
  want[299] = char(uint8_t(want[299]) | 0xF8);  // data bits 3 to 7 read as 1 after the cut
  EXPECT_EQ(Data(), want);
  EXPECT_FALSE(AnyError());
}

}  // namespace

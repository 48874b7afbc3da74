// The CAN bus: frame time from the bit timing with stuff bits, arbitration, acknowledgement,
// nodes at other rates, and the test peer's frames and records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "can_fixture.h"

namespace {

using namespace cantest;
using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::CanWireBits;

// An independent encoding of the frame: a string of bits, the CRC by long division
// with the CAN generator polynomial, then stuffing by scanning.
std::string ReferenceBits(const CanFrame& f) {
  // A dominant bit is written as 0, so the string opens with the start-of-frame bit. A standard
  // frame comes to 15 header bits, 4 DLC bits, the data and 15 CRC bits; an extended header takes
  // 35 bits instead of 15.
  std::string b = "0";
  // Appends the low n bits of v, highest first. Higher bits fall away, which is why the extended
  // branch can pass the whole id for its lower 18 bits.
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b += ((v >> i) & 1) ? '1' : '0';
  };
  if (f.extended) {
    put(f.id >> 18, 11);
    // Both bits are recessive: the one in the remote-request position and the identifier-extension
    // bit. They make an extended frame lose to a standard frame with the same first 11 identifier
    // bits.
    b += "11";
    put(f.id, 18);
    b += f.remote ? "1" : "0";
    b += "00";
  } else {
    put(f.id, 11);
    b += f.remote ? "1" : "0";
    b += "00";
  }
  // The DLC goes out as given while the data length comes from DataBytes(), so DLC 8 and DLC 9
  // with the same eight bytes still differ on the wire.
  put(f.dlc, 4);
  for (int i = 0; i < f.DataBytes(); ++i) put(f.data[i], 8);
  const std::string gen = "1100010110011001";  // x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1
  // Fifteen zeros make room for the remainder. The last step of the division starts at the final
  // message bit, so afterwards only the last 15 characters can be nonzero, and those are the CRC.
  std::string rem = b + std::string(15, '0');
  for (size_t i = 0; i + gen.size() <= rem.size(); ++i)
    if (rem[i] == '1')
      for (size_t j = 0; j < gen.size(); ++j) rem[i + j] = rem[i + j] == gen[j] ? '0' : '1';
  b += rem.substr(rem.size() - 15);
  return b;
}

// Length from start of frame through the CRC with stuff bits counted. The fixed-form tail after
// the CRC is not stuffed and is left out here.
int ReferenceStuffedBits(const CanFrame& f) {
  const std::string b = ReferenceBits(f);
  int n = 0, run = 0;
  // Matches neither bit value, so the first bit opens a run of one.
  char last = 'x';
  for (char c : b) {
    ++n;
    run = c == last ? run + 1 : 1;
    last = c;
    // The inserted bit has the opposite level and itself opens the next run. Five zeros followed
    // by four ones therefore take two stuff bits: 9 bits become 11.
    if (run == 5) {
      ++n;
      last = last == '0' ? '1' : '0';
      run = 1;
    }
  }
  return n;
}

TEST(CanFrameBits, StuffedLengthMatchesAnIndependentEncoding) {
  // Built with eight bytes and then given DLC 15, to cover a DLC larger than the data it carries.
  CanFrame dlc15 = CanFrame::Std(0x555, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55});
  dlc15.dlc = 15;
  const CanFrame frames[] = {
      CanFrame::Std(0x000, {}),
      CanFrame::Std(0x000, {0, 0, 0, 0, 0, 0, 0, 0}),
      CanFrame::Std(0x7FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      CanFrame::Std(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
      CanFrame::Ext(0x00000000, {}),
      CanFrame::Ext(0x1FFFFFFF, {0x0F, 0xF0}),
      CanFrame::Ext(0x12345678, {1, 2, 3, 4, 5, 6, 7, 8}),
      CanFrame::Remote(0x321, 8),
      CanFrame::Remote(0x0ABCDEF1, 3, true),
      dlc15,
  };
  for (const CanFrame& f : frames) {
    // 34 is 1 start bit, 11 identifier bits, 3 control bits, 4 DLC bits and 15 CRC bits; the
    // extended format adds 20.
    int unstuffed = (f.extended ? 54 : 34) + 8 * f.DataBytes();
    // The first stuff bit needs five equal bits and each later one at least four more, as the
    // stuff bit counts towards the next run. A standard frame with eight bytes has 98 bits, so at
    // most 97 / 4 = 24.
    int bound = (unstuffed - 1) / 4;
    EXPECT_EQ(CanStuffedBits(f), ReferenceStuffedBits(f)) << f.ToString();
    EXPECT_LE(CanStuffBits(f), bound) << f.ToString();
    // The unstuffed tail is the CRC delimiter, the acknowledge slot and its delimiter, and seven
    // end-of-frame bits.
    EXPECT_EQ(CanFrameBits(f), CanStuffedBits(f) + 10);
  }
  // Guards against a count that is merely low. The 15 leading zeros give 3 stuff bits, and the 67
  // zeros after the single 1 in the DLC give 13, so there are 16 before the CRC is looked at.
  EXPECT_GT(CanStuffBits(CanFrame::Std(0x000, {0, 0, 0, 0, 0, 0, 0, 0})), 15);
}

// Identifiers and data from a fixed pseudo-random sequence, with long runs of equal bits
// mixed in, so every way a run can meet a stuff bit and a byte boundary comes up.
std::vector<CanFrame> ManyFrames() {
  // A fixed seed gives the same frames on every run, so a failure can be repeated.
  uint32_t x = 12345;
  auto next = [&] {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so they are dropped before
    // callers mask out single bits.
    return x >> 8;
  };
  std::vector<CanFrame> frames;
  for (int k = 0; k < 3000; ++k) {
    CanFrame f;
    f.extended = next() & 1;
    f.remote = (next() & 7) == 0;
    // The format must be drawn first, since it sets the identifier's width.
    f.id = next() & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
    // About a quarter of the frames get an identifier of all zeros or all ones, for runs that
    // reach into the fields on either side.
    if ((next() & 3) == 0) f.id = (next() & 1) ? 0 : (f.extended ? 0x1FFFFFFFu : 0x7FFu);
    f.dlc = uint8_t(next() % 16);
    for (uint8_t& d : f.data) {
      uint32_t r = next();
      // The two lowest bits choose the kind of byte, a quarter each for 00h and FFh, and the value
      // comes from higher bits so that the choice does not shape it.
      d = (r & 3) == 0 ? 0x00 : (r & 3) == 1 ? 0xFF : uint8_t(r >> 4);
    }
    frames.push_back(f);
  }
  return frames;
}

TEST(CanFrameBits, StuffedLengthMatchesTheIndependentEncodingForManyFrames) {
  for (const CanFrame& f : ManyFrames()) ASSERT_EQ(CanStuffedBits(f), ReferenceStuffedBits(f)) << f.ToString();
}

// Every bit before stuffing, the CRC's included, as the independent encoding has it.
TEST(CanFrameBits, WireBitsMatchTheIndependentEncodingForManyFrames) {
  for (const CanFrame& f : ManyFrames()) {
    const CanWireBits w(f);
    const std::string ref = ReferenceBits(f);
    std::string bits;
    // The length comes from the class under test, so a wrong Count() fails the comparison just as
    // a wrong bit does.
    for (int p = 0; p < w.Count(); ++p) bits += w.Bit(p) ? '1' : '0';
    ASSERT_EQ(bits, ref) << f.ToString();
  }
}

TEST(CanBitTiming, StandardPairsGiveTheirRatesAt16MHz) {
  for (const Btr& r : StandardRates()) {
    // With 0x00 and 0x1C the quantum is two clock periods, 125 ns, and a bit has 1 + 13 + 2 = 16
    // quanta: 2 us, or 500 kbit/s.
    EXPECT_EQ(sim::CanBitTimeFromBtr(r.btr0, r.btr1), kSec / r.rate) << r.rate;
    EXPECT_GT(sim::CanToleranceFromBtr(r.btr0, r.btr1), 0.001) << r.rate;
  }
  EXPECT_EQ(sim::CanBitTimeFromBtr(0x00, 0x00), 375 * sim::kNs) << "3 quanta of 125 ns";
}

struct CanBusTest : ::testing::Test {
  // Must stay ahead of the bus, which is constructed from it; members are initialised in the order
  // they are declared.
  Machine m;
  CanBus bus{m};
};

TEST_F(CanBusTest, AFrameTakesItsStuffedBitsAtEveryStandardRateAndTheNextWaitsForTheIntermission) {
  for (const Btr& r : StandardRates()) {
    // A new machine and bus for each rate, so the log starts empty and the first frame can be
    // expected at time 0.
    Machine mm;
    CanBus b(mm);
    CanTestPeer tx(b, "tx"), rx(b, "rx");
    tx.SetBtr(r.btr0, r.btr1);
    rx.SetBtr(r.btr0, r.btr1);
    CanFrame f1 = CanFrame::Std(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    CanFrame f2 = CanFrame::Ext(0x1234567, {0xA5});
    tx.Send(f1);
    tx.Send(f2);
    Time bit = kSec / r.rate;
    // Room for both frames at their worst: 98 + 24 + 10 bits, the 3-bit gap, then 62 + 15 + 10
    // bits, 222 in all.
    mm.RunFor(400 * bit);
    ASSERT_EQ(b.Log().size(), 2u) << r.rate;
    EXPECT_EQ(b.Log()[0].end - b.Log()[0].start, CanFrameBits(f1) * bit) << r.rate;
    EXPECT_EQ(b.Log()[1].start, b.Log()[0].end + 3 * bit) << r.rate;
    EXPECT_EQ(b.Log()[1].end - b.Log()[1].start, CanFrameBits(f2) * bit) << r.rate;
    ASSERT_EQ(rx.Received().size(), 2u);
    EXPECT_EQ(rx.Received()[0].end, b.Log()[0].end);
    EXPECT_EQ(rx.Received()[0].start, 0);
    EXPECT_TRUE(rx.Received()[1].frame.SameAs(f2));
    EXPECT_EQ(tx.Sent().size(), 2u);
  }
}

TEST_F(CanBusTest, ArbitrationTakesTheLowestArbitrationField) {
  struct Case { CanFrame a, b; bool a_wins; } cases[] = {
      {CanFrame::Std(0x100, {}), CanFrame::Std(0x101, {}), true},
      {CanFrame::Std(0x7FF, {}), CanFrame::Std(0x000, {1}), false},
      {CanFrame::Std(0x123, {1}), CanFrame::Remote(0x123, 1), true},       // data before remote
      {CanFrame::Ext(0x123u << 18, {}), CanFrame::Std(0x123, {}), false},  // standard before extended
      {CanFrame::Remote(0x123, 0), CanFrame::Ext(0x123u << 18, {}), true}, // IDE decides
      {CanFrame::Ext(0x1000, {}), CanFrame::Ext(0x0FFF, {}), false},
  };
  for (auto& c : cases) {
    Machine mm;
    CanBus b(mm);
    // The third peer has nothing to send, so its record shows both frames whichever side wins.
    CanTestPeer pa(b, "a"), pb(b, "b"), ack(b, "ack");
    for (CanTestPeer* p : {&pa, &pb, &ack}) p->SetBitRate(500000);
    pa.Send(c.a);
    pb.Send(c.b);
    mm.RunFor(1 * kMs);
    // The loser sends again by itself once the winner's frame is over, so both frames end up in
    // the log.
    ASSERT_EQ(b.Log().size(), 2u) << c.a.ToString() << " vs " << c.b.ToString();
    EXPECT_EQ(b.Log()[0].sender, c.a_wins ? "a" : "b") << c.a.ToString() << " vs " << c.b.ToString();
    // Exactly one loss, because the second attempt has no rival.
    EXPECT_EQ((c.a_wins ? pb : pa).ArbitrationLosses(), 1);
    EXPECT_EQ(ack.Received().size(), 2u);
    EXPECT_EQ((c.a_wins ? pb : pa).Received().size(), 1u) << "the loser receives the winner's frame";
  }
}

TEST_F(CanBusTest, AFrameNeedsAnAcknowledgeFromAnotherNodeAtItsRate) {
  CanTestPeer tx(bus, "tx"), far(bus, "far"), deaf(bus, "deaf");
  tx.SetBitRate(250000);
  far.SetBitRate(125000);
  deaf.SetBitRate(250000);
  deaf.SetAcknowledge(false);
  tx.Send(CanFrame::Std(0x10, {1}));
  m.RunFor(2 * kMs);
  ASSERT_FALSE(bus.Log().empty());
  // The node at another rate destroys every frame with its error flags while error active.
  EXPECT_EQ(bus.Log()[0].outcome, CanBus::Outcome::kRateError);
  EXPECT_GT(far.Errors().rec, 0);
  EXPECT_EQ(far.Received().size(), 0u);
  EXPECT_EQ(tx.Sent().size(), 0u);

  // Without it, the listener that does not acknowledge leaves an ACK error.
  Machine mm;
  CanBus b(mm);
  CanTestPeer t2(b, "tx"), d2(b, "deaf");
  t2.SetBitRate(250000);
  d2.SetBitRate(250000);
  d2.SetAcknowledge(false);
  t2.Send(CanFrame::Std(0x10, {1}));
  mm.RunFor(2 * kMs);
  ASSERT_GE(b.Log().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.Log()[i].outcome, CanBus::Outcome::kAckError);
  EXPECT_EQ(d2.Received().size(), 0u) << "an active error flag destroys the frame";
  // This is 8 for each logged attempt. It holds only below 128, which the sixteenth attempt would
  // reach, so a much longer run above would break it.
  EXPECT_EQ(t2.Errors().tec, 8 * 5 + 8 * int(b.Log().size() - 5)) << "8 per ACK error while active";
  // An acknowledging node at the rate ends it.
  CanTestPeer a2(b, "ack");
  // The frame is still pending after its failed attempts, so a node that joins late is enough to
  // complete it without another Send().
  a2.SetBitRate(250000);
  mm.RunFor(2 * kMs);
  EXPECT_EQ(t2.Sent().size(), 1u);
  EXPECT_EQ(b.Log().back().outcome, CanBus::Outcome::kOk);
}

TEST_F(CanBusTest, AnErrorPassiveTransmitterLetsANonAcknowledgingListenerTakeEachAttempt) {
  CanTestPeer tx(bus, "tx"), deaf(bus, "deaf");
  tx.SetBitRate(1000000);
  deaf.SetBitRate(1000000);
  deaf.SetAcknowledge(false);
  tx.Send(CanFrame::Std(0x10, {1}));
  // 10000 bit times: enough for the 16 attempts at 8 counts each that bring the counter to 128,
  // and for well over ten more after that.
  m.RunFor(10 * kMs);
  EXPECT_EQ(tx.Errors().tec, 128) << "ACK errors stop counting once passive";
  // The same frame is received again with each retry, since the transmitter still sees no
  // acknowledge and keeps it pending.
  EXPECT_GT(deaf.Received().size(), 10u) << "passive error flags are recessive";
  EXPECT_EQ(tx.Sent().size(), 0u);
}

TEST_F(CanBusTest, ATestPeerSendsEveryFrameKindAndDlcAndRecordsWhatItReceives) {
  CanTestPeer a(bus, "a"), b(bus, "b");
  a.SetBitRate(500000);
  b.SetBitRate(500000);
  std::vector<CanFrame> sent;
  for (uint8_t dlc = 0; dlc <= 15; ++dlc) {
    CanFrame s = CanFrame::Std(0x700 + dlc, {1, 2, 3, 4, 5, 6, 7, 8});
    // Set after construction, so DLCs below 8 leave unused bytes in the frame and DLCs above 8
    // exceed the bytes present.
    s.dlc = dlc;
    CanFrame e = CanFrame::Ext(0x1F000000 + dlc, {8, 7, 6, 5, 4, 3, 2, 1});
    e.dlc = dlc;
    sent.push_back(s);
    sent.push_back(e);
    sent.push_back(CanFrame::Remote(0x100 + dlc, dlc));
    sent.push_back(CanFrame::Remote(0x100 + dlc, dlc, true));
  }
  for (auto& f : sent) a.Send(f);
  // 25000 bit times for 64 frames; even if each took the longest case, 160 bits with its gap, they
  // would need 10240.
  m.RunFor(50 * kMs);
  ASSERT_EQ(b.Received().size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const CanFrame& r = b.Received()[i].frame;
    EXPECT_TRUE(r.SameAs(sent[i])) << sent[i].ToString() << " came as " << r.ToString();
    EXPECT_EQ(r.dlc, sent[i].dlc);
    if (i) {
      EXPECT_GT(b.Received()[i].start, b.Received()[i - 1].end);
    }
  }
  // Each DLC adds four frames in the order standard, extended, standard remote, extended remote,
  // so the index is 4 * DLC + kind. A DLC above 8 shows as a suffix after the eight bytes.
  EXPECT_EQ(sent[9 * 4].ToString(), "709#0102030405060708_9");
  EXPECT_EQ(sent[3 * 4 + 1].ToString(), "1F000003#080706");
  EXPECT_EQ(sent[5 * 4 + 2].ToString(), "105#R5");
  EXPECT_EQ(sent[0 * 4 + 3].ToString(), "00000100#R");
}

TEST_F(CanBusTest, APeerThatFollowsTheBusTakesAnyRateAndSendsAtTheRateItFollows) {
  Ctl c(m, &bus);
  c.Setup(0x01, 0x2F);  // 200 kbit/s
  CanTestPeer client(bus, "client");
  // The client gets the controller itself and no rate of its own. The controller is declared first
  // and so outlives it.
  client.FollowRateOf(&c.c);
  m.RunFor(200 * kUs);
  c.Send(CanFrame::Std(0x42, {0x42}));
  m.RunFor(2 * kMs);
  ASSERT_EQ(client.Received().size(), 1u);
  EXPECT_EQ(c.R(SR) & TCS, TCS) << "the client acknowledged";
  std::vector<std::string> seen;
  // Added after the first frame has ended, so only the client's frame is seen here while the log
  // holds both.
  bus.AddObserver([&](const CanBus::Record& r) { seen.push_back(r.frame.ToString()); });
  client.Send(CanFrame::Std(0x43, {}));
  m.RunFor(2 * kMs);
  ASSERT_EQ(bus.Log().size(), 2u);
  // 0x01 and 0x2F give a 250 ns quantum and 1 + 16 + 3 = 20 quanta, which is 5 us.
  EXPECT_EQ(bus.Log()[1].bit_time, 5 * kUs);
  EXPECT_EQ(c.R(RMC), 1);
  EXPECT_EQ(seen, std::vector<std::string>{"043#"});
}

// Several nodes win the arbitration together: the same frame is one frame from all of
// them; different frames destroy each other at the first bit where they differ.
TEST_F(CanBusTest, NodesThatWinTogetherSendOneFrameOrCollideWhereTheirBitsDiffer) {
  CanFrame dlc9 = CanFrame::Std(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
  dlc9.dlc = 9;
  // All but the first pair agree through the arbitration field and part only in the DLC or the
  // data, where neither sender can simply give way.
  struct Case { CanFrame a, b; } cases[] = {
      {CanFrame::Std(0x123, {1, 2}), CanFrame::Std(0x123, {1, 2})},
      {CanFrame::Std(0x123, {1, 2}), CanFrame::Std(0x123, {1, 3})},
      {CanFrame::Std(0x123, {1, 2}), CanFrame::Std(0x123, {1})},
      {CanFrame::Std(0x123, {1, 2, 3, 4, 5, 6, 7, 8}), dlc9},
      {CanFrame::Ext(0x1234567, {}), CanFrame::Ext(0x1234567, {0})},
      {CanFrame::Remote(0x7F0, 2), CanFrame::Remote(0x7F0, 3)},
  };
  for (const Case& c : cases) {
    Machine mm;
    CanBus b(mm);
    CanTestPeer pa(b, "a"), pb(b, "b"), rx(b, "rx");
    for (CanTestPeer* p : {&pa, &pb, &rx}) p->SetBitRate(500000);
    pa.Send(c.a);
    pb.Send(c.b);
    const Time bit = sim::kSec / 500000;
    const std::string ba = ReferenceBits(c.a), bb = ReferenceBits(c.b);
    // Index of the first differing bit, counted before stuffing. For data 1,2 against 1,3 it is 19
    // header and DLC bits, 8 bits of the first byte and 7 of the second: 34. The record is then
    // expected to end at bit 48.
    size_t first = 0;
    while (first < ba.size() && first < bb.size() && ba[first] == bb[first]) ++first;
    // Through the first attempt only: the pair retries and collides again.
    mm.RunFor(c.a.SameAs(c.b) ? 200 * bit : Time(first + 15) * bit);
    // A colliding pair is run to one bit past the expected end, too early for a second attempt to
    // finish and add a record.
    ASSERT_EQ(b.Log().size(), 1u);
    const CanBus::Record& r = b.Log()[0];
    const std::string what = c.a.ToString() + " and " + c.b.ToString();
    EXPECT_EQ(r.sender, "a+b") << what;
    EXPECT_EQ(r.start, 0) << what;
    if (c.a.SameAs(c.b)) {
      EXPECT_EQ(r.outcome, CanBus::Outcome::kOk) << what;
      EXPECT_EQ(rx.Received().size(), 1u) << what;
      EXPECT_EQ(pa.Sent().size(), 1u) << what;
      EXPECT_EQ(pb.Sent().size(), 1u) << what;
      continue;
    }
    EXPECT_EQ(r.outcome, CanBus::Outcome::kCollision) << what;
    EXPECT_EQ(r.end, Time(first + 14) * bit) << what << ": error flag from bit " << first;
    EXPECT_EQ(rx.Errors().rec, 1) << what;
    // Both senders are charged, as neither lost the arbitration.
    EXPECT_EQ(pa.Errors().tec, 8) << what;
    EXPECT_EQ(pb.Errors().tec, 8) << what;
  }
}

// An owner that never reads the log turns it off; observers still see every attempt,
// with its sender, even one that was already on the bus when they came.
TEST(CanBusLog, WithTheLogOffObserversStillSeeEveryAttemptWithItsSender) {
  Machine m;
  CanBus bus(m, false);
  CanTestPeer tx(bus, "tx"), rx(bus, "rx");
  tx.SetBitRate(500000);
  rx.SetBitRate(500000);
  tx.Send(CanFrame::Std(0x100, {1}));
  m.RunFor(10 * kUs);  // the first frame is on the bus
  std::vector<CanBus::Record> seen;
  bus.AddObserver([&](const CanBus::Record& r) { seen.push_back(r); });
  // Brings the time to 310 us, well after the first frame has ended, so switching off the
  // acknowledge below affects only the second frame.
  m.RunFor(300 * kUs);
  rx.SetAcknowledge(false);
  tx.Send(CanFrame::Std(0x101, {2}));
  m.RunFor(1 * kMs);
  EXPECT_TRUE(bus.Log().empty());
  // One good frame and at least two failed attempts at the second, which is retried for as long as
  // nobody acknowledges it.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].frame.ToString(), "100#01");
  EXPECT_EQ(seen[0].outcome, CanBus::Outcome::kOk);
  EXPECT_EQ(seen[1].frame.ToString(), "101#02");
  EXPECT_EQ(seen[1].outcome, CanBus::Outcome::kAckError);
  for (const CanBus::Record& r : seen) EXPECT_EQ(r.sender, "tx");
  // The same traffic with the log on: the log and the observer agree.
  Machine m2;
  CanBus kept(m2);
  CanTestPeer tx2(kept, "tx"), rx2(kept, "rx");
  tx2.SetBitRate(500000);
  rx2.SetBitRate(500000);
  std::vector<CanBus::Record> seen2;
  kept.AddObserver([&](const CanBus::Record& r) { seen2.push_back(r); });
  tx2.Send(CanFrame::Std(0x100, {1}));
  // Equals the 10 us and 300 us of the first run, so the second frame is queued at the same moment
  // and the times of both runs can be compared directly.
  m2.RunFor(310 * kUs);
  rx2.SetAcknowledge(false);
  tx2.Send(CanFrame::Std(0x101, {2}));
  m2.RunFor(1 * kMs);
  ASSERT_EQ(kept.Log().size(), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(kept.Log()[i].start, seen[i].start) << i;
    EXPECT_EQ(kept.Log()[i].end, seen[i].end) << i;
    EXPECT_EQ(kept.Log()[i].bits, seen[i].bits) << i;
    EXPECT_EQ(seen2[i].end, seen[i].end) << i;
  }
}

// A peer with its records off still counts every frame each way and calls on_receive;
// records made before stay, and a Clear resets the count with the records.
TEST(CanTestPeerRecords, WithRecordsOffAPeerCountsWhatItSendsAndReceives) {
  Machine m;
  CanBus bus(m);
  CanTestPeer a(bus, "a"), b(bus, "b");
  a.SetBitRate(500000);
  b.SetBitRate(500000);
  std::vector<std::string> heard;
  // Set before any traffic, so it also hears the frame sent while records are still kept. It
  // reports only what b receives, never b's own 200h frame.
  b.on_receive = [&](const CanFrame& f, Time) { heard.push_back(f.ToString()); };
  a.Send(CanFrame::Std(0x100, {1}));
  b.Send(CanFrame::Std(0x200, {2}));
  m.RunFor(1 * kMs);
  ASSERT_EQ(a.Sent().size(), 1u);
  ASSERT_EQ(b.Received().size(), 1u);
  EXPECT_EQ(a.SentCount(), 1u);
  EXPECT_EQ(b.ReceivedCount(), 1u);
  EXPECT_EQ(b.SentCount(), 1u);
  EXPECT_EQ(a.ReceivedCount(), 1u);

  a.KeepRecords(false);
  b.KeepRecords(false);
  // The three share one identifier and differ in their data byte, so the list of heard frames also
  // checks their order.
  for (uint8_t i = 0; i < 3; ++i) a.Send(CanFrame::Std(0x300, {i}));
  m.RunFor(1 * kMs);
  EXPECT_EQ(a.Sent().size(), 1u) << "the record made before stays, no new ones";
  EXPECT_EQ(b.Received().size(), 1u);
  // One frame from before the records were turned off and three after.
  EXPECT_EQ(a.SentCount(), 4u);
  EXPECT_EQ(b.ReceivedCount(), 4u);
  EXPECT_EQ(heard, (std::vector<std::string>{"100#01", "300#00", "300#01", "300#02"}));

  b.ClearReceived();
  a.ClearSent();
  EXPECT_EQ(b.ReceivedCount(), 0u);
  EXPECT_EQ(a.SentCount(), 0u);
  // a cleared only what it sent; its one received frame is b's from the first exchange.
  EXPECT_EQ(a.ReceivedCount(), 1u) << "the other direction is untouched";
}

}  // namespace

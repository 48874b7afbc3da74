// The bit-timing calculator: known timings, refusals, the search order and its strict
// comparisons, the precision of each quantity, and the properties that every returned
// pair keeps over a sweep of rates, on paper and between two controllers on the bus model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "bittiming.h"
#include "can_fixture.h"

namespace {

const uint32_t kSysClock = 8000000;  // the controller's 16 MHz oscillator halved
const float kInf = std::numeric_limits<float>::infinity();

// A timing decoded from BTR0/BTR1 by the controller's register layout.
struct Timing {
  unsigned sjw, prescaler, tseg1, tseg2;
  bool tripleSampling;
  unsigned Quanta() const { return 1 + tseg1 + tseg2; }
  // Both divisions round down, and together they round as one division by the product would. BTR
  // 0x2E, 0x1D has prescaler 47 and 17 quanta, so 799 clocks: 10012.5 becomes 10012.
  uint32_t Rate() const { return kSysClock / prescaler / Quanta(); }
};

// Each register field holds its value minus one, hence the added ones. For 0x03, 0x1C the
// prescaler is 4, tseg1 13 and tseg2 2, giving 16 quanta and 8000000 / 4 / 16 = 125000 bit/s.
Timing Decode(uint8_t btr0, uint8_t btr1) {
  Timing t;
  t.sjw = (btr0 >> 6) + 1u;
  t.prescaler = (btr0 & 0x3Fu) + 1u;
  t.tripleSampling = (btr1 & 0x80u) != 0;
  t.tseg2 = ((btr1 >> 4) & 0x07u) + 1u;
  t.tseg1 = (btr1 & 0x0Fu) + 1u;
  return t;
}

// What one call gives back; the outputs start at values no call writes, so a refusal
// shows whether it left them untouched.
struct Outcome {
  int16_t result;
  uint32_t achieved;
  uint8_t btr0, btr1;
};

// Neither marker can pass for a real answer: the rate is far above the 2000000 bit/s of the
// shortest timing, and the byte would decode to a jump width of 3 as BTR0 and to triple sampling
// as BTR1, both of which the sweep rules out.
const uint32_t kUnwrittenRate = 0xDEADBEEFu;
const uint8_t kUnwrittenByte = 0xA5u;

Outcome Calc(uint32_t rate, float tolerance) {
  // The result starts at -1, which is neither success (0) nor CanErrNoTiming (30).
  Outcome o{-1, kUnwrittenRate, kUnwrittenByte, kUnwrittenByte};
  o.result = CalcCanBitTiming(rate, &o.achieved, &o.btr0, &o.btr1, tolerance);
  return o;
}

struct Row {
  uint32_t rate;
  float tolerance;
  uint32_t achieved;
  uint8_t btr0, btr1;
  const char* note;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " bit/s at " << row.tolerance << ": "
                                    << row.note);
    Outcome o = Calc(row.rate, row.tolerance);
    // A refused row ends the helper here, since its outputs would still hold the markers; the rows
    // after it are then not run.
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.achieved, row.achieved);
    EXPECT_EQ(o.btr0, row.btr0);
    EXPECT_EQ(o.btr1, row.btr1);
  }
}

TEST(BitTiming, FindsTheKnownTimingsAtOnePercent) {
  ExpectRows({
      {5000, 0.01f, 5000, 0x3F, 0x7F, "found with the sample-point target lowered to 0.68"},
      {10000, 0.01f, 10012, 0x2E, 0x1D,
       "n = 800 would give 10000 exactly, but its best sample point 0.875 is not above the "
       "0.8824 kept for n = 799"},
      {100000, 0.01f, 100000, 0x03, 0x2F, "20 quanta, sample point 0.85"},
      {125000, 0.01f, 125000, 0x03, 0x1C, "the standard table's pair"},
      {200000, 0.01f, 200000, 0x01, 0x2F, "the standard table's pair"},
      {250000, 0.01f, 250000, 0x01, 0x1C, "the standard table's pair"},
      {500000, 0.01f, 500000, 0x00, 0x1C, "the standard table's pair"},
      {800000, 0.01f, 800000, 0x00, 0x16, "the standard table's pair"},
      {1000000, 0.01f, 1000000, 0x00, 0x14, "the standard table's pair"},
  });
}

TEST(BitTiming, RefusesWithoutTouchingTheOutputs) {
  struct Refusal {
    uint32_t rate;
    float tolerance;
    const char* why;
  };
  // Ordered comparisons with NaN are false, so a test for "tolerance <= 0" alone would let it
  // through; it needs its own row.
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The lowest rate follows from the registers: the longest bit is 64 x 25 = 1600 clocks, which is
  // 5000 bit/s. At the other end 4 quanta with prescaler 1 give 2000000, a third below the 3000000
  // asked for.
  const Refusal refusals[] = {
      {4999, 0.01f, "below the lowest rate"},
      {0, 0.01f, "below the lowest rate"},
      {4999, kInf, "below the lowest rate, whatever the tolerance"},
      {5000, 0.0f, "tolerance 0"},
      {125000, 0.0f, "tolerance 0, even for a rate with an exact timing"},
      {1000000, -0.0f, "tolerance minus 0"},
      {125000, -0.01f, "negative tolerance"},
      {125000, -3.0f, "negative tolerance past -2, which would turn the range around"},
      {125000, kNaN, "tolerance not a number"},
      {7777, 0.00001f, "no timing within 0.001 %"},
      {5038, 0.0145f, "no timing within 1.45 %: the widest range that finds nothing"},
      {3000000, 0.01f, "faster than any timing of 4 quanta or more"},
      {4294967295u, 1.0f, "the range of clock periods per bit is empty"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(testing::Message() << r.rate << " bit/s at " << r.tolerance << ": " << r.why);
    Outcome o = Calc(r.rate, r.tolerance);
    EXPECT_EQ(o.result, CanErrNoTiming);
    EXPECT_EQ(o.achieved, kUnwrittenRate);
    EXPECT_EQ(o.btr0, kUnwrittenByte);
    EXPECT_EQ(o.btr1, kUnwrittenByte);
  }
  // Pins the number itself, because the comparisons by name above would still pass if the constant
  // were renumbered.
  EXPECT_EQ(CanErrNoTiming, 30);
}

// An exact timing has error 0, which is not strictly less than a tolerance of 0, so even the
// standard rates must fail.
TEST(BitTiming, AnyRateWithToleranceZeroIsRefused) {
  for (uint32_t rate : {5000u, 10000u, 20000u, 25000u, 50000u, 100000u, 125000u, 200000u,
                        250000u, 500000u, 800000u, 1000000u, 4294967295u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(Calc(rate, 0.0f).result, CanErrNoTiming);
  }
}

// Each row is a case where another reading of the search order or of a comparison gives
// another pair.
TEST(BitTiming, KeepsTheFirstCandidateUnlessALaterOneIsStrictlyBetterInBoth) {
  // "Both" means the error and the sample point. In the first row 0x3B, 0x3F is prescaler 60 with
  // 21 quanta, sample point 17/21 = 0.81. Prescaler 63 with 20 quanta also makes 1260 clocks, so
  // the error ties and the later sample point alone does not win.
  ExpectRows({
      {6349, 0.0001f, 6349, 0x3B, 0x3F,
       "n = 1260: 21 quanta come before 20, whose later sample point 0.85 has the same "
       "error, so it is not kept"},
      {5711, 0.02f, 5772, 0x3E, 0x4F,
       "n = 1408 has a smaller error but the same sample point 17/22 as n = 1386, so the "
       "first stays"},
      {5609, 0.001f, 5614, 0x38, 0x7F,
       "kept for n = 1425 with a lowered target; n = 1426 is then searched at 0.77 only and "
       "its 23-quanta timing, better in both, is never seen"},
  });
}

// Rows that turn on the precision: the error and the tolerance are single precision,
// the range of clock periods per bit is double.
TEST(BitTiming, ComparesInThePrecisionOfEachQuantity) {
  // In the first row 29 x 23 = 667 clocks give 11994, off by 6/12000 = 0.0005. The 666 clocks of
  // 12012 are off by 12/12000 = 0.001, exactly the tolerance.
  ExpectRows({
      {12000, 0.001f, 11994, 0x1C, 0x5F,
       "12012 has error 0.001, equal to the tolerance in single precision, so it is not "
       "within it"},
      {13560, 0.0001f, 13559, 0x3A, 0x16,
       "n = 590 lies 1.5e-6 inside the range's upper end, computed in double"},
      {12127, 0.01f, 12066, 0x26, 0x1D,
       "n = 663 lies 3.4e-7 inside the range's upper end, computed in double"},
  });
  // The ideal bit is 888.9 clocks, but 889 = 7 x 127 cannot be split into a prescaler up to 64 and
  // at most 25 quanta. That leaves 888 clocks, 9009 bit/s, as the nearest candidate.
  Outcome o = Calc(9000, 0.001f);
  EXPECT_EQ(o.result, CanErrNoTiming)
      << "9009 has error 0.001, equal to the tolerance in single precision";
}

// The 800 clocks in the second row match a range that takes half the tolerance to each side:
// 8000000 / (5000 x (1 + 2.0/2)) = 800.
TEST(BitTiming, LargeTolerancesSearchTheWholeRange) {
  ExpectRows({
      {3000000, 1.0f, 2000000, 0x00, 0x10,
       "the range starts at 1 clock period; 4 quanta, found with a lowered sample-point target"},
      {5000, 2.0f, 9791, 0x2A, 0x1F,
       "the range runs from 800 clock periods to the clock: n = 800 (10000 bit/s) is kept first, "
       "then n = 810 and n = 817, each with a smaller error and a later sample point"},
      {4294967295u, kInf, 2000000, 0x00, 0x10,
       "the highest rate with an infinite tolerance: the fastest timing"},
  });
}

// The sweep: rates from the lowest to 1 Mbit/s, at a few tolerances.
std::vector<uint32_t> SweepRates() {
  std::vector<uint32_t> rates;
  // Steps of 0.5 % spread the rates evenly by ratio, so the slow end is covered as densely as the
  // fast one.
  for (double r = 5000; r < 1000000; r *= 1.005) rates.push_back((uint32_t)r);
  // Adds 100 evenly spaced rates, none of them a multiple of 1000. Both loops stop short of 1
  // Mbit/s, so it is appended separately.
  for (uint32_t r = 5001; r < 1000000; r += 9973) rates.push_back(r);
  rates.push_back(1000000);
  return rates;
}
const float kSweepTolerances[] = {0.005f, 0.01f, 0.05f, 0.1f, 0.3f};

// Every pair returned over the sweep decodes to the rate reported, lies within the
// tolerance and inside the controller's segment limits.
TEST(BitTiming, EveryReturnedPairDecodesToItsRateWithinTheTolerance) {
  for (float tolerance : kSweepTolerances) {
    for (uint32_t rate : SweepRates()) {
      SCOPED_TRACE(testing::Message() << rate << " bit/s at " << tolerance);
      Outcome o = Calc(rate, tolerance);
      // Below 10 % a refusal is a valid answer and the rate is skipped; from there on it is a
      // failure.
      if (tolerance >= 0.1f) {
        ASSERT_EQ(o.result, 0) << "from 10 % on every rate up to 1 Mbit/s has a timing";
      }
      if (o.result != 0) {
        ASSERT_EQ(o.result, CanErrNoTiming);
        continue;
      }
      Timing t = Decode(o.btr0, o.btr1);
      EXPECT_EQ(t.Rate(), o.achieved);
      // Converting before subtracting matters: the achieved rate may be the higher one (10012 for
      // 10000), and an unsigned difference would wrap.
      EXPECT_LT(std::fabs((double)rate - (double)o.achieved) / rate, (double)tolerance);
      EXPECT_FALSE(t.tripleSampling);
      EXPECT_EQ(t.sjw, 1u);
      EXPECT_GE(t.tseg2, 2u);
      EXPECT_GE(t.tseg2, t.sjw);
      EXPECT_LE(t.tseg2, 8u);
      EXPECT_GE(t.tseg1, 1u);
      EXPECT_LE(t.tseg1, 16u);
      // The smallest bit is 1 + 1 + 2 = 4 quanta, given tseg2 of at least 2; the largest is 1 + 16
      // + 8 = 25.
      EXPECT_GE(t.Quanta(), 4u);
      EXPECT_LE(t.Quanta(), 25u);
      EXPECT_LE(t.prescaler, 64u);
      // Stops after the first bad pair, with all its mismatches reported, instead of repeating
      // them for thousands of combinations.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Two controllers on the bus model, both set to a returned pair as raw timing, exchange
// a frame each way at the achieved rate; where that rate is exact, a node set by rate
// alone takes part as well.
TEST(BitTiming, TwoControllersSetToAReturnedPairCarryFramesBetweenThem) {
  using namespace cantest;
  std::set<std::pair<uint8_t, uint8_t>> tried;
  const CanFrame there = CanFrame::Ext(0x1ABCDE5, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const CanFrame back = CanFrame::Std(0x123, {0xC0, 0xFF, 0xEE});
  for (float tolerance : kSweepTolerances) {
    for (uint32_t rate : SweepRates()) {
      Outcome o = Calc(rate, tolerance);
      // Different rates often share a pair, and each pair is simulated once. The result is tested
      // first so that a refusal's marker bytes never enter the set.
      if (o.result != 0 || !tried.insert({o.btr0, o.btr1}).second) continue;
      SCOPED_TRACE(testing::Message() << rate << " bit/s at " << tolerance << ": achieved "
                                      << o.achieved << ", BTR " << std::hex << int(o.btr0)
                                      << " " << int(o.btr1));
      Timing t = Decode(o.btr0, o.btr1);
      // One period of the 8 MHz clock is 125 ns. Counting clocks keeps the bit time exact: 799
      // clocks are 99875 ns, while dividing a second by the rounded 10012 would give about 99880.
      const Time bit = Time(t.prescaler * t.Quanta()) * 125 * sim::kNs;

      Machine m;
      CanBus bus(m);
      Ctl a(m, &bus, "a"), b(m, &bus, "b");
      a.Setup(o.btr0, o.btr1);
      b.Setup(o.btr0, o.btr1);
      ASSERT_EQ(a.R(BTR0), o.btr0);
      ASSERT_EQ(a.R(BTR1), o.btr1);
      // Only a whole number of bit/s can be handed to SetBitRate without loss; 64 clocks qualify
      // (125000), 799 do not (10012.5).
      const bool exact = kSysClock % (t.prescaler * t.Quanta()) == 0;
      std::unique_ptr<CanTestPeer> byRate;
      if (exact) {
        byRate = std::make_unique<CanTestPeer>(bus, "by rate");
        byRate->SetBitRate(o.achieved);
      }
      // A CAN node needs 11 recessive bits in a row before it takes part, so the bus idles for 20
      // first.
      m.RunFor(20 * bit);

      a.Send(there);
      // The extended frame with 8 data bytes takes at most 160 bit times, stuff bits and
      // intermission included, so it is over before the reply starts.
      m.RunFor(200 * bit);
      b.Send(back);
      m.RunFor(200 * bit);

      ASSERT_EQ(bus.Log().size(), 2u);
      for (const CanBus::Record& r : bus.Log()) {
        EXPECT_EQ(r.outcome, CanBus::Outcome::kOk) << r.sender;
        EXPECT_EQ(r.bit_time, bit) << r.sender;
        double onWire = (double)sim::kSec / (double)r.bit_time;
        EXPECT_GE(onWire, (double)o.achieved);
        EXPECT_LT(onWire, (double)o.achieved + 1) << "the achieved rate is the wire's, rounded down";
      }
      EXPECT_EQ(a.R(SR) & TCS, TCS);
      EXPECT_EQ(b.R(SR) & TCS, TCS);
      std::vector<uint8_t> atB = b.Window(), atA = a.Window();
      std::vector<uint8_t> sentThere = Ctl::Record(there), sentBack = Ctl::Record(back);
      // Only as many window bytes as the expected record has are compared; what follows them is
      // not part of the frame.
      atB.resize(sentThere.size());
      atA.resize(sentBack.size());
      EXPECT_EQ(atB, sentThere);
      EXPECT_EQ(atA, sentBack);
      if (exact) {
        // The third node sends nothing itself, so it must have received both frames, in sending
        // order.
        ASSERT_EQ(byRate->Received().size(), 2u);
        EXPECT_TRUE(byRate->Received()[0].frame.SameAs(there));
        EXPECT_TRUE(byRate->Received()[1].frame.SameAs(back));
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace

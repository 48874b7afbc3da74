// Bit-timing calculator.
//
// The search walks the clock periods per bit n in ascending order; for each n the
// quanta per bit Q from 25 down to 4, then SJW, then TSEG2, both ascending. A candidate
// is kept only if its relative error is strictly below the best so far and its sample
// point strictly later than the best so far, so of equal candidates the first found
// stays. Until the first candidate of a call is kept, each n is searched again with the
// sample-point target lowered from 0.77 in steps of 0.01 while it stays above 0.5.
//
// Precision: reals are double, except the tolerance, the best error and each
// candidate's error, which are float. Every quantity is rounded to its own type as it
// is computed (SSE arithmetic on x86-64), which the exact comparisons rely on.
#include "bittiming.h"

#include <float.h>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the bit-timing search needs float and double evaluated in their own precision"
#endif

// CAN system clock: half the controller's 16 MHz oscillator.
#define CAN_SYS_CLOCK (16000000ul / 2)

static const uint32_t kLowestRate = 5000;
static const double kSampleTargetFirst = 0.77;
static const double kSampleTargetStep = 0.01;
static const double kSampleTargetFloor = 0.5;
static const int16_t kQuantaMost = 25;
static const int16_t kQuantaLeast = 4;
static const uint32_t kPrescalerLimit = 64;
static const double kPropagationTerm = 2.592;
// Oscillator terms bounding SJW and TSEG2; the SJW bound spans two oscillators over the
// ten bit times between resynchronisation edges.
static const int16_t kResyncSpan = 20;
static const double kOscTerm = 1e-7;
static const double kOscScale = 0.9999999;
static const double kOscScaleQuanta = 0.9999975;
static const double kLowestSamplePos = 2.0;
static const int16_t kTseg2Limit = 8;
static const int16_t kTseg1Limit = 16;
static const int16_t kSjwLimit = 4;
static const int16_t kTseg2Least = 2;

// State of one call's search: the best candidate so far.
typedef struct {
  uint32_t rate;
  float bestErr;
  double bestSample;
  uint8_t bFound;
  uint32_t achieved;
  uint8_t btr0;
  uint8_t btr1;
} BitTimingSearch;

// The integer part of x (toward zero), plus 1 when x has a fractional part.
// The search only takes it of values far inside the int32 range.
static int32_t RoundUp(double x) {
  int32_t whole = (int32_t)x;
  return ((double)whole != x) ? whole + 1 : whole;
}

// Tries every TSEG2 of one SJW for Q quanta of p clock periods; P is the target sample
// point in quanta, d the propagation term.
static void TryTseg2Range(BitTimingSearch* s, uint32_t p, int16_t q, int16_t sjw, double pos,
                          double d) {
  int32_t low = (sjw > kTseg2Least) ? sjw : kTseg2Least;
  double x = (kOscScaleQuanta * q - pos) / kOscScale;
  int32_t high = (x >= kTseg2Limit) ? kTseg2Limit : RoundUp(x);
  double y = (kOscScaleQuanta * q - pos - kOscScale + d / 2) / kOscScale;
  if (high > y) high = RoundUp(y);

  for (int32_t tseg2 = low; tseg2 <= high; ++tseg2) {
    int32_t tseg1 = q - 1 - tseg2;
    if (tseg1 > kTseg1Limit || tseg1 < 0) continue;

    uint32_t r = (CAN_SYS_CLOCK / p) / (uint32_t)q;
    uint32_t diff = (s->rate > r) ? s->rate - r : r - s->rate;
    float e = (float)((double)diff / (double)s->rate);
    if (!(e < s->bestErr)) return;

    double sample = (double)(q - tseg2) / (double)q;
    if (sample > s->bestSample) {
      s->bestErr = e;
      s->achieved = r;
      s->btr0 = (uint8_t)(((uint32_t)(sjw - 1) << BTR0_SJW_SHIFT) | ((p - 1) & BTR0_BRP_MASK));
      s->btr1 = (uint8_t)(((uint32_t)(tseg2 - 1) << BTR1_TSEG2_SHIFT) |
                          ((uint32_t)(tseg1 - 1) & BTR1_TSEG1_MASK));
      s->bestSample = sample;
      s->bFound = 1;
    }
  }
}

// Tries Q quanta per bit for n clock periods per bit (achieved rate f) with the sample-
// point target k.
static void TryQuanta(BitTimingSearch* s, uint32_t n, uint32_t f, int16_t q, double k) {
  uint32_t p = n / (uint32_t)q;
  if (p * (uint32_t)q != n || p > kPrescalerLimit) return;

  double pos = k * CAN_SYS_CLOCK / (double)(f * p);
  if (!(pos >= kLowestSamplePos)) return;

  double d = kPropagationTerm / (double)(2 * p);
  double a = (double)(kResyncSpan * q) * kOscTerm / kOscScale;
  double b = (1 + (double)(kResyncSpan * q) * kOscTerm - kOscTerm - d) / kOscScale;
  int32_t sjwLeast = RoundUp((a > b) ? a : b);
  if (sjwLeast > kSjwLimit) return;

  for (int32_t sjw = sjwLeast; sjw <= kSjwLimit; ++sjw)
    TryTseg2Range(s, p, q, (int16_t)sjw, pos, d);
}

// One pass over the quanta per bit, largest first, for n clock periods per bit.
static void SearchQuanta(BitTimingSearch* s, uint32_t n, uint32_t f, double k) {
  for (int16_t q = kQuantaMost; q >= kQuantaLeast; --q) TryQuanta(s, n, f, q, k);
}

// Searches n clock periods per bit, lowering the sample-point target until the call's
// first candidate is kept.
static void SearchClockPeriods(BitTimingSearch* s, uint32_t n) {
  uint32_t f = CAN_SYS_CLOCK / n;
  double k = kSampleTargetFirst;
  SearchQuanta(s, n, f, k);
  while (!s->bFound) {
    k -= kSampleTargetStep;
    if (!(k > kSampleTargetFloor)) break;
    SearchQuanta(s, n, f, k);
  }
}

int16_t CalcCanBitTiming(uint32_t rate, uint32_t* achieved, uint8_t* btr0, uint8_t* btr1,
                         float tolerance) {
  // Also refuses a NaN tolerance, which no error could ever be below.
  if (rate < kLowestRate || !(tolerance > 0.0f)) return CanErrNoTiming;

  double h = (double)tolerance / 2;
  double fast = (double)rate + (double)rate * h;
  double slow = (double)rate - (double)rate * h;
  uint32_t first = (uint32_t)(CAN_SYS_CLOCK / fast);
  if (first < 1) first = 1;
  // No n beyond the largest prescaler times the most quanta can take a candidate, so the
  // range ends there at the latest; the bound also keeps the conversion in range.
  const uint32_t kPeriodsMost = kPrescalerLimit * (uint32_t)kQuantaMost;
  uint32_t last = kPeriodsMost;
  if (slow > 0 && CAN_SYS_CLOCK / slow < kPeriodsMost) last = (uint32_t)(CAN_SYS_CLOCK / slow);

  BitTimingSearch s;
  s.rate = rate;
  s.bestErr = tolerance;
  s.bestSample = 0;
  s.bFound = 0;
  s.achieved = 0;
  s.btr0 = 0;
  s.btr1 = 0;
  for (uint32_t n = first; n <= last; ++n) SearchClockPeriods(&s, n);

  if (!s.bFound) return CanErrNoTiming;
  *achieved = s.achieved;
  *btr0 = s.btr0;
  *btr1 = s.btr1;
  return 0;
}

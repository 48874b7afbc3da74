#include "serial_line.h"

#include <algorithm>
#include <cmath>

namespace sim {

bool ParityBit(SerialFormat::Parity p, int ones) {
  switch (p) {
    case SerialFormat::kEven: return ones & 1;
    case SerialFormat::kOdd: return !(ones & 1);
    case SerialFormat::kMark: return true;
    default: return false;
  }
}

// At 115200 baud this is 10^12 / 115200 = 8680555.6, rounded to 8680556 ps.
Time BitTimeOfRate(double baud) { return Time(std::llround(double(kSec) / baud)); }

// ---- wire

namespace {

// The lowest set bit's index (x != 0).
int LowestSet(uint64_t x) { return __builtin_ctzll(x); }

// Bits lo..hi-1 set (0 <= lo <= hi < 64).
uint64_t BitRange(int lo, int hi) { return (1ull << hi) - (1ull << lo); }

// The smallest k with k * step >= a (a >= 0, step > 0), without overflowing for a long run.
Time CeilDiv(Time a, Time step) { return a / step + (a % step != 0); }

}  // namespace

void SerialWire::Changed() {
  if (listener_) listener_->Rearm();
}

size_t SerialWire::FirstEndingAfter(Time t) const {
  if (head_ == runs_.size() || runs_[head_].to > t) return head_;
  auto it = std::upper_bound(runs_.begin() + long(head_) + 1, runs_.end(), t,
                             [](Time v, const Run& r) { return v < r.to; });
  return size_t(it - runs_.begin());
}

void SerialWire::Space(Time from, Time to) {
  if (to <= from) return;
  SpaceQuietly(from, to);
  Changed();
}

void SerialWire::SpaceOutOfOrder(Time from, Time to) {
  // Merge with every run it touches.
  size_t i = head_;
  while (i < runs_.size() && runs_[i].to < from) ++i;
  size_t j = i;
  Time a = from, b = to;
  while (j < runs_.size() && runs_[j].from <= to) {
    a = std::min(a, runs_[j].from);
    b = std::max(b, runs_[j].to);
    ++j;
  }
  runs_.erase(runs_.begin() + long(i), runs_.begin() + long(j));
  runs_.insert(runs_.begin() + long(i), Run{a, b});
}

void SerialWire::ReleaseFrom(Time t) {
  if (t < frames_end_) ForgetFramesFrom(t);
  while (runs_.size() > head_ && runs_.back().from >= t) runs_.pop_back();
  if (runs_.size() > head_ && runs_.back().to > t) runs_.back().to = t;
  Changed();
}

bool SerialWire::MarkAt(Time t) const {
  size_t i = FirstEndingAfter(t);
  return !(i < runs_.size() && runs_[i].from <= t);
}

uint64_t SerialWire::MarksAt(Time t0, Time step, int n) const {
  uint64_t marks = BitRange(0, n);
  const Time last = t0 + Time(n - 1) * step;
  // Each run that reaches a sample clears the samples k with from <= t0 + k * step < to.
  for (size_t i = FirstEndingAfter(t0); i < runs_.size() && runs_[i].from <= last; ++i) {
    const Run& r = runs_[i];
    const Time lo = r.from <= t0 ? 0 : CeilDiv(r.from - t0, step);
    const Time hi = std::min(Time(n), CeilDiv(r.to - t0, step));
    if (lo < hi) marks &= ~BitRange(int(lo), int(hi));
  }
  return marks;
}

Time SerialWire::NextFall(Time after) const {
  // A run that began before `after` is passed over: the wire is already low there, so the next
  // fall belongs to a later run.
  for (size_t i = FirstEndingAfter(after); i < runs_.size(); ++i)
    if (runs_[i].from >= after) return runs_[i].from;
  return kNever;
}

Time SerialWire::SpaceUntil(Time t) const {
  size_t i = FirstEndingAfter(t);
  if (i < runs_.size() && runs_[i].from <= t) return runs_[i].to;
  return t;
}

void SerialWire::Forget(Time before) {
  while (head_ < runs_.size() && runs_[head_].to < before) ++head_;
  if (head_ == runs_.size()) {
    runs_.clear();
    head_ = 0;
  } else if (head_ >= 64 && 2 * head_ >= runs_.size()) {
    runs_.erase(runs_.begin(), runs_.begin() + long(head_));
    head_ = 0;
  }
  // A receiver never asks about a frame that starts before its last sample.
  while (frames_head_ < frames_.size() && frames_[frames_head_].start < before) ++frames_head_;
  if (frames_head_ == frames_.size()) {
    frames_.clear();
    frames_head_ = 0;
    frames_end_ = kNoFrames;
  } else if (frames_head_ >= 64 && 2 * frames_head_ >= frames_.size()) {
    frames_.erase(frames_.begin(), frames_.begin() + long(frames_head_));
    frames_head_ = 0;
  }
}

void SerialWire::ForgetFramesFrom(Time t) {
  while (frames_.size() > frames_head_ && frames_.back().start + Time(frames_.back().n) * frames_.back().bit > t)
    frames_.pop_back();
  frames_end_ = frames_.size() > frames_head_ ? frames_.back().start + Time(frames_.back().n) * frames_.back().bit
                                              : kNoFrames;
}

bool SerialWire::DrawFrameCellsQuietly(Time start, Time bit, uint64_t space, int n) {
  if (bit <= 0) return false;
  if (start < frames_end_) ForgetFramesFrom(start);
  // Nothing drawn before reaches into the frame: its cells are the wire's there.
  const bool onto_mark = head_ == runs_.size() || runs_.back().to <= start;
  // Each run of space cells, lowest first; `rest` is shifted down as it is read (bit 0 = cell i).
  uint64_t rest = space;
  for (int i = 0; rest;) {
    const int mark_cells = LowestSet(rest);
    rest >>= mark_cells;
    i += mark_cells;
    const int space_cells = LowestSet(~rest);
    rest >>= space_cells;
    AddSpace(start + Time(i) * bit, start + Time(i + space_cells) * bit);
    i += space_cells;
  }
  if (onto_mark) {
    frames_.push_back({start, bit, space, n});
    frames_end_ = start + Time(n) * bit;
  }
  return true;
}

bool SerialWire::DrawnCells(Time start, Time bit, int n, uint64_t* space) const {
  size_t i = frames_head_;
  while (i < frames_.size() && frames_[i].start < start) ++i;
  if (i == frames_.size()) return false;
  const Frame& f = frames_[i];
  if (f.start != start || f.bit != bit || f.n < n) return false;
  *space = f.space & BitRange(0, n);
  return true;
}

namespace {

// Draws one frame's runs of space without telling the wire's listener; returns the time
// its last stop bit ends and sets *drawn if any space was drawn.
Time DrawFrameQuietly(SerialWire& w, Time start, Time bit, const SerialFormat& f, uint16_t data, bool bad_parity,
                      bool bad_stop, bool* drawn) {
  const int d = f.data_bits;
  // Bit i set: bit cell i of the frame is space. The start bit, the data bits that are 0,
  // a parity bit of 0 and a stop bit sent as space.
  const uint64_t data_bits = uint64_t(data) & BitRange(0, d);
  uint64_t space = 1 | ((~data_bits & BitRange(0, d)) << 1);
  int n = 1 + d;
  if (f.parity != SerialFormat::kNone) {
    bool p = ParityBit(f.parity, __builtin_popcountll(data_bits));
    if (p == bad_parity) space |= 1ull << n;
    ++n;
  }
  if (bad_stop && f.stop_bits > 0) space |= 1ull << n;
  n += f.stop_bits;
  *drawn |= w.DrawFrameCellsQuietly(start, bit, space, n);
  return start + Time(n) * bit;
}

}  // namespace

Time DrawFrame(SerialWire& w, Time start, Time bit, const SerialFormat& f, uint16_t data, bool bad_parity,
               bool bad_stop) {
  bool drawn = false;
  const Time end = DrawFrameQuietly(w, start, bit, f, data, bad_parity, bad_stop, &drawn);
  if (drawn) w.NotifyChanged();
  return end;
}

// ---- receiver

UartReceiver::UartReceiver(Machine& m, SerialWire& wire, Sink sink)
    : m_(m), wire_(wire), sink_(std::move(sink)), decide_(m, [this] { Decide(); }) {
  wire_.Listen(this);
}

UartReceiver::~UartReceiver() { wire_.Listen(nullptr); }

void UartReceiver::Configure(Time bit, const SerialFormat& f) {
  if (bit == bit_ && f == fmt_) return;
  bit_ = bit;
  fmt_ = f;
  stop_k_ = 1 + f.data_bits + (f.parity != SerialFormat::kNone ? 1 : 0);
  decide_after_ = Time(stop_k_) * bit + bit / 2;
  Rearm();
}

void UartReceiver::Enable(bool on) {
  if (on == on_) return;
  on_ = on;
  if (on) hunt_from_ = m_.Now();
  Rearm();
}

void UartReceiver::Rearm() {
  start_ = kNever;
  Time s = on_ && bit_ > 0 ? wire_.NextFall(hunt_from_) : kNever;
  if (s == kNever) {
    decide_.Cancel();
    return;
  }
  start_ = s;
  decide_.At(std::max(s + decide_after_, m_.Now()));
}

void UartReceiver::Decide() {
  const Time s = start_, half = bit_ / 2;
  const int d = fmt_.data_bits;
  const bool has_parity = fmt_.parity != SerialFormat::kNone;
  const int stop_k = stop_k_;
  // The middle of every bit cell from the start bit to the first stop bit; bit k = cell k.
  uint64_t space = 0;
  const uint64_t marks = wire_.DrawnCells(s, bit_, stop_k + 1, &space) ? ~space & BitRange(0, stop_k + 1)
                                                                        : wire_.MarksAt(s + half, bit_, stop_k + 1);
  if (marks & 1) {  // false start: the wire was back at mark by the middle of the start bit
    hunt_from_ = s + half;
    Rearm();
    return;
  }
  LineChar c;
  c.start = s;
  const uint64_t data = (marks >> 1) & BitRange(0, d);
  c.data = uint16_t(data);
  if (has_parity) {
    c.parity_bit = (marks >> (1 + d)) & 1;
    c.parity_error = c.parity_bit != ParityBit(fmt_.parity, __builtin_popcountll(data));
  }
  const bool any_mark = data != 0 || c.parity_bit;
  const bool stop = (marks >> stop_k) & 1;
  c.framing_error = !stop;
  c.brk = !any_mark && !stop;
  c.end = s + decide_after_;
  if (c.brk) c.low_until = wire_.SpaceUntil(c.end);
  hunt_from_ = c.end;
  wire_.Forget(hunt_from_);
  Rearm();
  if (sink_) sink_(c);
}

// ---- host endpoint

SerialHost::SerialHost(Machine& m, SerialWire& out, SerialWire& in)
    : m_(m), out_(out), rx_uart_(m, in, [this](const LineChar& c) {
        ++rx_count_;
        if (keep_rx_) rx_.push_back(c);
        if (on_rx_) on_rx_(c);
      }),
      bit_(BitTimeOfRate(baud_)) {
  rx_uart_.Configure(bit_, fmt_);
  rx_uart_.Enable(true);
}

void SerialHost::SetRate(double baud) {
  baud_ = baud;
  bit_ = BitTimeOfRate(baud);
  rx_uart_.Configure(bit_, fmt_);
}

void SerialHost::SetFormat(const SerialFormat& f) {
  fmt_ = f;
  rx_uart_.Configure(bit_, fmt_);
}

Time SerialHost::Next() { return std::max(next_, m_.Now()); }

void SerialHost::Send(const std::string& bytes) {
  SendAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void SerialHost::Send(const std::vector<uint8_t>& bytes) { SendAll(bytes.data(), bytes.size()); }

void SerialHost::SendAll(const uint8_t* bytes, size_t n) {
  bool drawn = false;
  for (size_t i = 0; i < n; ++i) next_ = DrawFrameQuietly(out_, Next(), bit_, fmt_, bytes[i], false, false, &drawn);
  if (drawn) out_.NotifyChanged();
}

void SerialHost::SendByte(uint8_t b, unsigned faults) {
  next_ = DrawFrame(out_, Next(), bit_, fmt_, b, faults & kBadParity, faults & kBadStop);
}

void SerialHost::SendIdle(Time gap) { next_ = Next() + gap; }

void SerialHost::SendBreak(Time duration) {
  Time s = Next();
  out_.Space(s, s + duration);
  // A transmitter leaves a break with at least one bit of mark before the next start bit.
  next_ = s + duration + bit_;
}

std::string SerialHost::ReceivedText() const {
  std::string s;
  for (const LineChar& c : rx_)
    if (!c.brk) s.push_back(char(c.data));
  return s;
}

// ---- line

SerialLine::SerialLine(Machine& m) { host_ = std::make_unique<SerialHost>(m, DrivenBy(kFar), HeardBy(kFar)); }

}  // namespace sim

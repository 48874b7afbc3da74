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

Time BitTimeOfRate(double baud) { return Time(std::llround(double(kSec) / baud)); }

// ---- wire

size_t SerialWire::FirstEndingAfter(Time t) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), t, [](Time v, const Run& r) { return v < r.to; });
  return size_t(it - runs_.begin());
}

void SerialWire::Space(Time from, Time to) {
  if (to <= from) return;
  SpaceQuietly(from, to);
  Changed();
}

void SerialWire::SpaceQuietly(Time from, Time to) {
  if (to <= from) return;
  if (runs_.empty() || from > runs_.back().to) {
    runs_.push_back({from, to});
  } else if (from >= runs_.back().from) {
    runs_.back().to = std::max(runs_.back().to, to);
  } else {
    // Out of order: merge with every run it touches.
    size_t i = 0;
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
}

void SerialWire::ReleaseFrom(Time t) {
  while (!runs_.empty() && runs_.back().from >= t) runs_.pop_back();
  if (!runs_.empty() && runs_.back().to > t) runs_.back().to = t;
  Changed();
}

bool SerialWire::MarkAt(Time t) const {
  size_t i = FirstEndingAfter(t);
  return !(i < runs_.size() && runs_[i].from <= t);
}

void SerialWire::Sample(Time t0, Time step, int n, bool* mark) const {
  size_t i = FirstEndingAfter(t0);
  for (int k = 0; k < n; ++k) {
    const Time t = t0 + Time(k) * step;
    while (i < runs_.size() && runs_[i].to <= t) ++i;
    mark[k] = !(i < runs_.size() && runs_[i].from <= t);
  }
}

Time SerialWire::NextFall(Time after) const {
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
  size_t n = 0;
  while (n < runs_.size() && runs_[n].to < before) ++n;
  if (n) runs_.erase(runs_.begin(), runs_.begin() + long(n));
}

Time DrawFrame(SerialWire& w, Time start, Time bit, const SerialFormat& f, uint16_t data, bool bad_parity,
               bool bad_stop) {
  bool bits[1 + 255 + 1 + 255];  // true = mark; as many data and stop bits as a format can give
  size_t n = 0;
  bits[n++] = false;
  int ones = 0;
  for (int i = 0; i < f.data_bits; ++i) {
    bool b = (data >> i) & 1;
    ones += b;
    bits[n++] = b;
  }
  if (f.parity != SerialFormat::kNone) {
    bool p = ParityBit(f.parity, ones);
    bits[n++] = bad_parity ? !p : p;
  }
  for (int i = 0; i < f.stop_bits; ++i) bits[n++] = !(bad_stop && i == 0);
  bool drawn = false;
  for (size_t i = 0; i < n;) {
    if (bits[i]) { ++i; continue; }
    size_t j = i;
    while (j < n && !bits[j]) ++j;
    const Time from = start + Time(i) * bit, to = start + Time(j) * bit;
    w.SpaceQuietly(from, to);
    drawn |= to > from;
    i = j;
  }
  if (drawn) w.NotifyChanged();
  return start + Time(n) * bit;
}

// ---- receiver

UartReceiver::UartReceiver(Machine& m, SerialWire& wire, Sink sink)
    : m_(m), wire_(wire), sink_(std::move(sink)), decide_(m, [this] { Decide(); }) {
  wire_.Listen([this] { Rearm(); });
}

UartReceiver::~UartReceiver() { wire_.Listen(nullptr); }

void UartReceiver::Configure(Time bit, const SerialFormat& f) {
  if (bit == bit_ && f == fmt_) return;
  bit_ = bit;
  fmt_ = f;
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
  Time decide = s + Time(fmt_.FrameBits() - fmt_.stop_bits) * bit_ + bit_ / 2;
  decide_.At(std::max(decide, m_.Now()));
}

void UartReceiver::Decide() {
  const Time s = start_, half = bit_ / 2;
  // The middle of every bit cell from the start bit to the first stop bit.
  bool mark[1 + 255 + 1 + 1];
  wire_.Sample(s + half, bit_, fmt_.FrameBits() - fmt_.stop_bits + 1, mark);
  auto sample = [&](int k) { return mark[k]; };
  if (sample(0)) {  // false start: the wire was back at mark by the middle of the start bit
    hunt_from_ = s + half;
    Rearm();
    return;
  }
  LineChar c;
  c.start = s;
  bool any_mark = false;
  int ones = 0, k = 1;
  for (int i = 0; i < fmt_.data_bits; ++i, ++k) {
    bool b = sample(k);
    any_mark |= b;
    ones += b;
    if (b) c.data = uint16_t(c.data | (1u << i));
  }
  if (fmt_.parity != SerialFormat::kNone) {
    c.parity_bit = sample(k++);
    any_mark |= c.parity_bit;
    c.parity_error = c.parity_bit != ParityBit(fmt_.parity, ones);
  }
  bool stop = sample(k);
  c.framing_error = !stop;
  c.brk = !any_mark && !stop;
  c.end = s + Time(k) * bit_ + half;
  if (c.brk) c.low_until = wire_.SpaceUntil(c.end);
  hunt_from_ = c.end;
  wire_.Forget(hunt_from_);
  Rearm();
  if (sink_) sink_(c);
}

// ---- host endpoint

SerialHost::SerialHost(Machine& m, SerialWire& out, SerialWire& in)
    : m_(m), out_(out), rx_uart_(m, in, [this](const LineChar& c) {
        rx_.push_back(c);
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
  for (char c : bytes) SendByte(uint8_t(c));
}

void SerialHost::Send(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) SendByte(b);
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

#include "can_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

// ---------------------------------------------------------------- frames and bits

bool CanFrame::SameAs(const CanFrame& o) const {
  if (id != o.id || extended != o.extended || remote != o.remote || dlc != o.dlc) return false;
  for (int i = 0; i < DataBytes(); ++i)
    if (data[i] != o.data[i]) return false;
  return true;
}

std::string CanFrame::ToString() const {
  char buf[64];
  int n = extended ? std::snprintf(buf, sizeof buf, "%08X#", unsigned(id)) : std::snprintf(buf, sizeof buf, "%03X#", unsigned(id));
  std::string s(buf, size_t(n));
  if (remote) {
    s += 'R';
    if (dlc <= 8) {
      if (dlc) s += char('0' + dlc);
    } else {
      std::snprintf(buf, sizeof buf, "8_%X", unsigned(dlc));
      s += buf;
    }
    return s;
  }
  for (int i = 0; i < DataBytes(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", data[i]);
    s += buf;
  }
  if (dlc > 8) {
    std::snprintf(buf, sizeof buf, "_%X", unsigned(dlc));
    s += buf;
  }
  return s;
}

namespace {
CanFrame Make(uint32_t id, bool ext, std::initializer_list<uint8_t> data) {
  CanFrame f;
  f.id = id & (ext ? 0x1FFFFFFFu : 0x7FFu);
  f.extended = ext;
  int i = 0;
  for (uint8_t b : data)
    if (i < 8) f.data[i++] = b;
  f.dlc = uint8_t(data.size() > 15 ? 15 : data.size());
  return f;
}
}  // namespace

CanFrame CanFrame::Std(uint32_t id, std::initializer_list<uint8_t> data) { return Make(id, false, data); }
CanFrame CanFrame::Ext(uint32_t id, std::initializer_list<uint8_t> data) { return Make(id, true, data); }
CanFrame CanFrame::Remote(uint32_t id, uint8_t dlc, bool extended) {
  CanFrame f = Make(id, extended, {});
  f.remote = true;
  f.dlc = uint8_t(dlc & 15);
  return f;
}

namespace {

// SOF through CRC, unstuffed: at most 1 + 32 + 6 + 64 + 15 = 118 bits, kept left-aligned
// in one 128-bit word (bit 0 of the frame is the word's most significant bit).
using Bits128 = unsigned __int128;

int Clz128(Bits128 x) {
  const uint64_t hi = uint64_t(x >> 64), lo = uint64_t(x);
  if (hi) return __builtin_clzll(hi);
  if (lo) return 64 + __builtin_clzll(lo);
  return 128;
}

// The CAN CRC-15 (polynomial 4599h) of a byte whose bits go in most significant first.
struct Crc15Table {
  uint16_t t[256];
  Crc15Table() {
    for (int v = 0; v < 256; ++v) {
      uint16_t crc = uint16_t(v << 7);
      for (int i = 0; i < 8; ++i) crc = uint16_t(((crc << 1) ^ ((crc & 0x4000) ? 0x4599 : 0)) & 0x7FFF);
      t[v] = crc;
    }
  }
};
const Crc15Table kCrc15;

struct FrameBitsBuf {
  Bits128 bits = 0;
  int n = 0;
  void Put(uint32_t v, int count) {
    bits |= Bits128(v & ((1ull << count) - 1)) << (128 - n - count);
    n += count;
  }
  int Bit(int p) const { return int((bits >> (127 - p)) & 1); }
};

void UnstuffedBits(const CanFrame& f, FrameBitsBuf* b) {
  b->bits = 0;
  b->n = 0;
  b->Put(0, 1);  // SOF
  if (f.extended) {
    b->Put(f.id >> 18, 11);
    b->Put(1, 1);  // SRR
    b->Put(1, 1);  // IDE
    b->Put(f.id & 0x3FFFF, 18);
    b->Put(f.remote ? 1 : 0, 1);
    b->Put(0, 2);  // r1, r0
  } else {
    b->Put(f.id, 11);
    b->Put(f.remote ? 1 : 0, 1);
    b->Put(0, 2);  // IDE, r0
  }
  b->Put(f.dlc, 4);
  for (int i = 0; i < f.DataBytes(); ++i) b->Put(f.data[i], 8);
  // CRC over everything so far: whole bytes by table, the rest bit by bit.
  uint16_t crc = 0;
  int i = 0;
  for (; i + 8 <= b->n; i += 8) {
    const uint8_t byte = uint8_t(b->bits >> (120 - i));
    crc = uint16_t(((crc << 8) ^ kCrc15.t[((crc >> 7) ^ byte) & 0xFF]) & 0x7FFF);
  }
  for (; i < b->n; ++i) {
    const bool next = (b->Bit(i) ^ (crc >> 14)) & 1;
    crc = uint16_t((crc << 1) & 0x7FFF);
    if (next) crc ^= 0x4599;
  }
  b->Put(crc, 15);
}

// Bits on the wire with the stuff bits: after five equal bits a transmitter inserts one
// of the opposite level, which counts towards the next run. The scan's state is the
// level of the last bit sent and the length of its run (1 to 4; 0 before the first bit);
// a table gives, for each state and next byte, the stuff bits inserted and the new state.
struct StuffStep {
  static int Bit(int state, int b, int* stuffs) {
    int level = state / 5, count = state % 5;
    if (count > 0 && b == level) {
      ++count;
    } else {
      level = b;
      count = 1;
    }
    if (count == 5) {
      ++*stuffs;
      level = !level;
      count = 1;
    }
    return level * 5 + count;
  }
};

struct StuffTable {
  uint8_t next[10][256], stuffs[10][256];
  StuffTable() {
    for (int st = 0; st < 10; ++st)
      for (int v = 0; v < 256; ++v) {
        int s = st, n = 0;
        for (int i = 7; i >= 0; --i) s = StuffStep::Bit(s, (v >> i) & 1, &n);
        next[st][v] = uint8_t(s);
        stuffs[st][v] = uint8_t(n);
      }
  }
};
const StuffTable kStuff;

int StuffedCount(const FrameBitsBuf& b) {
  int state = 0, stuffs = 0, i = 0;
  for (; i + 8 <= b.n; i += 8) {
    const uint8_t byte = uint8_t(b.bits >> (120 - i));
    stuffs += kStuff.stuffs[state][byte];
    state = kStuff.next[state][byte];
  }
  for (; i < b.n; ++i) state = StuffStep::Bit(state, b.Bit(i), &stuffs);
  return b.n + stuffs;
}

}  // namespace

int CanStuffedBits(const CanFrame& f) {
  FrameBitsBuf b;
  UnstuffedBits(f, &b);
  return StuffedCount(b);
}

int CanStuffBits(const CanFrame& f) {
  FrameBitsBuf b;
  UnstuffedBits(f, &b);
  return StuffedCount(b) - b.n;
}

// CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame.
int CanFrameBits(const CanFrame& f) { return CanStuffedBits(f) + 10; }

Time CanBitTimeFromBtr(uint8_t btr0, uint8_t btr1) {
  Time tq = Time((btr0 & 0x3F) + 1) * 125 * kNs;  // 2 (BRP + 1) periods of 16 MHz
  int quanta = 1 + ((btr1 & 0x0F) + 1) + (((btr1 >> 4) & 0x07) + 1);
  return tq * quanta;
}

double CanToleranceFromBtr(uint8_t btr0, uint8_t btr1) {
  double ps1 = (btr1 & 0x0F) + 1, ps2 = ((btr1 >> 4) & 0x07) + 1, sjw = ((btr0 >> 6) & 3) + 1;
  double n = 1 + ps1 + ps2;
  double df1 = std::min(ps1, ps2) / (2 * (13 * n - ps2));
  double df2 = sjw / (20 * n);
  return 2 * std::min(df1, df2);
}

Time CanBitTimeFromRate(uint32_t bits_per_second) {
  return bits_per_second ? Time(kSec / bits_per_second) : 0;
}

bool CanErrorCounters::TxError(bool ack_error) {
  if (bus_off) return false;
  if (ack_error && Passive()) return false;
  tec += 8;
  if (tec > 255) {
    bus_off = true;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- the bus

CanBus::CanBus(Machine& m) : m_(m), step_(m, [this] {
  void (CanBus::*fn)(Time) = step_fn_;
  (this->*fn)(step_at_);
}) {}

CanBus::~CanBus() {
  CancelFrameEvents();
  for (CanNode* n : nodes_) n->BusGone();
}

void CanBus::Attach(CanNode* n) {
  if (std::find(nodes_.begin(), nodes_.end(), n) == nodes_.end()) nodes_.push_back(n);
}

void CanBus::Detach(CanNode* n) {
  Withdraw(n);
  nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), n), nodes_.end());
  if (leader_ == n) leader_ = nullptr;
}

bool CanBus::SameRate(const CanNode* n, Time bit_time) const {
  if (n->FollowsAnyRate()) return true;
  Time nb = n->BitTime();
  if (nb <= 0 || bit_time <= 0) return false;
  return double(std::llabs(nb - bit_time)) <= n->Tolerance() * double(bit_time);
}

// Callbacks may make a node leave the bus (bus-off, reset mode), which edits the lists.
CanBus::Snapshot CanBus::Copy(const std::vector<CanNode*>& v) { return Snapshot(v); }

bool CanBus::IsSender(const CanNode* n) const {
  return std::find(senders_.begin(), senders_.end(), n) != senders_.end();
}

void CanBus::CancelFrameEvents() {
  step_.Cancel();
  for (EventQueue::Id id : events_) m_.Cancel(id);
  events_.clear();
}

void CanBus::Track(EventQueue::Id id) {
  events_.erase(std::remove_if(events_.begin(), events_.end(), [this](EventQueue::Id e) { return !m_.EventPending(e); }),
                events_.end());
  events_.push_back(id);
}

// The frame's steps follow one another, so one timer carries them; a second step while
// one is pending would get an event of its own.
void CanBus::Schedule(Time t, void (CanBus::*fn)(Time)) {
  if (step_.Pending()) {
    Track(m_.At(t, [this, fn, t] { (this->*fn)(t); }));
    return;
  }
  step_fn_ = fn;
  step_at_ = t;
  step_.At(t);
}

void CanBus::Kick(CanNode*) {
  if (state_ == State::kIdle) TryStart(std::max(m_.Now(), quiet_since_));
}

void CanBus::Listen(CanNode* n) {
  for (auto& l : listeners_)
    if (l.n == n) return;
  listeners_.push_back({n, m_.Now()});
  if (state_ == State::kIdle) CheckListeners(m_.Now());
}

void CanBus::CheckListeners(Time t) {
  std::vector<CanNode*> ready;
  for (size_t i = 0; i < listeners_.size();) {
    Listener l = listeners_[i];
    Time due = std::max(l.from, quiet_since_) + 11 * l.n->BitTime();
    if (due <= t) {
      ready.push_back(l.n);
      listeners_.erase(listeners_.begin() + long(i));
      continue;
    }
    ++i;
    Time quiet = quiet_since_;
    Track(m_.At(due, [this, quiet, due] {
      if (state_ == State::kIdle && quiet_since_ == quiet) CheckListeners(due);
    }));
  }
  for (CanNode* n : ready) n->Integrated(t);
}

void CanBus::TryStart(Time t) {
  if (state_ != State::kIdle) return;
  for (CanNode* n : nodes_) {
    if (!n->OnBus() || n->BitTime() <= 0 || !n->TxRequest(t)) continue;
    leader_ = n;
    sof_ = t;
    bit_ = n->BitTime();
    state_ = State::kSof;
    quiet_since_ = kNever;
    Schedule(t + bit_, &CanBus::Arbitrate);
    return;
  }
}

void CanBus::Arbitrate(Time t) {
  struct Contender { CanNode* n; CanFrame f; FrameBitsBuf bits; };
  // Nearly always one or two: they stay on the stack.
  constexpr size_t kInline = 4;
  Contender inline_c[kInline];
  std::vector<Contender> more;
  Contender* c0 = inline_c;
  size_t nc = 0;
  for (CanNode* n : nodes_) {
    if (!n->OnBus() || !SameRate(n, bit_)) continue;
    if (const CanFrame* f = n->TxRequest(sof_)) {
      if (nc == kInline && c0 == inline_c) {
        more.resize(nodes_.size());
        std::copy(inline_c, inline_c + nc, more.begin());
        c0 = more.data();
      }
      Contender& x = c0[nc++];
      x.n = n;
      x.f = *f;
      UnstuffedBits(*f, &x.bits);
    }
  }
  struct Span {
    Contender* p;
    size_t n;
    Contender* begin() const { return p; }
    Contender* end() const { return p + n; }
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
    Contender& operator[](size_t i) const { return p[i]; }
  } c{c0, nc};
  if (c.empty()) {
    GoIdle(t);
    return;
  }
  // Bit by bit through the arbitration field: a recessive bit where another node sends
  // dominant loses. The field ends with IDE for standard frames, with RTR for extended.
  std::vector<std::pair<CanNode*, int>> losers;
  for (int p = 1; c.size() > 1; ++p) {
    bool all_ext = true;
    for (auto& x : c) all_ext &= x.f.extended;
    int last = all_ext ? 32 : 13;
    if (p > last) break;
    bool dominant = false;
    for (auto& x : c) dominant |= x.bits.Bit(p) == 0;
    if (!dominant) continue;
    // The dominant ones stay, in their order, at the front.
    size_t keep = 0;
    for (auto& x : c) {
      if (x.bits.Bit(p) == 0) {
        if (&c[keep] != &x) c[keep] = x;
        ++keep;
      } else {
        losers.push_back({x.n, p - 1});
      }
    }
    c.n = keep;
  }
  frame_ = c[0].f;
  senders_.clear();
  receivers_.clear();
  int collision_bit = -1;
  for (auto& x : c) {
    senders_.push_back(x.n);
    if (!x.f.SameAs(frame_) && collision_bit < 0) {
      collision_bit = std::min(Clz128(x.bits.bits ^ c[0].bits.bits), std::min(x.bits.n, c[0].bits.n));
    }
  }
  for (CanNode* n : nodes_)
    if (n->OnBus() && !IsSender(n)) receivers_.push_back(n);
  bits_ = StuffedCount(c[0].bits);
  state_ = State::kFrame;
  sender_name_.clear();
  for (CanNode* n : senders_) sender_name_ += (sender_name_.empty() ? "" : "+") + n->NodeName();

  for (CanNode* n : Copy(senders_)) n->TxStarted(sof_);
  for (CanNode* n : Copy(receivers_))
    if (SameRate(n, bit_)) n->RxStarted(sof_);
  for (auto& l : losers) {
    CanNode* n = l.first;
    int bit = l.second;
    Time at = sof_ + Time(bit + 2) * bit_;
    Track(m_.At(at, [this, n, bit, at] {
      if (std::find(nodes_.begin(), nodes_.end(), n) != nodes_.end()) n->ArbitrationLost(bit, at);
    }));
  }

  bool wrong_rate_active = false;
  for (CanNode* n : receivers_) wrong_rate_active |= !SameRate(n, bit_) && n->ErrorActive();

  if (collision_bit >= 0) {
    ErrorAt(sof_ + Time(collision_bit) * bit_, Outcome::kCollision, CanError::kBit, CanError::kStuff);
  } else if (wrong_rate_active) {
    ErrorAt(sof_ + 6 * bit_, Outcome::kRateError, CanError::kBit, CanError::kStuff);
  } else if (disturb_ != 0) {
    if (disturb_ > 0) --disturb_;
    ErrorAt(sof_ + Time(bits_ - 5) * bit_, Outcome::kBitError, CanError::kBit, CanError::kStuff);
  } else {
    Schedule(sof_ + Time(bits_ + 1) * bit_, &CanBus::AckSlot);
  }
}

// The error is found at time t: an error flag (6), its delimiter (8), intermission (3).
void CanBus::ErrorAt(Time t, Outcome why, CanError tx_error, CanError rx_error) {
  Track(m_.At(t, [this, t, why, tx_error, rx_error] {
    state_ = State::kError;  // a node that leaves now (bus-off) cuts nothing more
    for (CanNode* n : Copy(senders_)) n->TxFailed(tx_error, t);
    for (CanNode* n : Copy(receivers_))
      if (n->OnBus()) n->RxFailed(rx_error, t);
    Finish(t + 14 * bit_, why);
  }));
}

void CanBus::AckSlot(Time t) {
  bool acked = false;
  for (CanNode* n : receivers_) acked |= n->OnBus() && SameRate(n, bit_) && n->Acknowledges();
  if (acked) {
    Schedule(sof_ + Time(bits_ + 10) * bit_, &CanBus::EndOfFrame);
    return;
  }
  // ACK error: the transmitter's error flag starts with the ACK delimiter. An active
  // flag is dominant and destroys the frame for everyone; a passive one is recessive,
  // so the receivers see a valid end of frame and take it.
  bool active = false;
  for (CanNode* n : senders_) active |= n->ErrorActive();
  Time flag = t + bit_;
  Time eof = sof_ + Time(bits_ + 10) * bit_;
  Track(m_.At(flag, [this, flag, active, eof] {
    state_ = State::kError;
    for (CanNode* n : Copy(senders_)) n->TxFailed(CanError::kAck, flag);
    if (active) {
      for (CanNode* n : Copy(receivers_))
        if (n->OnBus()) n->RxFailed(CanError::kForm, flag + bit_);
      Finish(flag + 14 * bit_, Outcome::kAckError);
      return;
    }
    std::vector<CanNode*> rx = receivers_;
    CanFrame f = frame_;
    Finish(flag + 14 * bit_, Outcome::kAckError);
    Track(m_.At(eof, [this, rx, f, eof] {
      for (CanNode* n : rx)
        if (std::find(receivers_.begin(), receivers_.end(), n) != receivers_.end() && n->OnBus() &&
            SameRate(n, bit_))
          n->RxDone(f, eof);
    }));
  }));
}

void CanBus::EndOfFrame(Time t) {
  state_ = State::kError;
  for (CanNode* n : Copy(senders_)) n->TxDone(t);
  for (CanNode* n : Copy(receivers_)) {
    if (!n->OnBus()) continue;
    if (SameRate(n, bit_)) n->RxDone(frame_, t);
    else n->RxFailed(CanError::kStuff, t);
  }
  Finish(t, Outcome::kOk);
}

void CanBus::Finish(Time end, Outcome o) {
  Record r;
  r.start = sof_;
  r.end = end;
  r.frame = frame_;
  r.sender = sender_name_;
  r.outcome = o;
  r.bit_time = bit_;
  r.bits = bits_ + 10;  // through the end of frame, as CanFrameBits(frame_) counts
  log_.push_back(r);
  for (auto& fn : observers_) fn(r);
  state_ = State::kError;
  Time idle = end + 3 * bit_;
  quiet_since_ = end - 8 * bit_;  // ACK or error delimiter, end of frame, intermission
  Track(m_.At(idle, [this, idle] {
    // Keep a delivery still due (passive ACK error) apart from the idle step.
    GoIdle(idle);
  }));
}

void CanBus::GoIdle(Time t) {
  state_ = State::kIdle;
  if (quiet_since_ == kNever) quiet_since_ = t;
  senders_.clear();
  receivers_.clear();
  CheckListeners(t);
  TryStart(t);
}

void CanBus::Withdraw(CanNode* n) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [n](const Listener& l) { return l.n == n; }),
                   listeners_.end());
  receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), n), receivers_.end());
  if (!IsSender(n)) return;
  senders_.erase(std::remove(senders_.begin(), senders_.end(), n), senders_.end());
  if (state_ != State::kFrame || !senders_.empty()) return;
  // The only transmitter stopped driving: the receivers find a stuff error 6 bits later.
  CancelFrameEvents();
  Time t = m_.Now() + 6 * bit_;
  Track(m_.At(t, [this, t] {
    for (CanNode* r : Copy(receivers_))
      if (r->OnBus()) r->RxFailed(CanError::kStuff, t);
    Finish(t + 14 * bit_, Outcome::kCut);
  }));
  state_ = State::kError;
}

// ---------------------------------------------------------------- the test peer

CanTestPeer::CanTestPeer(CanBus& bus, std::string name) : m_(bus.M()), bus_(&bus), name_(std::move(name)) {
  bus_->Attach(this);
}

CanTestPeer::~CanTestPeer() {
  if (wake_) m_.Cancel(wake_);
  if (bus_) bus_->Detach(this);
}

void CanTestPeer::SetBtr(uint8_t btr0, uint8_t btr1) {
  bit_time_ = CanBitTimeFromBtr(btr0, btr1);
  tolerance_ = CanToleranceFromBtr(btr0, btr1);
}

Time CanTestPeer::BitTime() const { return follow_ ? follow_->BitTime() : bit_time_; }

void CanTestPeer::Send(const CanFrame& f) {
  queue_.push_back(f);
  if (bus_) bus_->Kick(this);
}

const CanFrame* CanTestPeer::TxRequest(Time t) {
  if (queue_.empty() || err_.bus_off || t < resume_at_) return nullptr;
  return &queue_.front();
}

// An error-passive node waits 8 bits more after the intermission before it sends again.
void CanTestPeer::Suspend(Time until) {
  resume_at_ = until;
  if (wake_) m_.Cancel(wake_);
  wake_ = m_.At(until, [this] {
    wake_ = 0;
    if (bus_) bus_->Kick(this);
  });
}

void CanTestPeer::TxDone(Time t) {
  tx_.push_back({t, queue_.front(), true});
  queue_.erase(queue_.begin());
  bool passive = err_.Passive();
  err_.TxOk();
  if (passive) Suspend(t + 11 * BitTime());
}

void CanTestPeer::TxFailed(CanError e, Time t) {
  if (err_.TxError(e == CanError::kAck)) {
    // Bus-off: back after 128 occurrences of 11 recessive bits.
    Time back = t + 128 * 11 * BitTime();
    if (wake_) m_.Cancel(wake_);
    wake_ = m_.At(back, [this] {
      wake_ = 0;
      err_ = CanErrorCounters{};
      if (bus_) bus_->Kick(this);
    });
  }
  if (err_.Passive()) Suspend(t + 25 * BitTime());
}

void CanTestPeer::ArbitrationLost(int, Time) { ++arb_lost_; }

void CanTestPeer::RxDone(const CanFrame& f, Time t) {
  err_.RxOk();
  rx_.push_back({rx_start_, t, f});
  if (on_receive) on_receive(f, t);
}

}  // namespace sim

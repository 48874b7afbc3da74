#include "can_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

// ---------------------------------------------------------------- frames and bits

bool CanFrame::SameAs(const CanFrame& o) const {
  // Bytes beyond DataBytes() are ignored, so leftovers in the array don't make two frames differ.
  if (id != o.id || extended != o.extended || remote != o.remote || dlc != o.dlc) return false;
  for (int i = 0; i < DataBytes(); ++i)
    if (data[i] != o.data[i]) return false;
  return true;
}

// Identifier 123h with bytes 11h 22h gives "123#1122". A length code above 8 is appended after an
// underscore, so a remote frame with code 9 gives "123#R8_9".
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
// Bytes after the eighth are dropped, but the length code still counts them up to 15, which allows
// frames with a code above 8 to be built.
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

// The CAN CRC-15 (polynomial 4599h), fed most significant bit first, a byte at a time
// by a table.
struct Crc15 {
  struct Table {
    uint16_t t[256];
    Table() {
      for (int v = 0; v < 256; ++v) {
        uint16_t crc = uint16_t(v << 7);
        for (int i = 0; i < 8; ++i) crc = uint16_t(((crc << 1) ^ ((crc & 0x4000) ? 0x4599 : 0)) & 0x7FFF);
        t[v] = crc;
      }
    }
  };
  static const Table kTable;
  uint16_t crc = 0;

  void Byte(uint8_t b) { crc = uint16_t(((crc << 8) ^ kTable.t[((crc >> 7) ^ b) & 0xFF]) & 0x7FFF); }
  // The low `n` bits of `v`, most significant first, into a register that is still 0:
  // zero bits leave a zero register as it is, so they go in as whole bytes with zeros
  // in front.
  void First(uint64_t v, int n) {
    for (int i = (n + 7) / 8 - 1; i >= 0; --i) Byte(uint8_t(v >> (8 * i)));
  }
};
const Crc15::Table Crc15::kTable;

// Stuff bits: after five equal bits a transmitter inserts one of the opposite level,
// which counts towards the next run. The scan's state is the level of the last bit sent
// and the length of its run (1 to 4; 0 before the first bit): level * 5 + length. Tables
// give, for each state and next byte or shorter run of bits, the new state and the stuff
// bits inserted. A run of k bits (1 to 7) is indexed by its value with a 1 put above
// it, (1 << k) | bits, so that the runs of every length share one table of 256.
struct Stuffing {
  static int Step(int state, int b, int* stuffs) {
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
  struct Table {
    uint8_t next[10][256], stuffs[10][256];
    uint8_t next_run[10][256], stuffs_run[10][256];  // index (1 << k) | bits, k = 1-7
    // Each entry from the one for the run a bit shorter (its index >> 1; index 1 is
    // the run of no bits) and the last bit: one step each.
    Table() {
      for (int st = 0; st < 10; ++st) {
        next_run[st][1] = uint8_t(st);
        stuffs_run[st][1] = 0;
        for (int m = 2; m < 256; ++m) Extend(st, m >> 1, m & 1, &next_run[st][m], &stuffs_run[st][m]);
        for (int v = 0; v < 256; ++v) Extend(st, 0x80 | (v >> 1), v & 1, &next[st][v], &stuffs[st][v]);
      }
    }
    void Extend(int st, int shorter, int b, uint8_t* next_out, uint8_t* stuffs_out) {
      int n = stuffs_run[st][shorter];
      *next_out = uint8_t(Step(next_run[st][shorter], b, &n));
      *stuffs_out = uint8_t(n);
    }
  };
  static const Table kTable;
  int state = 0, stuffs = 0;

  void Byte(uint8_t b) {
    stuffs += kTable.stuffs[state][b];
    state = kTable.next[state][b];
  }
  // The low `n` bits of `v`, most significant first: the bits above the last whole bytes
  // as one run, then the bytes.
  void Bits(uint64_t v, int n) {
    if (const int k = n % 8) {
      n -= k;
      const uint8_t run = uint8_t((1u << k) | ((v >> n) & ((1u << k) - 1)));
      stuffs += kTable.stuffs_run[state][run];
      state = kTable.next_run[state][run];
    }
    for (; n > 0; n -= 8) Byte(uint8_t(v >> (n - 8)));
  }
};
const Stuffing::Table Stuffing::kTable;

}  // namespace

// The header: SOF, arbitration and control fields (19 bits, 39 extended), each bit of
// the frame at its place counted from the last.
CanWireBits::CanWireBits(const CanFrame& f) : data_n(f.DataBytes()) {
  const uint64_t rtr = f.remote ? 1 : 0, dlc = f.dlc & 0x0F;
  if (f.extended) {
    // SOF, base identifier, SRR, IDE, identifier extension, RTR, r1, r0, DLC
    head = (uint64_t((f.id >> 18) & 0x7FF) << 27) | (1ull << 26) | (1ull << 25) | (uint64_t(f.id & 0x3FFFF) << 7) |
           (rtr << 6) | dlc;
    head_n = 39;
  } else {
    // SOF, identifier, RTR, IDE, r0, DLC
    head = (uint64_t(f.id & 0x7FF) << 7) | (rtr << 6) | dlc;
    head_n = 19;
  }
  std::memcpy(data, f.data, sizeof data);
  Crc15 c;
  c.First(head, head_n);
  for (int i = 0; i < data_n; ++i) c.Byte(data[i]);
  crc = c.crc;
}

int CanWireBits::Bit(int p) const {
  if (p < head_n) return int(head >> (head_n - 1 - p)) & 1;
  p -= head_n;
  if (p < 8 * data_n) return (data[p / 8] >> (7 - p % 8)) & 1;
  p -= 8 * data_n;
  return p < 15 ? (crc >> (14 - p)) & 1 : 0;
}

int CanWireBits::Stuffed() const {
  Stuffing s;
  s.Bits(head, head_n);
  for (int i = 0; i < data_n; ++i) s.Byte(data[i]);
  s.Bits(crc, 15);
  return Count() + s.stuffs;
}

int CanWireBits::FirstDifference(const CanWireBits& o) const {
  const int n = std::min(Count(), o.Count());
  for (int p = 0; p < n; ++p)
    if (Bit(p) != o.Bit(p)) return p;
  return n;
}

int CanStuffedBits(const CanFrame& f) { return CanWireBits(f).Stuffed(); }

int CanStuffBits(const CanFrame& f) {
  const CanWireBits b(f);
  return b.Stuffed() - b.Count();
}

// CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame.
int CanFrameBits(const CanFrame& f) { return CanStuffedBits(f) + 10; }

// BTR0 = 00h and BTR1 = 1Ch give a quantum of 125 ns and 1 + 13 + 2 = 16 quanta, so 2 us per bit
// or 500 kbit/s.
Time CanBitTimeFromBtr(uint8_t btr0, uint8_t btr1) {
  Time tq = Time((btr0 & 0x3F) + 1) * 125 * kNs;  // 2 (BRP + 1) periods of 16 MHz
  int quanta = 1 + ((btr1 & 0x0F) + 1) + (((btr1 >> 4) & 0x07) + 1);
  return tq * quanta;
}

// The two limits are the usual CAN oscillator conditions for one node. The smaller is doubled
// because two nodes may deviate in opposite directions, and SameRate compares their whole
// difference. For 00h/1Ch the limits are 2/412 and 1/320, so the result is 0.00625.
double CanToleranceFromBtr(uint8_t btr0, uint8_t btr1) {
  double ps1 = (btr1 & 0x0F) + 1, ps2 = ((btr1 >> 4) & 0x07) + 1, sjw = ((btr0 >> 6) & 3) + 1;
  double n = 1 + ps1 + ps2;
  double df1 = std::min(ps1, ps2) / (2 * (13 * n - ps2));
  double df2 = sjw / (20 * n);
  return 2 * std::min(df1, df2);
}

// A rate of 0 gives bit time 0, which SameRate and TryStart treat as no usable rate.
Time CanBitTimeFromRate(uint32_t bits_per_second) {
  return bits_per_second ? Time(kSec / bits_per_second) : 0;
}

// Returns true just once, on the step into bus-off: from 0 that is the 32nd failure, when the
// counter reaches 256. A missing ACK no longer counts once the node is passive, so a node alone on
// the bus doesn't go bus-off for lack of a partner.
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

CanBus::CanBus(Machine& m, bool keep_log) : m_(m), keep_log_(keep_log), step_(m, [this] {
  void (CanBus::*fn)(Time) = step_fn_;
  (this->*fn)(step_at_);
}) {}

// Pending events capture this bus, so they are cancelled before it goes, and the nodes are told so
// that they stop using it.
CanBus::~CanBus() {
  CancelFrameEvents();
  for (CanNode* n : nodes_) n->BusGone();
}

void CanBus::Attach(CanNode* n) {
  if (std::find(nodes_.begin(), nodes_.end(), n) == nodes_.end()) nodes_.push_back(n);
}

void CanBus::Detach(CanNode* n) {
  // Withdraw comes first because it must still find the node among the senders to cut a frame in
  // progress.
  Withdraw(n);
  nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), n), nodes_.end());
  if (leader_ == n) leader_ = nullptr;
}

void CanBus::AddObserver(std::function<void(const Record&)> fn) {
  observers_.push_back(std::move(fn));
  // A frame already on the bus reaches it too, with its sender.
  if (state_ != State::kIdle && !named_) NameSenders();
}

bool CanBus::SameRate(const CanNode* n, Time bit_time) const {
  if (n->FollowsAnyRate()) return true;
  Time nb = n->BitTime();
  if (nb <= 0 || bit_time <= 0) return false;
  // The tolerance is a fraction of the frame's bit time, not of the node's own.
  return double(std::llabs(nb - bit_time)) <= n->Tolerance() * double(bit_time);
}

// Callbacks may make a node leave the bus (bus-off, reset mode), which edits the lists.
CanBus::Snapshot CanBus::Copy(const std::vector<CanNode*>& v) { return Snapshot(v); }

bool CanBus::IsSender(const CanNode* n) const {
  for (const CanNode* x : senders_)
    if (x == n) return true;
  return false;
}

void CanBus::CancelFrameEvents() {
  step_.Cancel();
  for (EventQueue::Id id : events_) m_.Cancel(id);
  events_.clear();
}

void CanBus::Track(EventQueue::Id id) {
  // Ids of events that have run are pruned here, so the list doesn't grow with the traffic.
  events_.erase(std::remove_if(events_.begin(), events_.end(), [this](EventQueue::Id e) { return !m_.EventPending(e); }),
                events_.end());
  events_.push_back(id);
}

// The frame's steps follow one another, so one timer carries them; a second step while
// one is pending would get an event of its own.
void CanBus::Schedule(Time t, void (CanBus::*fn)(Time)) {
  if (step_.Pending()) {
    ScheduleApart(t, fn);
    return;
  }
  step_fn_ = fn;
  step_at_ = t;
  step_.At(t);
}

void CanBus::ScheduleApart(Time t, void (CanBus::*fn)(Time)) {
  Track(m_.At(t, [this, fn, t] { (this->*fn)(t); }));
}

void CanBus::Kick(CanNode*) {
  // While the bus is busy the request needs no note, since GoIdle asks the nodes again.
  if (state_ == State::kIdle) TryStart(std::max(m_.Now(), quiet_since_));
}

void CanBus::Listen(CanNode* n) {
  for (auto& l : listeners_)
    if (l.n == n) return;
  // A node already listening keeps its earlier start time; calling Listen again does not restart
  // its wait.
  listeners_.push_back({n, m_.Now()});
  if (state_ == State::kIdle) CheckListeners(m_.Now());
}

// A listener joins after 11 of its own bit times of quiet, counted from the later of its call and
// the start of the quiet period. Those not yet due get a recheck, which does nothing if traffic
// has since moved quiet_since_. Callbacks run after the loop, because they may change listeners_.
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
  // The questions have no side effects; most nodes have nothing to send, so that first.
  for (CanNode* n : nodes_) {
    if (!n->TxRequest(t) || !n->OnBus() || n->BitTime() <= 0) continue;
    leader_ = n;
    sof_ = t;
    bit_ = n->BitTime();
    state_ = State::kSof;
    quiet_since_ = kNever;
    Schedule(t + bit_, &CanBus::Arbitrate);
    return;
  }
}

// Bit by bit through the arbitration field: a recessive bit where another node sends
// dominant loses. The field ends with IDE for standard frames, with RTR for extended.
// Leaves the winners in contenders_, in their order, the losers in losers_, and returns
// the first bit at which a winner's frame differs from the first winner's (-1: they all
// send the same frame).
int CanBus::Contest() {
  std::vector<Contender>& c = contenders_;
  std::vector<CanWireBits> bits;
  bits.reserve(c.size());
  for (const Contender& x : c) bits.emplace_back(*x.f);
  for (int p = 1; c.size() > 1; ++p) {
    bool all_ext = true;
    for (const Contender& x : c) all_ext &= x.f->extended;
    if (p > (all_ext ? 32 : 13)) break;
    bool dominant = false;
    for (const CanWireBits& b : bits) dominant |= b.Bit(p) == 0;
    if (!dominant) continue;
    size_t keep = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      if (bits[i].Bit(p) == 0) {
        c[keep] = c[i];
        bits[keep] = bits[i];
        ++keep;
      } else {
        losers_.push_back({c[i].n, p - 1});
      }
    }
    c.resize(keep);
    bits.erase(bits.begin() + long(keep), bits.end());
  }
  for (size_t i = 1; i < c.size(); ++i)
    if (!c[i].f->SameAs(*c[0].f)) return bits[i].FirstDifference(bits[0]);
  return -1;
}

void CanBus::Arbitrate(Time t) {
  contenders_.clear();
  for (CanNode* n : nodes_) {
    const CanFrame* f = n->TxRequest(sof_);
    if (f && n->OnBus() && SameRate(n, bit_)) contenders_.push_back({n, f});
  }
  if (contenders_.empty()) {
    GoIdle(t);
    return;
  }
  losers_.clear();
  const int collision_bit = contenders_.size() > 1 ? Contest() : -1;
  frame_ = *contenders_[0].f;
  senders_.clear();
  receivers_.clear();
  for (const Contender& x : contenders_) senders_.push_back(x.n);
  for (CanNode* n : nodes_)
    if (n->OnBus() && !IsSender(n)) receivers_.push_back(n);
  bits_ = CanWireBits(frame_).Stuffed();
  state_ = State::kFrame;
  named_ = false;
  if (Recorded()) NameSenders();

  for (CanNode* n : Copy(senders_)) n->TxStarted(sof_);
  for (CanNode* n : Copy(receivers_))
    if (SameRate(n, bit_)) n->RxStarted(sof_);
  if (!losers_.empty()) TellLosers();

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

// A node that lost learns it at the bit after the one it lost at.
void CanBus::TellLosers() {
  for (auto& l : losers_) {
    CanNode* n = l.first;
    int bit = l.second;
    Time at = sof_ + Time(bit + 2) * bit_;
    Track(m_.At(at, [this, n, bit, at] {
      if (std::find(nodes_.begin(), nodes_.end(), n) != nodes_.end()) n->ArbitrationLost(bit, at);
    }));
  }
}

void CanBus::NameSenders() {
  sender_name_.clear();
  for (CanNode* n : senders_) {
    if (!sender_name_.empty()) sender_name_ += '+';
    sender_name_ += n->NodeName();
  }
  named_ = true;
}

// The error is found at time t: an error flag (6), its delimiter (8), intermission (3).
void CanBus::ErrorAt(Time t, Outcome why, CanError tx_error, CanError rx_error) {
  Track(m_.At(t, [this, t, why, tx_error, rx_error] {
    state_ = State::kError;  // a node that leaves now (bus-off) cuts nothing more
    for (CanNode* n : Copy(senders_)) n->TxFailed(tx_error, t);
    for (CanNode* n : Copy(receivers_))
      if (n->OnBus()) n->RxFailed(rx_error, t);
    // The 14 bits are the flag and its delimiter; Finish adds the intermission itself.
    Finish(t + 14 * bit_, why);
  }));
}

// One matching receiver is enough to acknowledge. The senders don't count, even when several send
// the same frame.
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
  // Read before TxFailed runs, as that call can change a sender's error state.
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
    // The frame is copied for the later delivery at eof, 8 bits after the flag starts. Finish sets
    // the return to idle at 17 bits, so receivers_ is still filled by then and shows which nodes
    // have left meanwhile.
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
  // Leaving the frame state first means that a sender which drops off in its callback is not
  // treated as cutting the frame.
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
  if (Recorded()) {
    Record r;
    r.start = sof_;
    r.end = end;
    r.frame = frame_;
    r.sender = sender_name_;
    r.outcome = o;
    r.bit_time = bit_;
    r.bits = bits_ + 10;  // through the end of frame, as CanFrameBits(frame_) counts
    if (keep_log_) log_.push_back(r);
    for (auto& fn : observers_) fn(r);
  }
  state_ = State::kError;
  quiet_since_ = end - 8 * bit_;  // ACK or error delimiter, end of frame, intermission
  // A delivery still due (passive ACK error) has an event of its own.
  Schedule(end + 3 * bit_, &CanBus::GoIdle);
}

void CanBus::GoIdle(Time t) {
  state_ = State::kIdle;
  if (quiet_since_ == kNever) quiet_since_ = t;
  senders_.clear();
  receivers_.clear();
  if (!listeners_.empty()) CheckListeners(t);
  TryStart(t);
}

void CanBus::Withdraw(CanNode* n) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [n](const Listener& l) { return l.n == n; }),
                   listeners_.end());
  receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), n), receivers_.end());
  // A leaving sender matters only in the frame state and when nobody else is sending the same
  // frame. During SOF nothing has to be cut, since Arbitrate asks the nodes afresh.
  if (!IsSender(n)) return;
  senders_.erase(std::remove(senders_.begin(), senders_.end(), n), senders_.end());
  if (state_ != State::kFrame || !senders_.empty()) return;
  // The only transmitter stopped driving: the receivers find a stuff error 6 bits later.
  CancelFrameEvents();
  // Stuffing allows at most five equal bits, so the sixth recessive one reveals the break.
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
  // The wake event captures this peer and must not outlive it. bus_ is tested because the bus may
  // have gone first.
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

// The frame stays at the head of the queue until TxDone, so a failed or outvoted one is offered
// again without further action. The pointer refers into the queue and must not be kept across
// changes to it.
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
  ++tx_count_;
  if (keep_records_) tx_.push_back({t, queue_.front(), true});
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
  // Counted from the start of the error flag: 14 bits of flag and delimiter, 3 of intermission and
  // the 8 extra.
  if (err_.Passive()) Suspend(t + 25 * BitTime());
}

void CanTestPeer::ArbitrationLost(int, Time) { ++arb_lost_; }

void CanTestPeer::RxDone(const CanFrame& f, Time t) {
  err_.RxOk();
  ++rx_count_;
  if (keep_records_) rx_.push_back({rx_start_, t, f});
  if (on_receive) on_receive(f, t);
}

}  // namespace sim

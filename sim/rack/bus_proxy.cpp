/*
 * Answers the bus from a local picture of the module's controller, view_, without waiting for the
 * module's process. Bus callbacks go through Send, which numbers and queues a note, applies its
 * expected effect to view_ with Foresee, and passes it to the member. Report rebuilds view_ from
 * the module's own state and replays the queued notes that state does not yet cover.
 */
#include "bus_proxy.h"

#include "can_records.h"

namespace rack {

using sim::CanError;
using sim::Time;

BusProxy::BusProxy(sim::CanBus& bus, std::string name, std::function<void(const CanNote&)> to_member)
    : bus_(&bus), name_(std::move(name)), to_member_(std::move(to_member)) {
  bus_->Attach(this);
}

BusProxy::~BusProxy() {
  if (!bus_) return;
  // The pending wake event captures this node, so it must not outlive it.
  if (wake_) bus_->M().Cancel(wake_);
  bus_->Detach(this);
}

void BusProxy::Report(const CanState& s) {
  if (retired_) return;
  View v;
  v.bit_time = s.bit_time;
  v.tolerance = s.tolerance;
  v.follows_any_rate = s.follows_any_rate;
  v.on_bus = s.on_bus;
  v.acknowledges = s.acknowledges;
  v.retries = s.retries;
  v.has_frame = s.has_frame;
  v.frame = FromWire(s.frame);
  v.err.tec = s.tec;
  v.err.rec = s.rec;
  v.err.bus_off = s.bus_off;
  // A module without counters of its own says only whether it is error active.
  if (!s.error_active && v.err.Active()) v.err.tec = 128;
  // The suspension end is worked out only in Foesee, so it is carried over from the old view.
  v.resume_at = view_.resume_at;
  while (!unapplied_.empty() && unapplied_.front().number <= s.notes_applied) unapplied_.pop_front();
  // With notes 1 to 5 sent and notes_applied at 3, notes 4 and 5 are replayed here.
  for (const CanNote& n : unapplied_) Foresee(&v, n);
  view_ = v;
  if (bus_ && TxRequest(bus_->M().Now())) bus_->Kick(this);
}

void BusProxy::Retire() {
  // Must precede retired_, since Command does nothing once that is set.
  Command(CanCommandKind::kWithdraw);
  view_ = View{};
  retired_ = true;
}

void BusProxy::Command(CanCommandKind kind) {
  if (!bus_ || retired_) return;
  if (kind == CanCommandKind::kWithdraw) {
    view_.on_bus = false;
    bus_->Withdraw(this);
  } else if (kind == CanCommandKind::kListen) {
    bus_->Listen(this);
  }
}

const sim::CanFrame* BusProxy::TxRequest(Time t) {
  if (!OnBus() || !view_.has_frame || t < view_.resume_at) return nullptr;
  return &view_.frame;
}

// What the controller does by itself at each call of the bus (see the controller model).
void BusProxy::Foresee(View* v, const CanNote& n) {
  const Time bit = v->bit_time;
  switch (n.kind) {
    case CanNoteKind::kTxDone: {
      // Sampled before TxOk changes the counters: the suspension depends on the state in which the
      // frame was sent. With a bit time of 2000, resume_at is 22000 after the note.
      const bool passive = v->err.Passive();
      v->has_frame = false;
      v->err.TxOk();
      if (passive) v->resume_at = n.at + 11 * bit;
      break;
    }
    case CanNoteKind::kTxFailed:
      if (v->err.TxError(CanError(n.error) == CanError::kAck)) {
        v->err.tec = 127;
        v->err.rec = 0;
        v->on_bus = v->has_frame = false;
        break;
      }
      if (!v->retries) v->has_frame = false;
      // Unlike after a success, the state is tested after the counters moved, so the error that
      // makes the node passive already suspends it.
      if (v->err.Passive()) v->resume_at = n.at + 25 * bit;
      break;
    case CanNoteKind::kArbitrationLost:
      if (!v->retries) v->has_frame = false;
      break;
    case CanNoteKind::kRxDone: v->err.RxOk(); break;
    case CanNoteKind::kRxFailed: v->err.RxError(); break;
    case CanNoteKind::kIntegrated: v->on_bus = true; break;
    default: break;
  }
}

void BusProxy::Send(CanNote n) {
  n.number = ++sent_;
  unapplied_.push_back(n);
  const Time resume = view_.resume_at;
  Foresee(&view_, n);
  to_member_(n);
  // A wake is scheduled only when this note moved the suspension end.
  if (view_.resume_at != resume) WakeAt(view_.resume_at);
}

// A suspended transmitter takes part again at `t` without a word from its module.
void BusProxy::WakeAt(Time t) {
  if (!bus_) return;
  if (wake_) bus_->M().Cancel(wake_);
  wake_ = bus_->M().At(t, [this] {
    // Cleared first, so that neither WakeAt nor the destructor cancels an event that has already
    // fired.
    wake_ = 0;
    if (bus_) bus_->Kick(this);
  });
}

namespace {
CanNote Note(CanNoteKind k, Time t) {
  CanNote n{};
  n.kind = k;
  n.at = t;
  return n;
}
CanNote ErrorNote(CanNoteKind k, CanError e, Time t) {
  CanNote n = Note(k, t);
  n.error = uint8_t(e);
  return n;
}
}  // namespace

void BusProxy::TxStarted(Time t) { Send(Note(CanNoteKind::kTxStarted, t)); }
void BusProxy::TxDone(Time t) { Send(Note(CanNoteKind::kTxDone, t)); }
void BusProxy::TxFailed(CanError e, Time t) { Send(ErrorNote(CanNoteKind::kTxFailed, e, t)); }
void BusProxy::ArbitrationLost(int bit, Time t) {
  CanNote n = Note(CanNoteKind::kArbitrationLost, t);
  n.bit = int16_t(bit);
  Send(n);
}
void BusProxy::RxStarted(Time t) { Send(Note(CanNoteKind::kRxStarted, t)); }
void BusProxy::RxDone(const sim::CanFrame& f, Time t) {
  CanNote n = Note(CanNoteKind::kRxDone, t);
  n.frame = ToWire(f);
  Send(n);
}
void BusProxy::RxFailed(CanError e, Time t) { Send(ErrorNote(CanNoteKind::kRxFailed, e, t)); }
void BusProxy::Integrated(Time t) { Send(Note(CanNoteKind::kIntegrated, t)); }

}  // namespace rack

#include "events.h"

#include <utility>

namespace sim {

// ---- heap

void EventQueue::SiftUp(size_t i) {
  Entry e = heap_[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!Before(e, heap_[parent])) break;
    Place(i, heap_[parent]);
    i = parent;
  }
  Place(i, e);
}

void EventQueue::SiftDown(size_t i) {
  Entry e = heap_[i];
  const size_t n = heap_.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
    if (!Before(heap_[child], e)) break;
    Place(i, heap_[child]);
    i = child;
  }
  Place(i, e);
}

void EventQueue::Push(uint32_t slot, Time when, uint64_t seq) {
  heap_.push_back(Entry{when, seq, slot});
  slots_[slot].pos = int32_t(heap_.size() - 1);
  SiftUp(heap_.size() - 1);
  Lower(when);
}

void EventQueue::Remove(uint32_t slot) {
  Slot& s = slots_[slot];
  size_t i = size_t(s.pos);
  s.pos = -1;
  s.later = false;
  Entry last = heap_.back();
  heap_.pop_back();
  if (i < heap_.size()) {
    Place(i, last);
    if (i > 0 && Before(last, heap_[(i - 1) / 2])) SiftUp(i);
    else SiftDown(i);
  }
  Settle();
}

void EventQueue::Settle() {
  while (!heap_.empty()) {
    Slot& s = slots_[heap_[0].slot];
    if (!s.later) return;
    s.later = false;
    heap_[0].when = s.later_when;
    heap_[0].seq = s.later_seq;
    SiftDown(0);
  }
}

// ---- slots

uint32_t EventQueue::TakeSlot() {
  if (!free_.empty()) {
    uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  slots_.emplace_back();
  return uint32_t(slots_.size() - 1);
}

void EventQueue::Release(uint32_t slot) {
  Slot& s = slots_[slot];
  ++s.gen;
  s.timer = nullptr;
  free_.push_back(slot);
}

const EventQueue::Slot* EventQueue::SlotOf(Id id) const {
  uint64_t slot = (id & kSlotMask);
  if (slot == 0 || slot > slots_.size()) return nullptr;
  const Slot& s = slots_[size_t(slot - 1)];
  if (s.timer || s.gen != (id >> kSlotBits)) return nullptr;
  return &s;
}

// ---- one-off events

EventQueue::Id EventQueue::At(Time when, Fn fn) {
  uint32_t slot = TakeSlot();
  Slot& s = slots_[slot];
  s.fn = std::move(fn);
  Push(slot, when, seq_++);
  return (s.gen << kSlotBits) | (uint64_t(slot) + 1);
}

void EventQueue::Cancel(Id id) {
  const Slot* s = SlotOf(id);
  if (!s || s->pos < 0) return;
  uint32_t slot = uint32_t((id & kSlotMask) - 1);
  Remove(slot);
  slots_[slot].fn = nullptr;
  Release(slot);
}

bool EventQueue::Pending(Id id) const {
  const Slot* s = SlotOf(id);
  return s && s->pos >= 0;
}

bool EventQueue::RunTop(Time now) {
  uint32_t slot = heap_[0].slot;
  while (slots_[slot].firing) {
    // Called from within that timer's callback: its entry goes now.
    Remove(slot);
    if (heap_.empty() || heap_[0].when > now) return false;
    slot = heap_[0].slot;
  }
  const Fn* timer = slots_[slot].timer;
  if (!timer) {
    RunOneOff(slot);
    return true;
  }
  // The Timer may be re-armed, or destroyed, by its own callback.
  slots_[slot].firing = true;
  (*timer)();
  Slot& s = slots_[slot];
  if (s.firing) {
    s.firing = false;
    if (s.pos >= 0) Remove(slot);
  }
  return true;
}

[[gnu::noinline]] void EventQueue::RunOneOff(uint32_t slot) {
  Remove(slot);
  Slot& s = slots_[slot];
  Fn fn = std::move(s.fn);
  s.fn = nullptr;
  Release(slot);
  fn();
}

// ---- persistent slots

uint32_t EventQueue::NewSlot(const Fn* fn) {
  uint32_t slot = TakeSlot();
  slots_[slot].timer = fn;
  return slot;
}

void EventQueue::FreeSlot(uint32_t slot) {
  Disarm(slot);
  Release(slot);
}

void EventQueue::Rekey(uint32_t slot, Time when, uint64_t seq) {
  const size_t i = size_t(slots_[slot].pos);
  Entry& e = heap_[i];
  const bool earlier = Before(Entry{when, seq, slot}, e);
  e.when = when;
  e.seq = seq;
  if (earlier) SiftUp(i);
  else SiftDown(i);
  Settle();
  Lower(when);
}

void EventQueue::Arm(uint32_t slot, Time when) {
  Slot& s = slots_[slot];
  const uint64_t seq = seq_++;
  if (s.firing) {
    s.firing = false;
    if (s.pos >= 0) {
      Rekey(slot, when, seq);
      return;
    }
  }
  if (s.pos < 0) {
    Push(slot, when, seq);
    return;
  }
  if (s.pos > 0 && when >= heap_[size_t(s.pos)].when) {
    // Later than where it stands: the entry stays put until it reaches the top.
    s.later = true;
    s.later_when = when;
    s.later_seq = seq;
    return;
  }
  s.later = false;
  Rekey(slot, when, seq);
}

void EventQueue::Disarm(uint32_t slot) {
  Slot& s = slots_[slot];
  s.firing = false;
  if (s.pos >= 0) Remove(slot);
}

Time EventQueue::ArmedAt(uint32_t slot) const {
  const Slot& s = slots_[slot];
  if (s.pos < 0 || s.firing) return kNever;
  return s.later ? s.later_when : heap_[size_t(s.pos)].when;
}

}  // namespace sim

/*
 * Entries sit in a binary heap ordered by time and sequence, while pos_ maps each slot back to its
 * heap index so that cancelling or re-arming finds it without a search. At and Arm put keys in,
 * and RunTop takes the top one and runs either a one-off callback or a timer's. A timer may stand
 * under an earlier key than its real one; Settle corrects this whenever the top may have changed,
 * since NextTime trusts heap_[0].
 */
#include "events.h"

#include <algorithm>
#include <utility>

namespace sim {

// ---- heap

void EventQueue::SiftUp(size_t i, Entry e) {
  // The entry is held aside while later parents move down into the gap, and is written once at the
  // end. Index 4 has its parent at (4 - 1) / 2 = 1.
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!Before(e, heap_[parent])) break;
    Place(i, heap_[parent]);
    i = parent;
  }
  Place(i, e);
}

void EventQueue::SiftDown(size_t i, Entry e) {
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
  heap_.emplace_back();
  SiftUp(heap_.size() - 1, Key(when, seq, slot));
  Lower(when);
}

void EventQueue::Remove(uint32_t slot) {
  // The slot must be queued; -1 would turn into a huge index.
  size_t i = size_t(pos_[slot]);
  pos_[slot] = -1;
  DropLater(slots_[slot]);
  Entry last = heap_.back();
  heap_.pop_back();
  if (i < heap_.size()) {
    // The last entry may come from another branch of the heap, so it can belong above the gap as
    // well as below it.
    if (i > 0 && Before(last, heap_[(i - 1) / 2])) SiftUp(i, last);
    else SiftDown(i, last);
  }
  Settle();
}

void EventQueue::SettleTop() {
  while (!heap_.empty()) {
    const uint32_t slot = heap_[0].slot();
    Slot& s = slots_[slot];
    if (!s.later) return;
    DropLater(s);
    SiftDown(0, Key(s.later_when, s.later_seq, slot));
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
  pos_.push_back(-1);
  return uint32_t(slots_.size() - 1);
}

void EventQueue::Release(uint32_t slot) {
  Slot& s = slots_[slot];
  // The new generation makes Ids already handed out for this slot stale.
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
  Push(slot, when, NextSeq());
  // The slot is stored plus one, so the low bits are never 0: slot 0 in generation 1 gives
  // 1000001h.
  return (s.gen << kSlotBits) | (uint64_t(slot) + 1);
}

void EventQueue::Cancel(Id id) {
  const Slot* s = SlotOf(id);
  uint32_t slot = uint32_t((id & kSlotMask) - 1);
  if (!s || pos_[slot] < 0) return;
  Remove(slot);
  slots_[slot].fn = nullptr;
  Release(slot);
}

bool EventQueue::Pending(Id id) const {
  return SlotOf(id) && pos_[size_t((id & kSlotMask) - 1)] >= 0;
}

bool EventQueue::RunTop(Time now) {
  uint32_t slot = heap_[0].slot();
  // A firing timer at the top means this run is nested in that timer's callback.
  if (slots_[slot].firing) {
    if (!DropFiring(now)) return false;
    slot = heap_[0].slot();
  }
  const Fn* timer = slots_[slot].timer;
  if (!timer) {
    RunOneOff(slot);
    return true;
  }
  // The Timer may be re-armed, or destroyed, by its own callback.
  slots_[slot].firing = true;
  (*timer)();
  // Looked up only after the callback, which may have grown slots_ and moved its elements.
  Slot& s = slots_[slot];
  if (s.firing) {
    s.firing = false;
    // A nested run may already have removed the entry through DropFiring, which leaves the firing
    // mark set.
    if (pos_[slot] >= 0) Remove(slot);
  }
  return true;
}

[[gnu::noinline]] bool EventQueue::DropFiring(Time now) {
  while (slots_[heap_[0].slot()].firing) {
    Remove(heap_[0].slot());
    if (heap_.empty() || heap_[0].when > now) return false;
  }
  return true;
}

[[gnu::noinline]] void EventQueue::RunOneOff(uint32_t slot) {
  Remove(slot);
  Slot& s = slots_[slot];
  Fn fn = std::move(s.fn);
  s.fn = nullptr;
  // Released before the call, so the callback can reuse the slot, and cancelling its own Id does
  // nothing.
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
  const size_t i = size_t(pos_[slot]);
  const Entry key = Key(when, seq, slot);
  if (Before(key, heap_[i])) SiftUp(i, key);
  else SiftDown(i, key);
  Settle();
  Lower(when);
}

void EventQueue::Arm(uint32_t slot, Time when) {
  const uint64_t seq = NextSeq();
  Slot& s = slots_[slot];
  const int32_t pos = pos_[slot];
  if (s.firing) {
    s.firing = false;
    if (pos >= 0) {
      Rekey(slot, when, seq);
      return;
    }
  }
  if (pos < 0) {
    Push(slot, when, seq);
    return;
  }
  // The comparison is with the key in the heap, not the recorded one. Standing at 10 with 50
  // recorded, arming for 30 just replaces the record, while arming for 5 drops it and moves the
  // entry. The top entry is always given its new key at once.
  if (pos > 0 && when >= heap_[size_t(pos)].when) {
    // Later than where it stands: the entry stays put until it reaches the top.
    SetLater(s, when, seq);
    return;
  }
  DropLater(s);
  Rekey(slot, when, seq);
}

void EventQueue::Disarm(uint32_t slot) {
  Slot& s = slots_[slot];
  // Tells RunTop, when called from the timer's own callback, that nothing is left to clean up.
  s.firing = false;
  if (pos_[slot] >= 0) Remove(slot);
}

Time EventQueue::ArmedAt(uint32_t slot) const {
  const Slot& s = slots_[slot];
  if (pos_[slot] < 0 || s.firing) return kNever;
  return s.later ? s.later_when : heap_[size_t(pos_[slot])].when;
}

// Every key queued, in the heap or recorded as a timer's later key, gets the number of
// its place in their common order, 1 and up: the order of all keys stays as it was, so
// the heap stays a heap.
void EventQueue::Renumber() {
  struct Ref {
    Time when;
    uint64_t seq;
    int64_t where;  // >= 0: an index in heap_; < 0: the slot -1 - where's later key
  };
  std::vector<Ref> refs;
  for (size_t i = 0; i < heap_.size(); ++i) {
    refs.push_back(Ref{heap_[i].when, heap_[i].seq(), int64_t(i)});
    const Slot& s = slots_[heap_[i].slot()];
    // Slot 3 is stored as -4, and -1 - (-4) gives 3 back; the offset keeps slot 0 apart from heap
    // index 0.
    if (s.later) refs.push_back(Ref{s.later_when, s.later_seq, -1 - int64_t(heap_[i].slot())});
  }
  std::sort(refs.begin(), refs.end(),
            [](const Ref& a, const Ref& b) { return a.when < b.when || (a.when == b.when && a.seq < b.seq); });
  seq_ = 1;
  for (const Ref& r : refs) {
    // Each entry is rewritten where it stands, so pos_ stays valid.
    if (r.where >= 0) heap_[size_t(r.where)] = Key(r.when, seq_, heap_[size_t(r.where)].slot());
    else slots_[size_t(-1 - r.where)].later_seq = seq_;
    ++seq_;
  }
}

}  // namespace sim

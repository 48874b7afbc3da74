// Event queue of the virtual clock: callbacks ordered by (time, order of scheduling).
//
// A binary heap of (time, sequence) keys over a pool of slots; an entry is two words, the
// time and the sequence number with the slot in its low bits (the sequence alone orders
// two entries of one time). Sequence numbers run up to 2^40; before they would run out,
// the keys queued are numbered afresh in their order. Each slot's place in the heap is
// kept in an array of its own, which every move of an entry writes.
//
// A one-off event (At) takes a slot from the pool and gives it back when it runs or is
// cancelled, so scheduling allocates nothing once the pool has grown (a small callback
// sits inside its std::function). A Timer (below) owns one slot for its whole life: a
// device that reschedules its own event moves that slot's key, nothing else.
//
// Every (re)scheduling takes the next sequence number, exactly as a new event would, so
// events due at the same time run in the order they were last scheduled. A timer moved
// to a later time while it is not the earliest entry keeps its place in the heap and
// records the new key; the key takes effect when the entry comes to the top, so a
// watchdog restarted a thousand times a millisecond costs no heap work until then. The
// queue counts the keys so recorded: while there are none (the common case), a change
// at the top needs no look for one.
//
// A timer's entry stays in the heap while its callback runs, marked as firing (the timer
// is then not pending). A callback that arms its own timer again, the common case of a
// device, gives the entry its new key and sifts it once; otherwise the entry is removed
// when the callback returns. The order of events is that of their keys alone, whatever
// the shape of the heap.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "time.h"

namespace sim {

class EventQueue {
 public:
  using Id = uint64_t;  // 0 is never an event
  using Fn = std::function<void()>;

  // `seq_limit`: the sequence number at which the keys are numbered afresh (lower only
  // in tests).
  explicit EventQueue(uint64_t seq_limit = kSeqLimit) : seq_limit_(seq_limit) {}
  Id At(Time when, Fn fn);
  void Cancel(Id id);
  bool Pending(Id id) const;
  Time NextTime() const { return heap_.empty() ? kNever : heap_[0].when; }
  // Removes and runs the earliest event due at or before `now`; false if none is due.
  // The look at the top is inline: most calls find nothing (more) due.
  bool RunOneDue(Time now) { return !heap_.empty() && heap_[0].when <= now && RunTop(now); }

  // Every key that enters the heap lowers the due time of *c to its time (the machine's
  // time of the next thing to do).
  void WatchEarliest(DueClock* c) { earliest_ = c; }

  // ---- persistent slots (for Timer)
  uint32_t NewSlot(const Fn* fn);
  void FreeSlot(uint32_t slot);
  void Arm(uint32_t slot, Time when);
  void Disarm(uint32_t slot);
  bool Armed(uint32_t slot) const { return pos_[slot] >= 0 && !slots_[slot].firing; }
  Time ArmedAt(uint32_t slot) const;

 private:
  static constexpr int kSlotBits = 24;
  static constexpr uint64_t kSlotMask = (1ull << kSlotBits) - 1;
  static constexpr uint64_t kSeqLimit = 1ull << (64 - kSlotBits);

  struct Entry {
    Time when;
    uint64_t order;  // sequence << kSlotBits | slot
    uint32_t slot() const { return uint32_t(order & kSlotMask); }
    uint64_t seq() const { return order >> kSlotBits; }
  };
  static Entry Key(Time when, uint64_t seq, uint32_t slot) { return Entry{when, seq << kSlotBits | slot}; }
  struct Slot {
    uint64_t gen = 1;      // one-off slots: bumped on every release, part of the Id
    Fn fn;                 // a one-off event's callback
    const Fn* timer = nullptr;  // a persistent slot's callback (owned by its Timer)
    bool firing = false;   // a timer's entry whose callback runs (not pending)
    bool later = false;    // a later key is recorded for when the entry reaches the top
    Time later_when = 0;
    uint64_t later_seq = 0;
  };
  static bool Before(const Entry& a, const Entry& b) {
    return a.when < b.when || (a.when == b.when && a.order < b.order);
  }
  // The next sequence number (numbering the queued keys afresh first when they run out).
  uint64_t NextSeq() {
    if (seq_ >= seq_limit_) Renumber();
    return seq_++;
  }
  void Renumber();
  // Runs the top entry, which is due; false if it was a firing timer's and what is
  // left is not due.
  bool RunTop(Time now);
  // Called from within a timer's callback (a run nested in it) that finds that timer's
  // entry at the top: removes the firing entries there; false if what is left is not due.
  bool DropFiring(Time now);
  // Runs a one-off event (out of line: it moves a std::function, which the timers'
  // common path does not).
  void RunOneOff(uint32_t slot);
  uint32_t TakeSlot();
  void Release(uint32_t slot);
  void Push(uint32_t slot, Time when, uint64_t seq);
  void Remove(uint32_t slot);
  // Gives a queued entry a new key and moves it to its place.
  void Rekey(uint32_t slot, Time when, uint64_t seq);
  // Puts `e` in the place of heap_[i] and moves it up, or down, to where it belongs.
  void SiftUp(size_t i, Entry e);
  void SiftDown(size_t i, Entry e);
  void Place(size_t i, const Entry& e) {
    heap_[i] = e;
    pos_[e.slot()] = int32_t(i);
  }
  // Gives the top entry its recorded later key until the top has none; nothing to do
  // while no timer has one recorded (the common case).
  void Settle() {
    if (later_keys_ > 0) SettleTop();
  }
  void SettleTop();
  // Records a timer's later key, or drops it, keeping `later_keys_`.
  void SetLater(Slot& s, Time when, uint64_t seq) {
    later_keys_ += !s.later;
    s.later = true;
    s.later_when = when;
    s.later_seq = seq;
  }
  void DropLater(Slot& s) {
    later_keys_ -= s.later;
    s.later = false;
  }
  void Lower(Time when) {
    if (earliest_) earliest_->Lower(when);
  }
  const Slot* SlotOf(Id id) const;

  std::vector<Entry> heap_;
  std::vector<Slot> slots_;  // a one-off callback is moved out before it runs
  std::vector<int32_t> pos_;  // per slot: its index in heap_, -1 when not queued
  std::vector<uint32_t> free_;
  size_t later_keys_ = 0;  // slots with a later key recorded
  uint64_t seq_ = 1;
  uint64_t seq_limit_;
  DueClock* earliest_ = nullptr;
};

}  // namespace sim

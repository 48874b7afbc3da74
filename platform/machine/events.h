// Event queue of the virtual clock: callbacks ordered by (time, order of scheduling).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "time.h"

namespace sim {

class EventQueue {
 public:
  using Id = uint64_t;
  using Fn = std::function<void()>;

  Id At(Time when, Fn fn);
  void Cancel(Id id);
  bool Pending(Id id) const { return index_.count(id) != 0; }
  Time NextTime() const { return queue_.empty() ? kNever : queue_.begin()->first.first; }
  // Removes and runs the earliest event due at or before `now`; false if none is due.
  bool RunOneDue(Time now);

 private:
  using Key = std::pair<Time, Id>;
  std::map<Key, Fn> queue_;
  std::map<Id, Time> index_;
  Id next_id_ = 1;
};

}  // namespace sim

/*
 * Callbacks are kept sorted by (time, id), and a second map from id to time lets Cancel find an
 * event by its id alone.
 */
#include "events.h"

namespace sim {

EventQueue::Id EventQueue::At(Time when, Fn fn) {
  Id id = next_id_++;
  queue_.emplace(Key{when, id}, std::move(fn));
  index_.emplace(id, when);
  return id;
}

void EventQueue::Cancel(Id id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  queue_.erase(Key{it->second, id});
  index_.erase(it);
}

bool EventQueue::RunOneDue(Time now) {
  if (queue_.empty() || queue_.begin()->first.first > now) return false;
  auto it = queue_.begin();
  // Taken out of both maps before it runs, so the callback may schedule or cancel freely.
  Fn fn = std::move(it->second);
  index_.erase(it->first.second);
  queue_.erase(it);
  fn();
  return true;
}

}  // namespace sim

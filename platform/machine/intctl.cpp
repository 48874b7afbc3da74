#include "intctl.h"

namespace sim {

int BasicIntController::AddSource(const std::string& name, uint8_t type, uint8_t priority, bool level, bool masked) {
  sources_.push_back(Source{name, type, uint8_t(priority & 7), uint8_t(priority & 7), level, level, masked, masked});
  Changed();
  return int(sources_.size() - 1);
}

void BasicIntController::SetInput(int src, bool active) {
  Source& s = sources_[src];
  if (active == s.input) return;
  if (active) s.latched = true;
  s.input = active;
  Changed();
}

bool BasicIntController::Requested(int src) const {
  const Source& s = sources_[src];
  return s.level ? s.input : s.latched;
}

void BasicIntController::Eoi(uint8_t type) {
  for (Source& s : sources_)
    if (s.type == type) s.in_service = false;
  Changed();
}

void BasicIntController::EoiNonSpecific() {
  Source* best = nullptr;
  for (Source& s : sources_)
    if (s.in_service && (!best || s.priority < best->priority)) best = &s;
  if (best) best->in_service = false;
  Changed();
}

void BasicIntController::Reset() {
  for (Source& s : sources_) {
    s.priority = s.reset_priority;
    s.level = s.reset_level;
    s.masked = s.reset_masked;
    s.latched = s.in_service = false;
  }
  Changed();
}

int BasicIntController::SourceOfType(uint8_t type) const {
  for (size_t i = 0; i < sources_.size(); ++i)
    if (sources_[i].type == type) return int(i);
  return -1;
}

// One pass: the highest-priority request (the first of equals) and the highest priority
// in service, which holds back every request of the same or a lower priority.
int BasicIntController::Pending() {
  int best = -1;
  uint8_t best_priority = 8, in_service = 8;
  for (size_t i = 0; i < sources_.size(); ++i) {
    const Source& s = sources_[i];
    if (s.in_service) {
      if (s.priority < in_service) in_service = s.priority;
      continue;
    }
    if (s.masked || !(s.level ? s.input : s.latched)) continue;
    if (s.priority < best_priority) {
      best = int(i);
      best_priority = s.priority;
    }
  }
  if (best < 0 || in_service <= best_priority) return -1;
  return sources_[best].type;
}

void BasicIntController::Acknowledge(int type) {
  int i = SourceOfType(uint8_t(type));
  if (i < 0) return;
  sources_[i].in_service = true;
  sources_[i].latched = false;
}

}  // namespace sim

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

int BasicIntController::Pending() {
  int best = -1;
  for (size_t i = 0; i < sources_.size(); ++i) {
    const Source& s = sources_[i];
    if (s.masked || s.in_service || !Requested(int(i))) continue;
    if (best < 0 || s.priority < sources_[best].priority) best = int(i);
  }
  if (best < 0) return -1;
  for (const Source& s : sources_)
    if (s.in_service && s.priority <= sources_[best].priority) return -1;
  return sources_[best].type;
}

void BasicIntController::Acknowledge(int type) {
  int i = SourceOfType(uint8_t(type));
  if (i < 0) return;
  sources_[i].in_service = true;
  sources_[i].latched = false;
}

}  // namespace sim

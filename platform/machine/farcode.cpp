/*
 * Hands out far addresses for routines and resolves them back; both AddressOf forms go through
 * Add, which fills the two maps together.
 */
#include "farcode.h"

#include <utility>

namespace sim {

uint32_t FarCodeRegistry::AddressOf(const void* key, Routine fn) { return Add(key, Code{std::move(fn)}); }

uint32_t FarCodeRegistry::AddressOf(void (*plain)()) {
  return Add(reinterpret_cast<const void*>(plain), Code{{}, plain});
}

uint32_t FarCodeRegistry::Add(const void* key, Code code) {
  auto it = by_key_.find(key);
  // A known key keeps its first address, and the code passed this time is dropped.
  if (it != by_key_.end()) return it->second;
  uint32_t k = uint32_t(by_key_.size());
  uint32_t seg = kSegBase + k;
  // For k = 2 the segment is 0x1802 and the offset 0x0030, giving 0x18020030.
  uint32_t off = (kOffStep * (k + 1)) & 0xFFFF;
  uint32_t addr = (seg << 16) | off;
  by_key_.emplace(key, addr);
  by_address_.emplace(addr, std::move(code));
  return addr;
}

const FarCodeRegistry::Code* FarCodeRegistry::Resolve(uint32_t seg_off) const {
  auto it = by_address_.find(seg_off);
  return it == by_address_.end() ? nullptr : &it->second;
}

}  // namespace sim

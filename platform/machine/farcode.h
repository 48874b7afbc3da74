// Far code pointers: routines of the system code (and the OS stand-in) get far addresses
// as a linker would give them. Routine k is placed at segment kSegBase + k, offset
// kOffStep * (k + 1): no mixture of one routine's offset with another's segment is an
// address of any routine, so a vector written half-way never resolves to a wrong routine.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

namespace sim {

using Routine = std::function<void()>;

class FarCodeRegistry {
 public:
  static constexpr uint16_t kSegBase = 0x1800;
  static constexpr uint16_t kOffStep = 0x0010;

  // The far address (seg << 16 | off) of a routine identified by `key` (its function
  // pointer for system code); registers it on first use.
  uint32_t AddressOf(const void* key, Routine fn);
  // The routine at a far address, or nullptr. The pointer stays valid while routines are added.
  const Routine* Resolve(uint32_t seg_off) const;

 private:
  std::map<const void*, uint32_t> by_key_;
  std::unordered_map<uint32_t, Routine> by_address_;  // nodes never move
};

}  // namespace sim

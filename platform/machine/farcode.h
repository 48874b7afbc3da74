// Far code pointers: routines of the system code (and the OS stand-in) get far addresses
// as a linker would give them. Routine k is placed at segment kSegBase + k, offset
// kOffStep * (k + 1): no mixture of one routine's offset with another's segment is an
// address of any routine, so a vector written half-way never resolves to a wrong routine.
// A routine registered from a plain function is called directly, not through a
// std::function that calls it.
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

  // What a far address holds: a routine, or a plain function.
  struct Code {
    Routine fn;
    void (*plain)() = nullptr;
    void operator()() const {
      if (plain) plain();
      else fn();
    }
  };

  // The far address (seg << 16 | off) of a routine identified by `key`; registers it on
  // first use.
  uint32_t AddressOf(const void* key, Routine fn);
  // The same for a plain function (system code's routines), which is its own key.
  uint32_t AddressOf(void (*plain)());
  // What a far address holds, or nullptr. The pointer stays valid while routines are added.
  const Code* Resolve(uint32_t seg_off) const;

 private:
  uint32_t Add(const void* key, Code code);

  std::map<const void*, uint32_t> by_key_;
  std::unordered_map<uint32_t, Code> by_address_;  // nodes never move
};

}  // namespace sim

// 1 MiB of real-mode memory, addressed by segment:offset (linear = seg * 16 + off, 20 bits).
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

class Memory {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  Memory() : bytes_(kSize, 0) {}

  static uint32_t Linear(uint16_t seg, uint16_t off) { return ((uint32_t(seg) << 4) + off) & (kSize - 1); }

  uint8_t Byte(uint32_t lin) const { return bytes_[lin & (kSize - 1)]; }
  void SetByte(uint32_t lin, uint8_t v) { bytes_[lin & (kSize - 1)] = v; }
  uint16_t Word(uint32_t lin) const { return uint16_t(Byte(lin) | (Byte(lin + 1) << 8)); }
  void SetWord(uint32_t lin, uint16_t v) { SetByte(lin, uint8_t(v)); SetByte(lin + 1, uint8_t(v >> 8)); }
  uint32_t Dword(uint32_t lin) const { return Word(lin) | (uint32_t(Word(lin + 2)) << 16); }
  void SetDword(uint32_t lin, uint32_t v) { SetWord(lin, uint16_t(v)); SetWord(lin + 2, uint16_t(v >> 16)); }

  // Interrupt vector n: offset word at 4n, segment word at 4n + 2; returned as seg << 16 | off.
  // (The table is the first KiB: its bytes never wrap around the end of memory.)
  uint32_t Vector(uint8_t n) const {
    const uint8_t* v = &bytes_[4u * n];
    return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
  }
  void SetVector(uint8_t n, uint32_t seg_off) { SetDword(4u * n, seg_off); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim

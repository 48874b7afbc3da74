// The configuration block of EEPROM block 7 (bytes 0-15) as a host's settings commands
// leave it, for tests, benchmarks and the fuzz target that start the module with stored
// settings. No test framework needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace storedcfg {

constexpr size_t kConfigAt = 0x700;  // EEPROM block 7

struct Config {
  uint8_t can_index = 11, btr0 = 0x00, btr1 = 0x14;  // CAN rate: table index and its pair
  uint32_t code = 0x00000000, mask = 0xFFFFFFFF;      // acceptance filter (accept all)
  uint8_t link_index = 0, link_data = 0, link_parity = 0;  // host link (bytes 11-13)
  uint8_t quiet = 0, single = 0;                           // mode flags (bytes 14-15)
};

// What the benchmarks and the fuzz target start from: 1 Mbit/s from the table, accept
// all, the host link's stored settings 7 and 8, quiet and single-frame mode off.
inline Config OneMbitAcceptAll() {
  Config c;
  c.link_index = 7;
  c.link_data = 8;
  return c;
}

// The 16 bytes of the block.
inline std::vector<uint8_t> Block(const Config& c) {
  return {c.can_index, c.btr0, c.btr1,
          uint8_t(c.code >> 24), uint8_t(c.code >> 16), uint8_t(c.code >> 8), uint8_t(c.code),
          uint8_t(c.mask >> 24), uint8_t(c.mask >> 16), uint8_t(c.mask >> 8), uint8_t(c.mask),
          c.link_index, c.link_data, c.link_parity, c.quiet, c.single};
}

// EEPROM content of `size` bytes (at least up to the block's end): blank (FFh) but for
// the block.
inline std::vector<uint8_t> Eeprom(const Config& c, size_t size = kConfigAt + 16) {
  std::vector<uint8_t> e(size < kConfigAt + 16 ? kConfigAt + 16 : size, 0xFF);
  const std::vector<uint8_t> b = Block(c);
  for (size_t i = 0; i < b.size(); ++i) e[kConfigAt + i] = b[i];
  return e;
}

}  // namespace storedcfg

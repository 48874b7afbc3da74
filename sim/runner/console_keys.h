// The controller's keyboard as a terminal or a program outside gives it: each byte that
// comes in becomes one key word for the controller OS's keyboard queue.
//
// - A line end is one Enter (000Dh), whichever way it comes: CR, LF, or CR LF (the LF right
//   after a CR is dropped, also when the two arrive in separate reads).
// - DEL (7Fh), which most terminals send for the backspace key, and BS (08h) are both
//   Backspace (0008h).
// - Every other byte b is the key word 00bbh: character code in bits 0-7, no scan code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class ConsoleKeys {
 public:
  static constexpr uint16_t kEnter = 0x000D, kBackspace = 0x0008;
  // Appends the key words of `bytes` to `keys`.
  void Feed(const std::string& bytes, std::vector<uint16_t>* keys);

 private:
  bool after_cr_ = false;
};

}  // namespace sim

/*
 * Turns raw input bytes into key words, remembering across calls whether the last byte was a CR so
 * a following LF adds nothing.
 */
#include "console_keys.h"

namespace sim {

void ConsoleKeys::Feed(const std::string& bytes, std::vector<uint16_t>* keys) {
  for (char ch : bytes) {
    uint8_t b = uint8_t(ch);
    bool lf_after_cr = b == '\n' && after_cr_;
    after_cr_ = b == '\r';
    if (lf_after_cr) continue;
    if (b == '\r' || b == '\n') keys->push_back(kEnter);
    else if (b == 0x7F || b == 0x08) keys->push_back(kBackspace);
    else keys->push_back(b);
  }
}

}  // namespace sim

/*
 * Turns one text line into a CAN frame in a single left-to-right pass: the identifier up to the
 * first '#', then a remote mark or data bytes, then an optional raw length code. Both payload
 * branches end in ParseRawDlc, which also rejects leftover text. The frame is built in a local
 * copy, so the caller's frame stays untouched on failure.
 */
#include "can_text.h"

#include "hex.h"

namespace sim {

namespace {

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

// "_X" with X a raw data length code 9-F; only after a length of 8.
bool ParseRawDlc(const std::string& s, size_t& i, uint8_t& dlc, std::string* error) {
  if (i >= s.size()) return true;
  if (s[i] != '_') return Fail(error, "unexpected '" + s.substr(i) + "' after the data");
  if (dlc != 8) return Fail(error, "a raw data length code (_9 to _F) needs 8 data bytes");
  int v = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
  // A missing digit gives -1 and fails the same test as 0 to 8; the size check rejects anything
  // after the digit.
  if (v < 9 || i + 2 != s.size()) return Fail(error, "raw data length code must be one hex digit 9 to F");
  dlc = uint8_t(v);
  i = s.size();
  return true;
}

}  // namespace

bool ParseCanText(const std::string& line, CanFrame* frame, std::string* error) {
  std::string s = line;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t hash = s.find('#');
  if (hash == std::string::npos) return Fail(error, "no '#' between identifier and data");
  CanFrame f;
  // At most 8 digits pass, so the 4-bit shifts below fit in 32 bits: "123" grows as 1, 12h, 123h.
  if (hash == 0 || (hash > 3 && hash != 8))
    return Fail(error, "identifier must have up to 3 hex digits (standard) or 8 (extended)");
  uint32_t id = 0;
  for (size_t i = 0; i < hash; ++i) {
    int v = HexValue(s[i]);
    if (v < 0) return Fail(error, "identifier is not hexadecimal");
    id = (id << 4) | uint32_t(v);
  }
  f.extended = hash == 8;
  if (!f.extended && id > 0x7FF) return Fail(error, "standard identifier above 7FF");
  if (f.extended && id > 0x1FFFFFFF) return Fail(error, "extended identifier above 1FFFFFFF");
  f.id = id;

  size_t i = hash + 1;
  if (i < s.size() && (s[i] == 'R' || s[i] == 'r')) {
    f.remote = true;
    ++i;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      f.dlc = uint8_t(s[i] - '0');
      if (f.dlc > 8) return Fail(error, "remote data length code must be 0 to 8 (9 to F after 8_)");
      ++i;
    }
    if (!ParseRawDlc(s, i, f.dlc, error)) return false;
  } else {
    int n = 0;
    while (i < s.size() && s[i] != '_') {
      // Dots count only between pairs: "11.22" passes, while ".11" and "1.1" fail as bad hex.
      if (s[i] == '.' && n > 0) {
        ++i;
        continue;
      }
      int hi = HexValue(s[i]);
      int lo = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      if (hi < 0 || lo < 0) return Fail(error, "data must be hex byte pairs");
      if (n == 8) return Fail(error, "more than 8 data bytes");
      f.data[n++] = uint8_t(hi << 4 | lo);
      i += 2;
    }
    f.dlc = uint8_t(n);
    if (!ParseRawDlc(s, i, f.dlc, error)) return false;
  }
  if (frame) *frame = f;
  return true;
}

}  // namespace sim

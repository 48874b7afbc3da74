// One hex digit, upper or lower case, strictly: for the runner's text formats.
#pragma once

namespace sim {

// The digit's value 0-15, or -1 when `c` is no hex digit.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace sim

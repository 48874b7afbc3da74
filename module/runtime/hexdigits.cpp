#include "hexdigits.h"

const char HexDigits[17] = "0123456789ABCDEF";

uint16_t AsciiToHex(uint16_t ch) {
  // Taken as a signed character: bytes 80h-FFh are negative and no digit.
  int8_t c = (int8_t)(uint8_t)ch;
  if (c >= '0' && c <= '9') return (uint16_t)(c - '0');
  if (c >= 'A' && c <= 'F') return (uint16_t)(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return (uint16_t)(c - 'a' + 10);
  return 0;
}

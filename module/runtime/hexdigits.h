// Hexadecimal digits: the digit table the interpreter writes replies with, and the
// character-to-value conversion the variants read hexadecimal fields with.
#ifndef Q4T_HEXDIGITS_H
#define Q4T_HEXDIGITS_H

#include <stdint.h>

// "0123456789ABCDEF" and a NUL; index with a 4-bit value.
extern const char HexDigits[17];

// Value 0 to 15 of a hexadecimal digit in the low 8 bits of ch; anything else gives 0.
uint16_t AsciiToHex(uint16_t ch);

#endif

// Hexadecimal digits: the table and the conversion of one character.
#include <gtest/gtest.h>

#include <cstring>

#include "hexdigits.h"

namespace {

TEST(HexDigits, TableHoldsUpperCaseDigitsAndEndsWithNul) {
  EXPECT_EQ(std::strlen(HexDigits), 16u);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(HexDigits[k], "0123456789ABCDEF"[k]);
  EXPECT_EQ(HexDigits[16], '\0');
}

TEST(HexDigits, AsciiToHexGivesTheDigitValueAndZeroForAnythingElse) {
  struct Case { uint16_t ch; uint16_t value; };
  // Only the low byte counts: 0141h gives 10 from 41h and FF37h gives 7 from 37h. Bit 7 is not
  // stripped, so B9h gives 0 and not 9. 2Fh, 3Ah, 40h, 47h, 60h and 67h lie just outside the digit
  // ranges.
  const Case cases[] = {
      {'0', 0},  {'7', 7},   {'9', 9},   {'A', 10},  {'C', 12},  {'c', 12},  {'F', 15},  {'f', 15},
      {'a', 10}, {'G', 0},   {'g', 0},   {' ', 0},   {0x2F, 0},  {0x3A, 0},  {0x40, 0},  {0x60, 0},
      {0x47, 0}, {0x67, 0},  {0xB0, 0},  {0xB9, 0},  {0x0141, 10}, {0xFF37, 7}, {0x00, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AsciiToHex(c.ch), c.value) << std::hex << c.ch;
}

}  // namespace

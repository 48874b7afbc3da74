// CAN frames as text lines: what each notation gives, how frames are written back, and
// the lines that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/can_text.h"

namespace {

using sim::CanFrame;
using sim::ParseCanText;

TEST(CanText, EachNotationGivesItsFrameAndIsWrittenBackTheSameWay) {
  struct Case {
    std::string line;
    uint32_t id;
    bool extended, remote;
    uint8_t dlc;
    std::vector<uint8_t> data;
    std::string written;  // as the frame is written back
  };
  const Case cases[] = {
      {"123#11223344", 0x123, false, false, 4, {0x11, 0x22, 0x33, 0x44}, "123#11223344"},
      {"123#", 0x123, false, false, 0, {}, "123#"},
      {"7FF#00", 0x7FF, false, false, 1, {0x00}, "7FF#00"},
      {"5#ab", 0x005, false, false, 1, {0xAB}, "005#AB"},
      {"12#11.22.33", 0x012, false, false, 3, {0x11, 0x22, 0x33}, "012#112233"},
      {"1234ABCD#", 0x1234ABCD, true, false, 0, {}, "1234ABCD#"},
      {"00000123#DEADBEEF", 0x123, true, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}, "00000123#DEADBEEF"},
      {"1FFFFFFF#0102030405060708", 0x1FFFFFFF, true, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "1FFFFFFF#0102030405060708"},
      {"123#R", 0x123, false, true, 0, {}, "123#R"},
      {"123#R5", 0x123, false, true, 5, {}, "123#R5"},
      {"123#r8", 0x123, false, true, 8, {}, "123#R8"},
      {"1234ABCD#R3", 0x1234ABCD, true, true, 3, {}, "1234ABCD#R3"},
      {"123#1122334455667788_9", 0x123, false, false, 9, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       "123#1122334455667788_9"},
      {"123#1122334455667788_f", 0x123, false, false, 15, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       "123#1122334455667788_F"},
      {"123#R8_F", 0x123, false, true, 15, {}, "123#R8_F"},
      {"123#R8_9", 0x123, false, true, 9, {}, "123#R8_9"},
      {"123#1122\r", 0x123, false, false, 2, {0x11, 0x22}, "123#1122"},
      {"123#1122  ", 0x123, false, false, 2, {0x11, 0x22}, "123#1122"},
  };
  for (const Case& c : cases) {
    CanFrame f;
    std::string error;
    ASSERT_TRUE(ParseCanText(c.line, &f, &error)) << c.line << ": " << error;
    EXPECT_EQ(f.id, c.id) << c.line;
    EXPECT_EQ(f.extended, c.extended) << c.line;
    EXPECT_EQ(f.remote, c.remote) << c.line;
    EXPECT_EQ(f.dlc, c.dlc) << c.line;
    EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.DataBytes()), c.data) << c.line;
    EXPECT_EQ(f.ToString(), c.written) << c.line;
    CanFrame again;
    ASSERT_TRUE(ParseCanText(f.ToString(), &again, &error)) << c.written;
    EXPECT_TRUE(again.SameAs(f)) << c.written;
  }
}

TEST(CanText, MalformedLinesAreRefusedWithAReason) {
  const char* bad[] = {
      "",
      "123",                         // no '#'
      "#11",                         // no identifier
      "1234#11",                     // 4 digits: neither standard nor extended
      "1234567#",                    // 7 digits
      "123456789#",                  // 9 digits
      "800#",                        // standard identifier above 7FF
      "20000000#",                   // extended identifier above 1FFFFFFF
      "12G#",                        // not hex
      "123#1",                       // half a byte
      "123#112",                     // odd number of digits
      "123#XY",                      // not hex data
      "123#112233445566778899",      // 9 data bytes
      "123#11223344556677_9",        // raw length code without 8 bytes
      "123#1122334455667788_8",      // raw length code must be 9-F
      "123#1122334455667788_",       // missing length code
      "123#1122334455667788_9A",     // two digits
      "123#R9",                      // remote length code above 8
      "123#R5_9",                    // raw code after a length other than 8
      "123#R8_",                     // missing raw code
      "123#RX",                      // junk after R
      "123#11 22",                   // blank inside the data
      "123#.11",                     // dot before the first byte
  };
  for (const char* line : bad) {
    CanFrame f;
    std::string error;
    EXPECT_FALSE(ParseCanText(line, &f, &error)) << "'" << line << "'";
    EXPECT_FALSE(error.empty()) << "'" << line << "'";
  }
}

}  // namespace

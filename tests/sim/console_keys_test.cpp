// Bytes from the controller console's outside end as key words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_keys.h"

namespace {

using Keys = std::vector<uint16_t>;

TEST(ConsoleKeys, EveryByteIsOneKeyAndEveryLineEndOneEnter) {
  struct Row {
    std::vector<std::string> reads;  // as they arrive
    Keys keys;
  };
  const Row rows[] = {
      {{"ab"}, {0x0061, 0x0062}},
      {{"1\r"}, {0x0031, 0x000D}},
      {{"1\n"}, {0x0031, 0x000D}},
      {{"1\r\n2"}, {0x0031, 0x000D, 0x0032}},
      {{"1\r", "\n2"}, {0x0031, 0x000D, 0x0032}},  // CR LF split across reads
      {{"\r\r\n\n"}, {0x000D, 0x000D, 0x000D}},
      {{"\n\r"}, {0x000D, 0x000D}},
      {{"x\x7f", "\b"}, {0x0078, 0x0008, 0x0008}},
      {{std::string("\0\xff", 2)}, {0x0000, 0x00FF}},
      {{"q"}, {0x0071}},
  };
  for (const Row& r : rows) {
    sim::ConsoleKeys ck;
    Keys got;
    for (const std::string& s : r.reads) ck.Feed(s, &got);
    EXPECT_EQ(got, r.keys) << r.reads[0];
  }
}

}  // namespace

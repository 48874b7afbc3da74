// The binary frame sender image on the bench: "|" user frames in, standard CAN frames and
// replies out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_bench.h"

namespace {

using bench::Bytes;
using bench::ImageBench;
using bench::kMs;
using bench::Printable;

// Each test gets a fresh fixture, so the image is booted anew before each test body runs.
struct Pkt2Can : ::testing::Test, ImageBench {
  Pkt2Can() { Boot(); }
};

// The second byte counts the two identifier bytes and the data, so 0x0A means eight data bytes and
// only 2 to 10 are accepted. The identifier comes low byte first and keeps 11 bits: 34 F2 is
// 0xF234, sent as 234. Data bytes equal to CR or "|" pass through as data.
TEST_F(Pkt2Can, EachUserFrameBecomesOneStandardDataFrame) {
  struct Case { std::string in; std::vector<std::string> frames; std::string reply; };
  const Case cases[] = {
      // the two frames of the partner programs
      {Bytes({0x7C, 0x0A, 0x00, 0x23, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
       {"123#1122334455667788"}, ""},
      {Bytes({0x7C, 0x0A, 0x00, 0x21, 0x03, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}),
       {"321#8877665544332211"}, ""},
      {Bytes({0x7C, 0x02, 0x00, 0x23, 0x01}), {"123#"}, ""},
      {Bytes({0x7C, 0x03, 0x00, 0x80, 0x00, 0x41}), {"080#41"}, ""},
      {Bytes({0x7C, 0x04, 0x00, 0xFF, 0x07, 0x01, 0x02}), {"7FF#0102"}, ""},
      {Bytes({0x7C, 0x04, 0x00, 0x00, 0x08, 0x01, 0x02}), {"000#0102"}, ""},
      {Bytes({0x7C, 0x06, 0x00, 0x34, 0xF2, 0x00, 0x0D, 0x7C, 0x5F}), {"234#000D7C5F"}, ""},
      {Bytes({0x7C, 0x01, 0x00, 0x23}), {}, ">CmdErr\r"},
      {Bytes({0x7C, 0x0B, 0x00, 0x23, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9}), {}, ">CmdErr\r"},
      {"_A\r", {}, ""},
      {"_\r", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.in));
    // Both records are emptied for each row, so a refused frame must show its reply and also leave
    // the bus empty.
    ClearText();
    node.ClearReceived();
    Host(c.in, 10 * kMs);
    EXPECT_EQ(FrameTexts(), c.frames);
    // Printable on both sides keeps control characters readable in a failure message.
    EXPECT_EQ(Printable(Text()), Printable(c.reply));
  }
}

TEST_F(Pkt2Can, StartForcesOneMegabitAndTheAcceptAllFilter) {
  ExpectForcedBus();
  EXPECT_EQ(Text(), "");
}

}  // namespace

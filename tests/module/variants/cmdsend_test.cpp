// The command sender image on the bench: host lines in, frame 123h and replies out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_bench.h"

namespace {

using bench::FixedFrame;
using bench::ImageBench;
using bench::kMs;
using bench::Printable;

struct CmdSend : ::testing::Test, ImageBench {
  CmdSend() { Boot(); }
};

// The character after the underscore decides, and its case matters: A sends and q is accepted
// silently, but a and Q are unsupported. What follows it is ignored. A line with no second
// character gets the error reply instead.
TEST_F(CmdSend, UserCommandsByTheirSecondCharacter) {
  const std::string frame = FixedFrame(0x123).ToString();
  struct Case { std::string in; std::vector<std::string> frames; std::string reply; };
  const Case cases[] = {
      {"_A\r", {frame}, ""},
      {"_A1000\r", {frame}, ""},
      {"_Aanything at all\r", {frame}, ""},
      {"_q\r", {}, ""},
      {"_qA\r", {}, ""},
      {"_a\r", {}, ">CmdNoSupport\r"},
      {"_Q\r", {}, ">CmdNoSupport\r"},
      {"_B\r", {}, ">CmdNoSupport\r"},
      {"_\r", {}, ">CmdErr\r"},
      {bench::Bytes({0x7C, 0x02, 0x00, 0x23, 0x01}), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.in));
    ClearText();
    node.ClearReceived();
    Host(c.in);
    EXPECT_EQ(FrameTexts(), c.frames);
    EXPECT_EQ(Printable(Text()), Printable(c.reply));
  }
}

TEST_F(CmdSend, EachCommandSendsOneFrame) {
  Host("_A\r_A\r_Ax\r");
  EXPECT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x123), FixedFrame(0x123), FixedFrame(0x123)}));
  EXPECT_EQ(Text(), "");
}

TEST_F(CmdSend, CommandMeetingAFullTransmitQueueIsAnsweredAndNotSent) {
  // Nobody acknowledges: the first frame stays in the controller, 4095 fill the queue.
  node.SetAcknowledge(false);
  std::string lines;
  // 4099 commands are sent: one frame is held in the controller and 4095 in the queue, so exactly
  // the last three are refused.
  for (int i = 0; i < 1 + 4095 + 3; ++i) lines += "_A\r";
  Host(lines, 20 * kMs);
  EXPECT_EQ(Printable(Text()), Printable(">SendFaile\r>SendFaile\r>SendFaile\r"));
  node.SetAcknowledge(true);
  // One second is enough to empty the queue: at 1 Mbit/s a frame of eight bytes takes at most
  // about 135 us, so 4096 of them need less than 0.6 s. The received list is cleared afterwards,
  // so the last check sees just the new frame.
  RunFor(1 * bench::kSec);
  node.ClearReceived();
  ClearText();
  Host("_A\r");
  EXPECT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x123)}));
  EXPECT_EQ(Text(), "");
}

TEST_F(CmdSend, StartForcesOneMegabitAndTheAcceptAllFilter) {
  ExpectForcedBus();
  EXPECT_EQ(Text(), "");
}

TEST(CmdSendBlankStore, RepliesGoOutInQuietMode) {
  ImageBench b(std::vector<uint8_t>{});
  b.Boot();
  b.Host("_\r_x\r");
  EXPECT_EQ(Printable(b.Text()), Printable(">CmdErr\r>CmdNoSupport\r"));
}

}  // namespace

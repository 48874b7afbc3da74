// The trigger reply image on the bench: frames on the bus in, the reply frame 321h out.
#include <gtest/gtest.h>

#include <string>

#include "canqueue.h"
#include "image_bench.h"

namespace {

using bench::FixedFrame;
using bench::ImageBench;
using bench::kMs;
using bench::kUs;
using bench::Printable;
using sim::CanFrame;

struct TrigReply : ::testing::Test, ImageBench {
  TrigReply() { Boot(); }
  // Runs to the start of the next service-loop pass (inside its first watchdog refresh).
  void ToPassStart() {
    const uint64_t pulses = board.Pio9Pulses();
    RunUntil([&] { return board.Pio9Pulses() > pulses && board.Pio9Pulses() % 2 == 1; }, 100 * kMs);
  }
};

TEST_F(TrigReply, StandardFrame123WithBit0OfItsFirstByteSetIsAnsweredWith321) {
  struct Case { const char* what; CanFrame in; int replies; };
  const Case cases[] = {
      {"data 01h", CanFrame::Std(0x123, {0x01}), 1},
      {"data FFh 00h", CanFrame::Std(0x123, {0xFF, 0x00}), 1},
      {"eight bytes, first 11h", FixedFrame(0x123), 1},
      {"data 02h", CanFrame::Std(0x123, {0x02}), 0},
      {"data 00h 01h", CanFrame::Std(0x123, {0x00, 0x01}), 0},
      {"extended 00000123h", CanFrame::Ext(0x123, {0x01}), 0},
      {"standard 124h", CanFrame::Std(0x124, {0x01}), 0},
      {"standard 321h", CanFrame::Std(0x321, {0x01}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node.ClearReceived();
    Inject(c.in, 5 * kMs);
    std::vector<std::string> want;
    for (int i = 0; i < c.replies; ++i) want.push_back(FixedFrame(0x321).ToString());
    EXPECT_EQ(FrameTexts(), want);
    EXPECT_EQ(GetCanRxCount(), 0u) << "taken in the interrupt, trigger or not";
  }
  EXPECT_EQ(Text(), "") << "success is never answered";
}

TEST_F(TrigReply, TriggersWithinOnePassGiveOneReply) {
  ToPassStart();
  for (int i = 0; i < 3; ++i) board.Can().InjectFrame(CanFrame::Std(0x123, {0x01}));
  RunFor(5 * kMs);
  EXPECT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x321)}));
  EXPECT_EQ(GetCanRxCount(), 0u);
  // The next trigger, a pass later, owes a reply of its own.
  Inject(CanFrame::Std(0x123, {0x03}), 5 * kMs);
  EXPECT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x321), FixedFrame(0x321)}));
}

TEST_F(TrigReply, ReplyMeetingAFullTransmitQueueIsReportedAndDropped) {
  // Nobody acknowledges the module: its first reply stays in the controller and the
  // following ones fill the 4095 slots of the queue.
  node.SetAcknowledge(false);
  const int triggers = 1 + 4095 + 4;
  for (int i = 0; i < triggers; ++i) {
    node.Send(CanFrame::Std(0x123, {0x01}));
    RunUntil([&] { return node.Pending() == 0; }, 10 * kMs);
    RunFor(100 * kUs);
  }
  RunFor(5 * kMs);
  EXPECT_EQ(Printable(Text()), Printable(">SendFaile\r>SendFaile\r>SendFaile\r>SendFaile\r"));
  // Once a node acknowledges, the queued replies go out and new triggers are answered.
  node.SetAcknowledge(true);
  RunFor(1 * bench::kSec);  // 4096 frames of about 130 us
  EXPECT_EQ(TxHead, TxTail) << "the queue drained";
  ClearText();
  node.ClearReceived();
  Inject(CanFrame::Std(0x123, {0x01}), 5 * kMs);
  EXPECT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x321)}));
  EXPECT_EQ(Text(), "");
}

TEST_F(TrigReply, HostFindsTheReceiveQueueEmptyAndUserInputHasNoEffect) {
  Inject(CanFrame::Std(0x123, {0x01}), 5 * kMs);
  ASSERT_EQ(FrameTexts(), bench::Texts({FixedFrame(0x321)}));
  Host("G\r");
  EXPECT_EQ(Printable(Text()), Printable("?08\r")) << "the trigger was taken in the interrupt";
  ClearText();
  node.ClearReceived();
  for (const std::string& in : {std::string("_A\r"), std::string("_\r"),
                                bench::Bytes({0x7C, 0x03, 0x00, 0x23, 0x01, 0x01})}) {
    SCOPED_TRACE(Printable(in));
    Host(in);
    EXPECT_EQ(Printable(Text()), "");
    EXPECT_TRUE(Frames().empty());
  }
}

TEST_F(TrigReply, StartForcesOneMegabitAndTheAcceptAllFilter) {
  ExpectForcedBus();
  EXPECT_EQ(Text(), "");
}

}  // namespace

// The text reporter image on the bench: frames on the bus in, text lines on the host
// link out; the bus settings it forces at every start, and their failures.
#include <gtest/gtest.h>

#include <string>

#include "canqueue.h"
#include "image_bench.h"

namespace {

using bench::ImageBench;
using bench::kMs;
using bench::Printable;
using sim::CanFrame;

// Booting in the constructor means that each test starts after the start-up settings are made.
// Tests that need another store or a controller fault before the start create an ImageBench
// themselves.
struct Can2Txt : ::testing::Test, ImageBench {
  Can2Txt() { Boot(); }
};

// The whole identifier counts, not its low byte: 023h shares 23h with 123h and gives nothing. A
// 00h byte is skipped and does not end the text, so 41h 00h 42h gives AB. Data of nothing but
// zeros still gives an empty message line, whereas DLC 0 gives no line at all.
TEST_F(Can2Txt, EachStandardDataFrame123IsOneMessageLine) {
  struct Case { const char* what; CanFrame in; std::string out; };
  const Case cases[] = {
      {"three bytes", CanFrame::Std(0x123, {0x41, 0x42, 0x43}), "Message:ABC\r\n"},
      {"a 00h byte adds nothing", CanFrame::Std(0x123, {0x41, 0x00, 0x42}), "Message:AB\r\n"},
      {"eight bytes", bench::FixedFrame(0x123), "Message:\x11\x22\x33\x44\x55\x66\x77\x88\r\n"},
      {"0Dh goes out unchanged", CanFrame::Std(0x123, {0x41, 0x0D, 0x42}), "Message:A\rB\r\n"},
      {"only zeros", CanFrame::Std(0x123, {0x00, 0x00}), "Message:\r\n"},
      {"DLC 0", CanFrame::Std(0x123, {}), ""},
      {"extended 00000123h", CanFrame::Ext(0x123, {0x41}), ""},
      {"standard 124h", CanFrame::Std(0x124, {0x41}), ""},
      {"standard 023h", CanFrame::Std(0x023, {0x41}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearText();
    Inject(c.in);
    EXPECT_EQ(Printable(Text()), Printable(c.out));
    EXPECT_EQ(GetCanRxCount(), 0u) << "the frame is taken off the queue, reported or not";
  }
  EXPECT_TRUE(Frames().empty()) << "the reporter sends nothing on the bus";
}

// A remote frame has a length but no data, so the bytes shown are not fixed here. The bounds are 8
// characters of heading plus CR LF, which makes 10, and up to two more for the DLC of 2.
TEST_F(Can2Txt, RemoteFrame123GivesALineFromTheRecordsDataPositions) {
  Inject(CanFrame::Remote(0x123, 2));
  const std::string t = Text();
  ASSERT_GE(t.size(), 10u) << Printable(t);
  EXPECT_EQ(t.substr(0, 8), "Message:");
  EXPECT_LE(t.size(), 12u) << "at most the two positions of its DLC";
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
}

TEST_F(Can2Txt, FramesInABurstAreReportedInOrderAndOthersVanish) {
  for (const CanFrame& f : {CanFrame::Std(0x124, {0x31}), CanFrame::Std(0x123, {0x32}), CanFrame::Ext(0x123, {0x33}),
                            CanFrame::Std(0x123, {0x34, 0x35}), CanFrame::Std(0x7FF, {0x36}),
                            CanFrame::Std(0x123, {0x37})})
    node.Send(f);
  // An empty send list means that the last frame has left the node, not that its text is out, so 5
  // ms more are given for the last line.
  RunUntil([&] { return node.Pending() == 0; }, 100 * kMs);
  RunFor(5 * kMs);
  EXPECT_EQ(Printable(Text()), Printable("Message:2\r\nMessage:45\r\nMessage:7\r\n"));
  EXPECT_EQ(GetCanRxCount(), 0u);
}

TEST_F(Can2Txt, UserLinesAndUserFramesHaveNoEffectAndNoReply) {
  for (const std::string& in : {std::string("_A1000\r"), std::string("_\r"), std::string("_B\r"),
                                bench::Bytes({0x7C, 0x03, 0x00, 0x23, 0x01, 0x41})}) {
    SCOPED_TRACE(Printable(in));
    Host(in);
    EXPECT_EQ(Printable(Text()), "");
    EXPECT_TRUE(Frames().empty());
  }
  // Silence alone would also fit an image that had stopped, so a frame that must give a line ends
  // the test.
  Inject(CanFrame::Std(0x123, {0x4F, 0x4B}));
  EXPECT_EQ(Printable(Text()), Printable("Message:OK\r\n")) << "and the reporter goes on";
}

TEST_F(Can2Txt, StartForcesOneMegabitAndTheAcceptAllFilterOverTheStoredSettings) {
  ExpectForcedBus();
  EXPECT_EQ(Text(), "") << "nothing is said when both settings succeed";
  Inject(CanFrame::Ext(0x1ABCDEF0, {0x41}));
  EXPECT_EQ(GetCanRxCount(), 0u) << "an extended frame passes the filter and is taken";
}

// A fresh module: the blank store starts quiet, and the lines go out all the same.
TEST(Can2TxtBlankStore, LinesGoOutInQuietMode) {
  ImageBench b(std::vector<uint8_t>{});
  b.Boot();
  b.ExpectForcedBus();
  b.Inject(CanFrame::Std(0x123, {0x48, 0x69}));
  EXPECT_EQ(Printable(b.Text()), Printable("Message:Hi\r\n"));
}

// ---- the start-up's bus settings refused: one start per process

struct RefusedCase {
  const char* name;
  int btr0_flip, acr0_flip;  // read-back faults of the controller (0: none)
  const char* text;
};
// GoogleTest finds this by argument lookup and prints the case name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
struct RefusedAtStart : ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAtStart, EachRefusedSettingIsReportedOnceAndTheImageGoesOn) {
  const RefusedCase& c = GetParam();
  ImageBench b;
  // The faults must be in place before Boot, because the start-up makes its settings there and
  // checks them by reading back. A flip of 01h makes the register read differently from what was
  // written.
  if (c.btr0_flip) b.board.Can().FaultReadBack(0x06, uint8_t(c.btr0_flip));
  if (c.acr0_flip) b.board.Can().FaultReadBack(0x10, uint8_t(c.acr0_flip));
  // The host listens from power-up, at the rate start-up gives the port at 40 MHz.
  b.host.SetRate(40e6 / 16.0 / 22);
  // The report goes out during the start, so the host rate is set beforehand: 40000000 / 16 / 22
  // is about 113636 bit/s.
  b.Boot();
  EXPECT_EQ(Printable(b.Text()), Printable(c.text));
  b.RunFor(500 * kMs);
  // The text is not cleared in between, so a setting tried and reported again within the 500 ms
  // would make it longer.
  EXPECT_EQ(Printable(b.Text()), Printable(c.text)) << "once per start";
  EXPECT_TRUE(b.m.Alive());
}

// In the last case both lines appear, bit rate first: a refused bit rate does not keep the filter
// from being tried.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedAtStart,
    ::testing::Values(RefusedCase{"BitRate", 0x01, 0, ">SetCANBaudFaile\r"},
                      RefusedCase{"Filter", 0, 0x01, ">SetCANMaskFaile\r"},
                      RefusedCase{"Both", 0x01, 0x01, ">SetCANBaudFaile\r>SetCANMaskFaile\r"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

}  // namespace

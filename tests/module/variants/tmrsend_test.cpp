// The periodic sender image on the bench: host lines in; frame 123h on the bus at the
// times the 1 ms timer routine gives, and replies out. The timer service's vectors at a
// restart, and its text while the host link is being changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com.h"
#include "image_bench.h"
#include "timer.h"

namespace {

using bench::FixedFrame;
using bench::ImageBench;
using bench::kMs;
using bench::kSec;
using bench::kUs;
using bench::Printable;
using bench::Time;

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The whole replies in a stretch of text that was cut out of a stream of them: from the
// first ">" to the last carriage return.
std::string WholeReplies(const std::string& s) {
  size_t from = s.find('>'), to = s.rfind('\r');
  return from == std::string::npos || to == std::string::npos || to < from ? "" : s.substr(from, to + 1 - from);
}
std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Frame start times on the bus are tick times plus a hand-over latency of a few us.
constexpr Time kJitter = 50 * kUs;

struct TmrSend : ImageBench {
  TmrSend() { Boot(); }
  // Frame starts, in ms after `from`, of the frames the module sent since then.
  std::vector<double> StartsSince(Time from) {
    std::vector<double> v;
    for (const auto& r : node.Received())
      if (r.start >= from) v.push_back(double(r.start - from) / double(kMs));
    return v;
  }
  bool AllFixedFrames() {
    for (const auto& r : node.Received())
      if (r.frame.ToString() != FixedFrame(0x123).ToString()) return false;
    return true;
  }
};

// ---- one command after a start: one process per case, since the image keeps its state

struct CommandCase {
  const char* name;
  std::string line;
  std::string reply;
  double period_ms;  // 0: no frame; otherwise the first frame comes on the first tick
  Time window;       // how long the frames are watched after the command
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
struct OneCommand : ::testing::TestWithParam<CommandCase> {};

TEST_P(OneCommand, RepliesAndSchedule) {
  const CommandCase& c = GetParam();
  TmrSend b;
  b.host.Send(c.line);
  const Time sent = b.host.DoneAt();
  b.RunFor(sent - b.m.Now() + c.window);
  EXPECT_EQ(Printable(b.Text()), Printable(c.reply));
  EXPECT_TRUE(b.AllFixedFrames());
  std::vector<double> t = b.StartsSince(sent);
  if (c.period_ms == 0) {
    EXPECT_TRUE(t.empty()) << t.size() << " frames";
    return;
  }
  ASSERT_FALSE(t.empty());
  // The command is taken within a service-loop pass, and the first tick after it sends.
  EXPECT_LT(t[0], 1.5) << "first frame on the first tick";
  const size_t want = size_t(double(c.window) / double(kMs) / c.period_ms) + 1;
  EXPECT_NEAR(double(t.size()), double(want), 1.0);
  for (size_t i = 1; i < t.size(); ++i)
    ASSERT_NEAR(t[i] - t[i - 1], c.period_ms, double(kJitter) / double(kMs)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Tmrsend, OneCommand,
    ::testing::Values(
        CommandCase{"Period1000", "_A1000\r", "", 1000, 3500 * kMs},
        CommandCase{"Period1000WithLineFeed", "_A1000\n\r", "", 1000, 2500 * kMs},
        CommandCase{"Period500", "_A500\r", "", 500, 1800 * kMs},
        CommandCase{"Period7", "_A7\r", "", 7, 100 * kMs},
        CommandCase{"Period1", "_A1\r", "", 1, 30 * kMs},
        CommandCase{"Period0IsOneTick", "_A0\r", "", 1, 30 * kMs},
        CommandCase{"NoNumberIsOneTick", "_A\r", "", 1, 30 * kMs},
        CommandCase{"LeadingBlankAndSign", "_A +20\r", "", 20, 200 * kMs},
        CommandCase{"DigitsThenText", "_A25ms\r", "", 25, 200 * kMs},
        CommandCase{"NineDigitsFitTheField", "_A123456789\r", "", 123456789, 300 * kMs},
        CommandCase{"NegativeIsAlmostFourBillionTicks", "_A-5\r", "", 4294967291.0, 300 * kMs},
        CommandCase{"TenCharactersAreRefused", "_A1234567890\r", ">CmdErr\r", 0, 300 * kMs},
        CommandCase{"LongTextIsRefused", "_A00000000001\r", ">CmdErr\r", 0, 300 * kMs},
        CommandCase{"StopWhileStopped", "_B\r", "", 0, 300 * kMs},
        CommandCase{"StopTwice", "_B\r_B\r", "", 0, 300 * kMs},
        CommandCase{"LowerCaseA", "_a1000\r", ">CmdNoSupport\r", 0, 300 * kMs},
        CommandCase{"LowerCaseB", "_b\r", ">CmdNoSupport\r", 0, 300 * kMs},
        CommandCase{"UnderscoreAlone", "_\r", ">CmdErr\r", 0, 300 * kMs},
        CommandCase{"UserFrame", bench::Bytes({0x7C, 0x02, 0x00, 0x23, 0x01}), "", 0, 300 * kMs}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

// ---- a session: start, change the period, stop, start again

TEST(TmrSendSession, ScheduleFollowsTheCountdownThroughChangesStopAndRestart) {
  TmrSend b;
  b.Host("_A1000\r", 0);
  b.RunUntil([&] { return !b.node.Received().empty(); }, 10 * kMs);
  const Time f0 = b.node.Received()[0].start;
  // The host writes each line at its time after the first frame.
  struct Step { double at_ms; std::string line; std::string reply; };
  const Step steps[] = {
      {2300, "_A500\r", ""},          // the countdown under way ends first
      {4200, "_B\r", ""},             // stops with 299 ticks left
      {4700, "_B\r", ""},             // stopped already
      {5000, "_A100\r", ""},          // the 299 ticks run out before the first frame
      {5550, "_A1234567890\r", ">CmdErr\r"},  // refused: the period stays 100
      {5560, "_x\r", ">CmdNoSupport\r"},
  };
  for (const Step& s : steps) {
    b.RunFor(f0 + Time(s.at_ms * double(kMs)) - b.m.Now());
    b.ClearText();
    b.Host(s.line, 2 * kMs);
    EXPECT_EQ(Printable(b.Text()), Printable(s.reply)) << Printable(s.line);
  }
  b.RunFor(f0 + 5750 * kMs - b.m.Now());
  // Expected frame times after the first; the ones after the restart depend on when the
  // two commands around the stop were taken (within a pass of their last byte).
  struct Want { double at_ms, tolerance_ms; };
  const Want want[] = {{0, 0},    {1000, 0}, {2000, 0}, {3000, 0}, {3500, 0}, {4000, 0},
                       {5300, 2}, {5400, 2}, {5500, 2}, {5600, 2}, {5700, 2}};
  std::vector<double> t = b.StartsSince(f0);
  ASSERT_EQ(t.size(), std::size(want));
  for (size_t i = 0; i < t.size(); ++i)
    EXPECT_NEAR(t[i], want[i].at_ms, want[i].tolerance_ms + 0.05) << "frame " << i;
  for (size_t i = 7; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], 100.0, 0.05) << "frame " << i;
  EXPECT_TRUE(b.AllFixedFrames());
}

// ---- failures and the timer service at the edges of the image's life

TEST(TmrSendFailures, EachDueFrameMeetingAFullQueueIsAnsweredAndSendingGoesOn) {
  TmrSend b;
  b.node.SetAcknowledge(false);
  b.Host("_A0\r", 0);
  // One frame per tick: the first stays in the controller, 4095 fill the queue.
  b.RunUntil([&] { return b.Text().find(">SendFaile\r") != std::string::npos; }, 5 * kSec);
  b.ClearText();
  b.RunFor(20 * kMs);
  const std::string t = WholeReplies(b.Text());
  const size_t n = Count(t, ">SendFaile\r");
  EXPECT_NEAR(double(n), 19.0, 1.0) << "one reply per due frame";
  EXPECT_EQ(Printable(t), Printable(Repeat(">SendFaile\r", n))) << "and nothing else";
  // A node acknowledges again: the queue drains and every tick's frame goes out.
  b.node.SetAcknowledge(true);
  b.RunFor(1500 * kMs);
  b.ClearText();
  const Time from = b.m.Now();
  b.RunFor(20 * kMs);
  EXPECT_EQ(b.Text(), "");
  EXPECT_NEAR(double(b.StartsSince(from).size()), 20.0, 1.0);
}

TEST(TmrSendRestart, TimerVectorsAreGivenBackBeforeTheJumpToTheResetEntry) {
  TmrSend b;
  b.Host("_A10\r", 50 * kMs);
  ASSERT_EQ(b.m.Mem().Vector(0x09), CodeAddr(Timer_Isr));
  ASSERT_FALSE(b.node.Received().empty());
  b.host.Send("RA\r");
  ASSERT_EQ(b.board.RunFor(1 * kSec), sim::Machine::StopReason::kRestart);
  ASSERT_EQ(b.board.Restarts().size(), 1u);
  const auto& taken = b.board.Restarts()[0].taken_vectors;
  for (uint8_t v : {uint8_t(0x09), uint8_t(0x1C)})
    EXPECT_EQ(std::count(taken.begin(), taken.end(), v), 0) << "vector " << std::hex << int(v) << " still taken";
  EXPECT_EQ(b.m.Mem().Vector(0x09), b.board.Os().OwnHandler(0x09));
  EXPECT_EQ(b.m.Mem().Vector(0x1C), b.board.Os().OwnHandler(0x1C));
}

TEST(TmrSendLinkChange, TextOfTheTimerRoutineWhileTheLinkIsClosedIsDropped) {
  TmrSend b;
  b.node.SetAcknowledge(false);
  b.Host("_A2\r", 0);
  b.RunUntil([&] { return b.Text().find(">SendFaile\r") != std::string::npos; }, 10 * kSec);
  // Two OS timer interrupts land while "P4" has the link closed, between its restore and
  // its install: with a period of two ticks one of them has a frame due and a reply to send.
  uint32_t served_closed = 0;
  bool fired = false;
  b.m.AddPointObserver([&] {
    if (fired || Com_1.bInstalled || !bTimerOpen || !b.m.InterruptsEnabled() || b.m.Depth() > 0) return;
    fired = true;
    const uint32_t before = TimerMsCount;
    b.m.Dispatch(0x08);
    b.m.Dispatch(0x08);
    served_closed = TimerMsCount - before;
  });
  const uint16_t old_divisor = b.board.Serial(1).Divisor();
  b.host.Send("P4680\r");
  b.RunUntil([&] { return b.board.Serial(1).Divisor() != old_divisor && Com_1.bInstalled; }, 1 * kSec);
  b.board.HostFollowsPort();
  EXPECT_TRUE(fired);
  EXPECT_EQ(served_closed, 2u);
  b.RunFor(5 * kMs);
  b.ClearText();
  b.RunFor(20 * kMs);
  EXPECT_TRUE(b.m.Alive());
  EXPECT_TRUE(b.m.Faults().empty());
  const std::string t = WholeReplies(b.Text());
  const size_t n = Count(t, ">SendFaile\r");
  EXPECT_NEAR(double(n), 9.0, 1.0) << "the replies go on at the new settings, one per two ticks";
  EXPECT_EQ(Printable(t), Printable(Repeat(">SendFaile\r", n)));
}

TEST(TmrSendStart, ForcesOneMegabitAndTheAcceptAllFilterAndSendsNothingUntilA) {
  TmrSend b;
  b.ExpectForcedBus();
  b.RunFor(2 * kSec);
  EXPECT_TRUE(b.node.Received().empty());
  EXPECT_EQ(b.m.Mem().Vector(0x09), b.board.Os().OwnHandler(0x09)) << "the timer service is not open";
  EXPECT_EQ(b.Text(), "");
}

}  // namespace

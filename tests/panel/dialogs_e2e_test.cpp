// End-to-end: each dialog program started as a process (the rack with the program in the
// panel position), its partner image in slot 2, a CAN client on the rack's bus, the text
// view driven from standard input, as fast as possible in virtual time. What the test
// sees: the text view's output, the CAN client's frames and the rack's trace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image_process.h"
#include "rack_trace.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

const std::string kBin = Q4T_BIN_DIR;
constexpr int kSlot = 2;
// Bounds that only catch a hang: on a loaded host a rack's virtual second can take
// several seconds of wall time, and no outcome depends on how long anything takes.
constexpr int kTimeoutMs = 120000;

// The two ways a person starts a dialog program: the rack with the program in its panel
// position, or the program's own executable, which is the same rack.
enum Launch { kRack, kProgram };

// A dialog program with its partner in slot 2, the text view on a pipe.
class PanelRun {
 public:
  PanelRun(const std::string& program, const std::string& partner, Launch launch)
      : configure_(program == "Tarvo_pkt_send" ? "Config" : "Configure") {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    in_ = fds[1];
    std::vector<std::string> args = {"--slot", std::to_string(kSlot) + "=" + partner, "--can", "unix:" + dir_ / "can.sock",
                                     "--trace", dir_ / "trace.log", "--view", "text", "--fast"};
    std::string exe = kBin + "/" + program;
    if (launch == kRack) {
      args.insert(args.begin(), {"--panel", program});
      exe = kBin + "/rack";
    }
    p_ = std::make_unique<ImageProcess>(exe, args, dir_.path, fds[0], -1);
    close(fds[0]);
    can_ = std::make_unique<SocketClient>(dir_ / "can.sock", kTimeoutMs);
  }
  ~PanelRun() {
    if (in_ >= 0) close(in_);
  }
  // One command line of the text view.
  void Say(const std::string& command) {
    const std::string l = command + "\n";
    ASSERT_EQ(write(in_, l.data(), l.size()), ssize_t(l.size()));
  }
  // Waits until the view's output, from where the last wait found its text, holds `text`.
  bool Shows(const std::string& text, int timeout_ms = kTimeoutMs) {
    auto end = e2e::Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::string out = p_->Stdout();
      size_t at = out.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (e2e::Clock::now() > end) return false;
      e2e::Sleep(5);
    }
  }
  // Lets virtual time pass in steps of `ms` until the output holds `text` (a frame from
  // the CAN client reaches the rack at a virtual time of its own choosing).
  bool WaitFor(const std::string& text, int ms = 20, int steps = 200) {
    for (int i = 0; i < steps; ++i) {
      Say("wait " + std::to_string(ms));
      if (Shows(text, 200)) return true;
    }
    return false;
  }
  // Ends the input; the program closes its dialog and ends.
  int End() {
    close(in_);
    in_ = -1;
    return p_->Wait(kTimeoutMs);
  }
  SocketClient& Can() { return *can_; }
  std::string Out() const { return p_->Stdout(); }
  std::string Err() const { return p_->Stderr(); }
  racktrace::Trace Trace() const { return racktrace::ReadTrace(dir_ / "trace.log"); }
  // The CAN frames on the bus, as the trace has them.
  std::vector<racktrace::CanLine> Frames() const { return Trace().frames; }

  // The modules start first, as a person would see the dialog only then.
  void Configure() {
    Say("wait 300");
    Say("type Slot " + std::to_string(kSlot));
    Say("select \"Baud Rate\" 7");
    Say("click " + configure_);
    Say("wait 50");
  }

 private:
  std::string configure_;  // the button's text: "Config" on the Tarvo packet sender
  TempDir dir_;
  int in_ = -1;
  std::unique_ptr<ImageProcess> p_;
  std::unique_ptr<SocketClient> can_;
  size_t seen_ = 0;
};

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class LineMonitor : public ::testing::TestWithParam<std::string> {};
class PacketSender : public ::testing::TestWithParam<std::string> {};
class TimerControl : public ::testing::TestWithParam<std::string> {};

TEST_P(LineMonitor, ShowsTheReportersLinesUntilStopAndExitClosesOnce) {
  PanelRun run(GetParam() + "_linemon", "can2txt", kRack);
  ASSERT_TRUE(run.Can().Connected()) << run.Err();
  run.Configure();
  run.Say("click Start");
  ASSERT_TRUE(run.Shows("timer 123 on, every 5 ms")) << run.Out() << run.Err();
  run.Can().Send("123#414243\n");
  ASSERT_TRUE(run.WaitFor("\"Message:ABC\"")) << run.Out() << run.Err();
  run.Can().Send("123#3132333435363738\n");
  ASSERT_TRUE(run.WaitFor("\"Message:12345678\"")) << run.Out();
  run.Say("click Stop");
  ASSERT_TRUE(run.Shows("timer 123 off")) << run.Out();
  run.Can().Send("123#5A\n");
  for (int i = 0; i < 10; ++i) run.Say("wait 20");
  run.Say("show");
  ASSERT_TRUE(run.Shows("+-")) << run.Out();
  EXPECT_EQ(run.Out().find("Message:Z"), std::string::npos) << "no poll while stopped";
  run.Say("click Start");
  ASSERT_TRUE(run.WaitFor("\"Message:Z\"")) << run.Out();
  run.Say("click Exit");
  ASSERT_TRUE(run.Shows("dialog closed")) << run.Out();
  EXPECT_EQ(run.End(), 0) << run.Err();
  EXPECT_EQ(Count(run.Out(), "timer 123 on"), 2u);
  EXPECT_EQ(Count(run.Out(), "timer 123 off"), 2u) << "Stop, and Exit while polling";
  EXPECT_EQ(Count(run.Out(), "message box"), 0u) << run.Out();
}

TEST_P(PacketSender, EachPressGivesExactlyItsFrame) {
  PanelRun run(GetParam() + "_pkt_send", "pkt2can", kProgram);
  ASSERT_TRUE(run.Can().Connected()) << run.Err();
  run.Configure();
  // A name with a blank, quoted or not.
  for (const char* b : {"Send 1", "\"Send 2\"", "\"Send 1\"", "Send 2"}) {
    run.Say(std::string("click ") + b);
    run.Say("wait 20");
  }
  std::string got;
  const std::string f1 = "123#1122334455667788\n", f2 = "321#8877665544332211\n";
  EXPECT_TRUE(run.Can().ReadUntil(f1 + f2 + f1 + f2, kTimeoutMs, &got)) << got << run.Err();
  run.Say("click Exit");
  EXPECT_EQ(run.End(), 0) << run.Err();
  EXPECT_EQ(got, f1 + f2 + f1 + f2);
  EXPECT_EQ(run.Can().ReadFor(100), "") << "nothing more";
}

TEST_P(TimerControl, SendGivesAFrameEverySecondUntilStop) {
  PanelRun run(GetParam() + "_timerctl", "tmrsend", kProgram);
  ASSERT_TRUE(run.Can().Connected()) << run.Err();
  run.Configure();
  run.Say("click Stop");  // before any Send: harms nothing
  run.Say("wait 100");
  run.Say("click Send");
  run.Say("wait 2100");
  run.Say("click Stop");
  run.Say("wait 1100");
  run.Say("click Exit");
  EXPECT_EQ(run.End(), 0) << run.Err();
  const racktrace::Trace trace = run.Trace();
  // What the module in the slot received: the trace's "slot2 rx" lines.
  std::string sent;
  for (const racktrace::ByteLine& b : trace.bytes)
    if (b.slot == kSlot && !b.tx) sent += b.byte;
  const std::string commands = "_B\r_A1000\r_B\r";
  ASSERT_GE(sent.size(), commands.size());
  EXPECT_EQ(sent.substr(sent.size() - commands.size()), commands) << "after Configure's settings";
  const std::vector<racktrace::CanLine>& frames = trace.frames;
  ASSERT_EQ(frames.size(), 3u) << "at 0, 1 and 2 s after Send, none after Stop" << run.Out();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].frame, "123#1122334455667788");
    if (i) EXPECT_NEAR(frames[i].t - frames[i - 1].t, 1.0, 0.0015);
  }
}

const std::vector<std::string> kLines = {"Lumo", "Tarvo"};
INSTANTIATE_TEST_SUITE_P(BothLines, LineMonitor, ::testing::ValuesIn(kLines));
INSTANTIATE_TEST_SUITE_P(BothLines, PacketSender, ::testing::ValuesIn(kLines));
INSTANTIATE_TEST_SUITE_P(BothLines, TimerControl, ::testing::ValuesIn(kLines));

}  // namespace

// End-to-end: each console program on the slot controller of a rack started as a process,
// its partner firmware in a slot, the console on a pipe, a CAN node on the rack's bus; seen
// as a person sees it (the screen), as the bus sees it (frames), and through the trace.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "image_process.h"
#include "rack_trace.h"
#include "screens.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

const std::string kRack = Q4T_RACK_EXE;
const std::string kBin = Q4T_BIN_DIR;
constexpr int kWait = 60000;  // wall milliseconds a step may take on a loaded host

const std::string kFrame123 = "123#1122334455667788\n";
const std::string kFrame321 = "321#8877665544332211\n";
// A module takes some 80 ms of virtual time to start (its EEPROM, its CAN controller set
// twice), longer than a wall second on a loaded host; what reaches it meanwhile is lost or
// comes late. A test that must not race that start puts a can2txt in slot 7 with its line
// outside (ClockSlot) and waits until that one reports a frame: every module started at the
// same virtual time with the same forced settings, so the others have started too.
const std::string kClockSlot = "7=can2txt";
const std::string kClockFrame = "123#5A\n";
const std::string kClockLine = "Message:Z\r\n";
const std::string kSyncFrame = "123#59\n";
const std::string kSyncLine = "Message:Y\r\n";
constexpr int kRetryMs = 1000;
constexpr int kRetries = 20;

// A rack with a console program in the controller position, run as fast as it goes.
class RackRun {
 public:
  // `exe`: the rack, or a program's own executable (the rack with that program in place).
  RackRun(const std::string& exe, const std::vector<std::string>& args, bool clock = false) {
    int keys[2], screen[2];
    pipe2(keys, O_CLOEXEC);
    pipe2(screen, O_CLOEXEC);
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--fast", "--can", "unix:" + dir_ / "can.sock", "--trace", dir_ / "trace.log"});
    if (clock) a.insert(a.end(), {"--slot", kClockSlot, "--line", "7=unix:" + dir_ / "clock.sock"});
    p_ = std::make_unique<ImageProcess>(exe, a, dir_.path, keys[0], screen[1]);
    close(keys[0]);
    close(screen[1]);
    keys_ = keys[1];
    screen_ = screen[0];
    node_ = std::make_unique<SocketClient>(dir_ / "can.sock", kWait);
    watcher_ = std::make_unique<SocketClient>(dir_ / "can.sock", kWait);
    if (clock) clock_ = std::make_unique<SocketClient>(dir_ / "clock.sock", kWait);
  }
  ~RackRun() {
    if (keys_ >= 0) close(keys_);
    close(screen_);
  }

  void Type(const std::string& keys) { EXPECT_EQ(write(keys_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Runs until the screen ends with `text`.
  bool ScreenEndsWith(const std::string& text, int wait_ms = kWait) {
    auto end = e2e::Clock::now() + std::chrono::milliseconds(wait_ms);
    while (!EndsWith(text)) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - e2e::Clock::now()).count());
      if (left <= 0 || !Fill(left)) return EndsWith(text);
    }
    return true;
  }
  // Everything the program wrote, once the rack has ended (its exit status in `status`).
  std::string ScreenAtEnd(int* status) {
    *status = p_->Wait(kWait);
    while (Fill(kWait)) {
    }
    return screen_text_;
  }
  const std::string& Screen() const { return screen_text_; }

  // A node on the bus that sends; another that only watches.
  SocketClient& Node() { return *node_; }
  SocketClient& Watcher() { return *watcher_; }
  // Waits until the modules have started (see kClockSlot) and have taken every frame sent.
  bool ModulesStarted() {
    bool started = false;
    for (int n = 1; n <= kRetries && !started; ++n) {
      node_->Send(kClockFrame);
      started = clock_->ReadUntil(kClockLine, kRetryMs);
    }
    return started && Synced();
  }
  // Sends a frame now and waits until the clock slot has reported it: every frame before it
  // has been taken by every module, and the watcher has seen them all.
  bool Synced() {
    node_->Send(kSyncFrame);
    return clock_->ReadUntil(kSyncLine, kWait) && watcher_->ReadUntil(kSyncFrame, kWait);
  }
  // The program's start screen once the modules have started, then `slot` answered and
  // the menu shown.
  ::testing::AssertionResult Opened(const std::string& start, int slot, const std::string& menu) {
    if (!ScreenEndsWith(start)) return ::testing::AssertionFailure() << "no start screen: " << Screen() << Stderr();
    if (!ModulesStarted()) return ::testing::AssertionFailure() << "the modules did not start";
    Type(std::to_string(slot) + "\r");
    if (!ScreenEndsWith(menu)) return ::testing::AssertionFailure() << "no menu: " << Screen();
    return ::testing::AssertionSuccess();
  }
  racktrace::Trace Trace() const { return racktrace::ReadTrace(dir_ / "trace.log"); }
  std::string Stderr() const { return p_->Stderr(); }

 private:
  bool EndsWith(const std::string& t) const {
    return screen_text_.size() >= t.size() && screen_text_.compare(screen_text_.size() - t.size(), t.size(), t) == 0;
  }
  // Reads what the screen has within `ms`; false at its end (or when nothing came).
  bool Fill(int ms) {
    pollfd pf{screen_, POLLIN, 0};
    if (poll(&pf, 1, ms) <= 0) return false;
    char b[4096];
    ssize_t n = read(screen_, b, sizeof b);
    if (n <= 0) return false;
    screen_text_.append(b, size_t(n));
    return true;
  }
  TempDir dir_;
  std::unique_ptr<ImageProcess> p_;
  std::unique_ptr<SocketClient> node_, watcher_, clock_;
  int keys_ = -1, screen_ = -1;
  std::string screen_text_;
};

// What the module of a slot received from its line: the controller's bytes, each when
// complete.
std::string ReceivedBySlot(const racktrace::Trace& t, int slot) {
  std::string s;
  for (const racktrace::ByteLine& b : t.bytes)
    if (b.slot == slot && !b.tx) s += b.byte;
  return s;
}
// The virtual time at which the module of a slot had received `text` (from its first byte
// on), or -1.
double ReceivedAt(const racktrace::Trace& t, int slot, const std::string& text) {
  std::string s;
  for (const racktrace::ByteLine& b : t.bytes) {
    if (b.slot != slot || b.tx) continue;
    s += b.byte;
    if (s == text) return b.t;
  }
  return -1;
}

// ---------------------------------------------------------------- linemon with can2txt

TEST(LinemonInARack, ShowsTheTextLineOfEveryFrame123hFromCan2txtByteForByte) {
  RackRun r(kBin + "/linemon", {"--slot", "3=can2txt"}, true);
  ASSERT_TRUE(r.Opened(screens::kLinemonStart, 3, screens::kLinemonMenu));
  r.Node().Send("123#414243\n");
  ASSERT_TRUE(r.ScreenEndsWith("Message:ABC\r")) << r.Screen();
  // 124h is taken and dropped; the line feed of each line leads the next one.
  r.Node().Send("124#4142\n123#4445\n");
  ASSERT_TRUE(r.ScreenEndsWith("\nMessage:DE\r")) << r.Screen();
  // can2txt leaves a 00h data byte out of its line.
  r.Node().Send("123#410042\n");
  ASSERT_TRUE(r.ScreenEndsWith("\nMessage:AB\r")) << r.Screen();
  r.Type("Qaq");
  int status = -1;
  const std::string screen = r.ScreenAtEnd(&status);
  EXPECT_EQ(status, 0) << r.Stderr();
  EXPECT_EQ(screen, screens::kLinemonStart + "3\r\n" + screens::kLinemonMenu + "Message:ABC\r" + "\nMessage:DE\r" +
                        "\nMessage:AB\r");
  EXPECT_NE(r.Stderr().find("\n\nrack: "), std::string::npos)
      << "the rack's closing words start a line of their own after the screen's last carriage return\n"
      << r.Stderr();
  EXPECT_EQ(ReceivedBySlot(r.Trace(), 3), "") << "linemon sends nothing";
}

TEST(LinemonInARack, OnASlotWithoutTheModuleShowsNothing) {
  RackRun r(kRack, {"--controller", "linemon", "--slot", "3=can2txt"}, true);
  ASSERT_TRUE(r.Opened(screens::kLinemonStart, 5, screens::kLinemonMenu));
  r.Node().Send("123#414243\n");
  ASSERT_TRUE(r.Synced()) << "slot 3 has sent its line";
  r.Type("q");
  int status = -1;
  EXPECT_EQ(r.ScreenAtEnd(&status), screens::kLinemonStart + "5\r\n" + screens::kLinemonMenu);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.Stderr().find("\n\n"), std::string::npos) << "the screen's last line was ended\n" << r.Stderr();
  const std::vector<racktrace::TextLine> sent = racktrace::SentLines(r.Trace(), 3);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[sent.size() - 2].text, "Message:ABC\r\n") << "can2txt in slot 3 did send it";
}

// The module's clock: at 80 MHz its 114900 baud is divisor 44, the same rate as the
// controller's 22 at 40 MHz (115200 would be 43, 86.0 us a byte); at 20 MHz it is divisor
// 11, 115200 baud (86.8 us a byte, and a little between bytes), 1.4 % off the controller's
// rate and still read. The trace shows the module's bytes with their times.
struct ClockRow {
  const char* mhz;
  double byte_us_min, byte_us_max;
};

TEST(LinemonInARack, ReadsCan2txtOnAModuleAtEachClock) {
  for (const ClockRow& c : {ClockRow{"20", 86.7, 87.9}, ClockRow{"40", 87.9, 88.3}, ClockRow{"80", 87.9, 88.3}}) {
    SCOPED_TRACE(c.mhz);
    const std::string clock = c.mhz;
    RackRun r(kRack, {"--controller", "linemon", "--slot", "3=can2txt", "--clock", "3=" + clock, "--clock",
                      "7=" + clock},
              true);
    ASSERT_TRUE(r.Opened(screens::kLinemonStart, 3, screens::kLinemonMenu));
    r.Node().Send("123#414243\n");
    ASSERT_TRUE(r.ScreenEndsWith("Message:ABC\r")) << r.Screen();
    r.Type("q");
    int status = -1;
    EXPECT_EQ(r.ScreenAtEnd(&status), screens::kLinemonStart + "3\r\n" + screens::kLinemonMenu + "Message:ABC\r");
    EXPECT_EQ(status, 0);
    std::vector<double> sent;
    for (const racktrace::ByteLine& b : r.Trace().bytes)
      if (b.slot == 3 && b.tx) sent.push_back(b.t);
    ASSERT_GE(sent.size(), 13u);
    const size_t last = sent.size() - 1, first = last - 12;  // the 13 bytes of the last line
    const double byte_us = (sent[last] - sent[first]) / 12 * 1e6;
    EXPECT_GE(byte_us, c.byte_us_min);
    EXPECT_LE(byte_us, c.byte_us_max);
  }
}

TEST(RackClockOption, RefusesAClockOtherThan20_40Or80AndOneForAnEmptySlot) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--slot", "1=can2txt", "--clock", "1=33"}, "--clock: expected N=20, N=40 or N=80 (MHz), got '1=33'"},
      {{"--slot", "1=can2txt", "--clock", "1=80", "--clock", "1=40"}, "--clock: slot 1 is given twice"},
      {{"--slot", "1=can2txt", "--clock", "2=80"}, "--clock: slot 2 holds no module"},
  };
  for (const auto& c : cases) {
    TempDir d;
    ImageProcess rack(kRack, c.args, d.path);
    EXPECT_EQ(rack.Wait(kWait), 2) << c.says;
    EXPECT_EQ(rack.Stderr().rfind("rack: " + c.says, 0), 0u) << rack.Stderr();
  }
}

// ---------------------------------------------------------------- the slot prompt

TEST(SlotPromptInARack, ComesAgainForAnEmptyAnswerANonNumberEightAndMinusOne) {
  const struct {
    const char* program;
    const std::string &start, &menu;
  } programs[] = {
      {"linemon", screens::kLinemonStart, screens::kLinemonMenu},
      {"pkt_send", screens::kPktSendStart, screens::kPktSendMenu},
      {"timerctl", screens::kTimerctlStart, screens::kTimerctlMenu},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    RackRun r(kRack, {"--controller", p.program, "--slot", "0=can2txt"});
    ASSERT_TRUE(r.ScreenEndsWith(p.start)) << r.Screen() << r.Stderr();
    std::string want = p.start;
    for (const char* answer : {"", "x", "8", "-1"}) {
      r.Type(std::string(answer) + "\r");
      want += std::string(answer) + "\r\n" + screens::kPrompt;
      ASSERT_TRUE(r.ScreenEndsWith(want)) << answer << ": " << r.Screen();
    }
    r.Type("0\r");
    ASSERT_TRUE(r.ScreenEndsWith(p.menu)) << r.Screen();
    r.Type("q");
    int status = -1;
    EXPECT_EQ(r.ScreenAtEnd(&status), want + "0\r\n" + p.menu);
    EXPECT_EQ(status, 0);
  }
}

// ---------------------------------------------------------------- pkt_send with pkt2can

TEST(PktSendInARack, KeysAAndBPutExactlyFrames123hAnd321hOnTheBus) {
  RackRun r(kBin + "/pkt_send", {"--slot", "0=pkt2can"}, true);
  ASSERT_TRUE(r.Opened(screens::kPktSendStart, 0, screens::kPktSendMenu));
  std::string got;
  r.Type("a");
  ASSERT_TRUE(r.Watcher().ReadUntil(kFrame123, kWait, &got)) << got;
  EXPECT_EQ(got, kFrame123);
  r.Type("Qb");
  ASSERT_TRUE(r.Watcher().ReadUntil(kFrame321, kWait, &got)) << got;
  EXPECT_EQ(got, kFrame321);
  r.Type("q");
  int status = -1;
  EXPECT_EQ(r.ScreenAtEnd(&status), screens::kPktSendStart + "0\r\n" + screens::kPktSendMenu);
  EXPECT_EQ(status, 0) << r.Stderr();
  EXPECT_EQ(r.Watcher().ReadFor(100), "") << "nothing else on the bus";
  EXPECT_EQ(ReceivedBySlot(r.Trace(), 0), screens::kFrameA + screens::kFrameB) << "26 bytes, nothing appended";
}

// ---------------------------------------------------------------- timerctl with tmrsend

// The rack stops after sixty virtual seconds: "b" goes in once three frames were seen, as
// fast as the test process answers on a loaded host, and the stop has seconds to prove itself.
TEST(TimerctlInARack, KeyAStartsFrame123hOnceAVirtualSecondAndKeyBStopsIt) {
  RackRun r(kBin + "/timerctl", {"--slot", "2=tmrsend", "--for", "60"}, true);
  ASSERT_TRUE(r.Opened(screens::kTimerctlStart, 2, screens::kTimerctlMenu));
  r.Type("a");
  std::string got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.Watcher().ReadUntil(kFrame123, kWait, &got)) << i << ": " << got;
    EXPECT_EQ(got, kFrame123);
  }
  r.Type("b");
  int status = -1;
  EXPECT_EQ(r.ScreenAtEnd(&status), screens::kTimerctlStart + "2\r\n" + screens::kTimerctlMenu);
  EXPECT_NE(r.Stderr().find("after 60.000000 virtual seconds"), std::string::npos) << r.Stderr();

  const racktrace::Trace t = r.Trace();
  EXPECT_EQ(ReceivedBySlot(t, 2), screens::kTimerOn + screens::kTimerOff);
  const double on = ReceivedAt(t, 2, screens::kTimerOn), off = ReceivedAt(t, 2, screens::kTimerOn + screens::kTimerOff);
  ASSERT_GT(on, 0);
  ASSERT_GT(off, on);
  ASSERT_LT(off, 55.0) << "seconds at least after the stop";
  std::vector<double> sent;
  for (const racktrace::CanLine& f : t.frames)
    if (f.frame + "\n" == kFrame123) sent.push_back(f.t);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_GT(sent[0], on);
  EXPECT_LT(sent[0] - on, 0.002) << "the first frame on the first tick after the command";
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_NEAR(sent[i] - sent[i - 1], 1.0, 0.001) << i;
  EXPECT_LT(sent.back(), off) << "none after the stop";
}

// ---------------------------------------------------------------- type-ahead before "q"

TEST(QuitInARack, ACommandTypedJustBeforeQuitReachesTheModuleWhole) {
  const struct {
    const char* program;
    const char* image;
    const std::string &start, &menu, &sent;
  } rows[] = {
      {"timerctl", "tmrsend", screens::kTimerctlStart, screens::kTimerctlMenu, screens::kTimerOn},
      {"pkt_send", "pkt2can", screens::kPktSendStart, screens::kPktSendMenu, screens::kFrameA},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    RackRun r(kRack, {"--controller", row.program, "--slot", std::string("1=") + row.image});
    r.Type("1\r");
    ASSERT_TRUE(r.ScreenEndsWith(row.menu)) << r.Screen();
    r.Type("aq");
    int status = -1;
    EXPECT_EQ(r.ScreenAtEnd(&status), row.start + "1\r\n" + row.menu);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReceivedBySlot(r.Trace(), 1), row.sent);
  }
}

}  // namespace

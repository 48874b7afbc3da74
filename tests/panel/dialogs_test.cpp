// The dialogs' own buttons, headless, in the test's process (built once per program and
// line): the line monitor's poll timer and receive box, the packet sender's two frames,
// the timer control's two command lines, and the destroy handling of all three. The
// module side is a scripted world: bytes written to the line are kept, bytes the module
// "sends" are delivered to the port when virtual time passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PanelApp.h"
#include "PanelLine.h"
#include "Sivra.h"
#include "paneldriver.h"
#include "panelmaker.h"
#include "panelworld.h"
#include "resource.h"

#if defined(PANEL_PROGRAM_LINEMON)
// The line monitor's calls of Receive_Cmd pass through this wrapper (the linker's --wrap
// of the function's symbol), so a test can make the library break its promise and fill
// the whole 56-byte buffer without a terminator.
static bool g_unterminated_line = false;
extern "C" DWORD __real__Z11Receive_CmdhPcjiPj(BYTE port, char* line, DWORD waitMs, int option, DWORD* delivered);
extern "C" DWORD __wrap__Z11Receive_CmdhPcjiPj(BYTE port, char* line, DWORD waitMs, int option, DWORD* delivered) {
  if (!g_unterminated_line) return __real__Z11Receive_CmdhPcjiPj(port, line, waitMs, option, delivered);
  std::memset(line, 'x', SIVRA_LINE_MAX);
  return 0;
}
#endif

namespace {

using panel::Micros;
using panel::maker::Call;
using panel::maker::CallsOf;
using panel::maker::ForceNext;
using panel::test::Driver;

// The backplane line of the panel as a test scripts it.
class ScriptWorld : public panel::World {
 public:
  Micros Now() const override { return now_; }
  void RunUntil(Micros t) override {
    if (t <= now_) return;
    now_ = t;
    std::string due;
    due.swap(incoming_);
    for (char b : due) Deliver(PANEL_COM_PORT, uint8_t(b));
  }
  void PortOpen(int, const panel::PortSettings&) override {}
  void PortClose(int) override {}
  void PortWrite(int port, const uint8_t* bytes, size_t n) override {
    if (port == PANEL_COM_PORT) written_.append(reinterpret_cast<const char*>(bytes), n);
  }
  void SelectSlot(int) override {}

  // Bytes of the module, arriving as soon as time passes.
  void ModuleSends(const std::string& bytes) { incoming_ += bytes; }
  const std::string& Written() const { return written_; }

 private:
  Micros now_ = 0;
  std::string incoming_, written_;
};

struct Buttons : ::testing::Test {
  Buttons() {
    panel::SetWorld(&world);
    panel::maker::Reset();
  }
  ~Buttons() override {
    panel::maker::Reset();
    panel::SetWorld(nullptr);
  }
  // "Configure" for slot 3 at 1 M bps, the module set-up answered at once.
  Driver& Configure() {
    return ui.Do([] { ForceNext("Q4TCANInit", 0); }).Type(IDC_SLOT, L"3").Select(IDC_BAUD, 7).Click(IDC_CONFIGURE);
  }
  // Where in the call log the first call of `op` stands (-1: none).
  static int IndexOf(const std::string& op) {
    const std::vector<Call>& calls = panel::maker::Calls();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].op == op) return int(i);
    return -1;
  }
  ScriptWorld world;
  Driver ui;
};

// Every way a person ends the dialog runs the destroy handling once: one close of the
// line's port, the last call made, and (line monitor) no timer left.
TEST_F(Buttons, EveryWayOfEndingClosesTheLinkOnceAndLast) {
  enum Ending { kExit, kCaptionOk, kCloseBox, kEscape };
  for (Ending e : {kExit, kCaptionOk, kCloseBox, kEscape}) {
    SCOPED_TRACE(int(e));
    panel::maker::Reset();
    Driver run;
    run.Do([] { ForceNext("Q4TCANInit", 0); }).Select(IDC_BAUD, 7).Click(IDC_CONFIGURE);
#if defined(PANEL_PROGRAM_LINEMON)
    run.Click(IDC_START).Wait(20);
#endif
    if (e == kExit) run.Click(IDC_EXIT);
    if (e == kCaptionOk) run.CaptionOk();
    if (e == kCloseBox) run.Close();
    if (e == kEscape) run.Escape();
    EXPECT_EQ(run.RunApp(), 0);
    EXPECT_EQ(run.Destroyed(), 1);
    std::vector<Call> closes = CallsOf("Close_Com");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args, std::vector<int64_t>{PANEL_COM_PORT});
    EXPECT_EQ(panel::maker::Calls().back().op, "Close_Com") << "nothing after the close";
    EXPECT_FALSE(panel::maker::PortIsOpen(PANEL_COM_PORT));
    EXPECT_TRUE(run.Timers().empty());
    EXPECT_TRUE(run.Boxes().empty());
  }
}

#if defined(PANEL_PROGRAM_LINEMON)

constexpr UINT_PTR kTimerId = 123;

TEST_F(Buttons, StartRunsOneFiveMillisecondTimerUntilStop) {
  size_t polls_running = 0, polls_after_stop = 0;
  ui.Do([&] { EXPECT_TRUE(ui.Timers().empty()) << "stopped when the dialog opens"; })
      .Click(IDC_STOP)  // harmless while none runs
      .Do([&] { EXPECT_TRUE(ui.Timers().empty()); })
      .Click(IDC_START)
      .Click(IDC_START)  // restarts the same timer
      .Do([&] {
        panel::DialogState d = ui.Dialog();
        ASSERT_EQ(d.timers.size(), 1u);
        EXPECT_EQ(d.timers[0].id, kTimerId);
        EXPECT_EQ(d.timers[0].period_ms, 5u);
        panel::maker::ClearCalls();
      })
      .Wait(100)
      .Do([&] {
        polls_running = CallsOf("Receive_Cmd").size();
        panel::maker::ClearCalls();
      })
      .Click(IDC_STOP)
      .Do([&] { EXPECT_TRUE(ui.Timers().empty()); })
      .Wait(100)
      .Do([&] { polls_after_stop = CallsOf("Receive_Cmd").size(); });
  ui.RunApp();
  EXPECT_GE(polls_running, 19u);
  EXPECT_LE(polls_running, 21u) << "one timer, not two";
  EXPECT_EQ(polls_after_stop, 0u);
}

TEST_F(Buttons, EachPollAsksTheLinesPortForOneLine) {
  ui.Click(IDC_START).Wait(10).Click(IDC_STOP);
  ui.RunApp();
  std::vector<Call> polls = CallsOf("Receive_Cmd");
  ASSERT_FALSE(polls.empty());
  for (const Call& c : polls) {
    EXPECT_EQ(c.args, (std::vector<int64_t>{PANEL_COM_PORT, 200, 0}));
    EXPECT_EQ(c.result, int64_t(SivraErrNotOpen)) << "no Configure: the port is closed";
  }
}

TEST_F(Buttons, ReceiveBoxHoldsTheLatestLineOnly) {
  Configure()
      .Click(IDC_START)
      .Do([&] { world.ModuleSends("Message:ABC\r\n"); })
      .Wait(20)
      .Do([&] { EXPECT_EQ(ui.Text(IDC_RECEIVE), L"Message:ABC"); })
      .Do([&] { world.ModuleSends("Message:Z\r\n"); })
      .Wait(20)
      .Do([&] { EXPECT_EQ(ui.Text(IDC_RECEIVE), L"Message:Z"); })
      .Wait(50)
      .Do([&] { EXPECT_EQ(ui.Text(IDC_RECEIVE), L"Message:Z") << "polls without a line change nothing"; })
      // A failing poll shows nothing, not even a box.
      .Do([&] { ForceNext("Receive_Cmd", SivraErrPort); })
      .Wait(20)
      .Do([&] {
        EXPECT_EQ(ui.Text(IDC_RECEIVE), L"Message:Z");
        EXPECT_TRUE(ui.Boxes().empty());
      });
  ui.RunApp();
}

TEST_F(Buttons, LinesUpToFiftyFiveCharactersAreShownWholeAndAnyByteConverts) {
  const std::string line55 = "Message:" + std::string(47, 'x');
  const std::string high = "Message:\xC4\xE9\xFF";
  std::wstring shown55, shown_high, shown_long;
  Configure()
      .Click(IDC_START)
      .Do([&] { world.ModuleSends(line55 + "\r\n"); })
      .Wait(20)
      .Do([&] { shown55 = ui.Text(IDC_RECEIVE); })
      .Do([&] { world.ModuleSends(high + "\r\n"); })
      .Wait(20)
      .Do([&] { shown_high = ui.Text(IDC_RECEIVE); })
      .Do([&] { world.ModuleSends(line55 + "yz\r\n"); })
      .Wait(20)
      .Do([&] { shown_long = ui.Text(IDC_RECEIVE); });
  ui.RunApp();
  EXPECT_EQ(shown55, std::wstring(line55.begin(), line55.end()));
  EXPECT_EQ(shown_high, L"Message:\u00C4\u00E9\u00FF");
  EXPECT_EQ(shown_long, shown55) << "a longer line is cut to its first 55 characters";
}

// Whatever the library leaves in the buffer, the poll shows at most its first 55 bytes and
// reads nothing beyond it.
TEST_F(Buttons, ALineWithoutTerminatorIsCutToTheBuffer) {
  std::wstring shown;
  ui.Do([] { g_unterminated_line = true; })
      .Click(IDC_START)
      .Wait(5)
      .Click(IDC_STOP)
      .Do([&] {
        g_unterminated_line = false;
        shown = ui.Text(IDC_RECEIVE);
      });
  ui.RunApp();
  EXPECT_EQ(shown, std::wstring(SIVRA_LINE_MAX - 1, L'x'));
}

// A line monitor started without "Configure" polls a closed port: what the module sends
// is not taken and nothing shows.
TEST_F(Buttons, StartWithoutConfigureShowsNothing) {
  ui.Click(IDC_START).Do([&] { world.ModuleSends("Message:ABC\r\n"); }).Wait(30).Do([&] {
    EXPECT_EQ(ui.Text(IDC_RECEIVE), L"");
  });
  ui.RunApp();
}

#endif  // PANEL_PROGRAM_LINEMON

#if defined(PANEL_PROGRAM_PKT_SEND)

const std::string kSend1("\x7C\x0A\x00\x23\x01\x11\x22\x33\x44\x55\x66\x77\x88", 13);
const std::string kSend2("\x7C\x0A\x00\x21\x03\x88\x77\x66\x55\x44\x33\x22\x11", 13);

TEST_F(Buttons, EachSendPutsItsThirteenBytesOnTheLinkUnchanged) {
  std::string before;
  Configure()
      .Do([&] { before = world.Written(); })
      .Click(IDC_SEND1)
      .Wait(10)
      .Click(IDC_SEND1)
      .Wait(10)
      .Click(IDC_SEND2);
  ui.RunApp();
  std::vector<Call> sends = CallsOf("SendCmdBufn");
  ASSERT_EQ(sends.size(), 3u);
  const std::string expected[] = {kSend1, kSend1, kSend2};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sends[i].args, (std::vector<int64_t>{0, 13})) << "channel 0 on both lines";
    EXPECT_EQ(sends[i].bytes, expected[i]);
    EXPECT_EQ(sends[i].result, 0);
  }
  EXPECT_EQ(world.Written().substr(before.size()), kSend1 + kSend1 + kSend2);
}

#endif  // PANEL_PROGRAM_PKT_SEND

#if defined(PANEL_PROGRAM_TIMERCTL)

TEST_F(Buttons, SendAndStopPutTheirCommandLinesOnTheLink) {
  // Stop first: without an earlier Send it goes out all the same.
  std::string before;
  Configure()
      .Do([&] { before = world.Written(); })
      .Click(IDC_STOP)
      .Wait(10)
      .Click(IDC_SEND)
      .Wait(10)
      .Click(IDC_SEND)
      .Wait(10)
      .Click(IDC_STOP);
  ui.RunApp();
  std::vector<Call> sends = CallsOf("Send_Cmd");
  ASSERT_EQ(sends.size(), 4u);
  for (const Call& c : sends) EXPECT_EQ(c.args, (std::vector<int64_t>{PANEL_COM_PORT, 0}));
  EXPECT_EQ(world.Written().substr(before.size()), "_B\r_A1000\r_A1000\r_B\r");
}

#endif  // PANEL_PROGRAM_TIMERCTL

#if !defined(PANEL_PROGRAM_LINEMON)

// The two buttons of the program and the library call each makes.
#if defined(PANEL_PROGRAM_PKT_SEND)
const int kButtons[] = {IDC_SEND1, IDC_SEND2};
const char* const kSendOp = "SendCmdBufn";
#else
const int kButtons[] = {IDC_SEND, IDC_STOP};
const char* const kSendOp = "Send_Cmd";
#endif

TEST_F(Buttons, ButtonsOnAClosedLinkSendNothingAndShowNothing) {
  for (int id : kButtons) ui.Click(id);
  ui.RunApp();
  EXPECT_EQ(CallsOf(kSendOp).size(), 2u);
  EXPECT_EQ(world.Written(), "");
  EXPECT_TRUE(ui.Boxes().empty());
}

#endif  // !PANEL_PROGRAM_LINEMON

}  // namespace

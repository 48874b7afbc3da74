// Each dialog with its partner image on a module board in a slot, in the test's process
// and in virtual time (built once per program and line, with the partner's variant
// source): the line monitor with the text reporter, the packet sender with the binary
// frame sender, the timer control with the periodic sender; a CAN node on the board's bus
// sends and records frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PanelApp.h"
#include "PanelLine.h"
#include "board_world.h"
#include "devices/can_bus.h"
#include "paneldriver.h"
#include "panelmaker.h"
#include "resource.h"
#include "stored_config.h"

namespace {

using panel::maker::CallsOf;
using panel::test::Driver;
using sim::CanFrame;
using sim::kMs;

constexpr int kSlot = 2;

struct Partner : paneltest::BoardInSlot {
  Driver ui;

  // The partner image from a blank EEPROM (quiet mode on), its start-up done.
  Partner() : BoardInSlot(kSlot, PANEL_COM_PORT) {
    node.SetBitRate(125000);
    StartModule();
  }
  // "Configure" with the module's slot and "125K bps"; the node already runs at that rate.
  Driver& Configure() {
    return ui.Type(IDC_SLOT, std::to_wstring(kSlot)).Select(IDC_BAUD, 3).Click(IDC_CONFIGURE);
  }
  std::vector<std::string> FrameTexts() const {
    std::vector<std::string> v;
    for (const auto& r : node.Received()) v.push_back(r.frame.ToString());
    return v;
  }
  void ExpectCleanRun() {
    EXPECT_TRUE(board.M().Alive()) << (board.M().Faults().empty() ? "" : board.M().Faults()[0]);
    EXPECT_TRUE(ui.Boxes().empty()) << "no message box";
    EXPECT_EQ(CallsOf("Close_Com").size(), 1u) << "the link closed once, at the end";
    EXPECT_FALSE(panel::maker::PortIsOpen(PANEL_COM_PORT));
  }
};

#if defined(PANEL_PROGRAM_LINEMON)

TEST_F(Partner, LineMonitorShowsEachTextLineOfTheReporterUntilStop) {
  std::wstring first, second, eight, after_stop, after_restart;
  size_t polls_at_stop = 0, polls_stopped = 0;
  Configure()
      .Click(IDC_START)
      .Do([&] { node.Send(CanFrame::Std(0x123, {'A', 'B', 'C'})); })
      .Wait(20)
      .Do([&] { first = ui.Text(IDC_RECEIVE); })
      .Do([&] { node.Send(CanFrame::Std(0x123, {'D', 'E'})); })
      .Wait(20)
      .Do([&] { second = ui.Text(IDC_RECEIVE); })
      // Frames the reporter does not report leave the box as it is.
      .Do([&] { node.Send(CanFrame::Std(0x124, {'X'})); })
      .Do([&] { node.Send(CanFrame::Ext(0x123, {'X'})); })
      .Wait(20)
      .Do([&] { EXPECT_EQ(ui.Text(IDC_RECEIVE), L"Message:DE"); })
      // The longest line the reporter makes: eight data bytes.
      .Do([&] { node.Send(CanFrame::Std(0x123, {'1', '2', '3', '4', '5', '6', '7', '8'})); })
      .Wait(20)
      .Do([&] { eight = ui.Text(IDC_RECEIVE); })
      .Click(IDC_STOP)
      .Do([&] { polls_at_stop = CallsOf("Receive_Cmd").size(); })
      .Do([&] { node.Send(CanFrame::Std(0x123, {'Q'})); })
      .Wait(50)
      .Do([&] {
        after_stop = ui.Text(IDC_RECEIVE);
        polls_stopped = CallsOf("Receive_Cmd").size() - polls_at_stop;
      })
      // The line that came while stopped waits on the link for the next poll.
      .Click(IDC_START)
      .Wait(20)
      .Do([&] { after_restart = ui.Text(IDC_RECEIVE); })
      .Click(IDC_EXIT);
  ui.RunApp();
  EXPECT_EQ(first, L"Message:ABC");
  EXPECT_EQ(second, L"Message:DE");
  EXPECT_EQ(eight, L"Message:12345678");
  EXPECT_EQ(after_stop, L"Message:12345678");
  EXPECT_EQ(polls_stopped, 0u);
  EXPECT_EQ(after_restart, L"Message:Q");
  EXPECT_TRUE(ui.Timers().empty());
  ExpectCleanRun();
}

TEST_F(Partner, LineMonitorExitWhilePollingClosesTheLinkOnceAndPollsNoMore) {
  Configure().Click(IDC_START).Wait(30).Click(IDC_EXIT);
  ui.RunApp();
  const std::vector<panel::maker::Call>& calls = panel::maker::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, "Close_Com");
  EXPECT_EQ(ui.Destroyed(), 1);
  ExpectCleanRun();
}

#endif  // PANEL_PROGRAM_LINEMON

#if defined(PANEL_PROGRAM_PKT_SEND)

TEST_F(Partner, PacketSenderButtonsGiveExactlyTheirFramesOnTheBus) {
  Configure()
      .Click(IDC_SEND1)
      .Wait(20)
      .Click(IDC_SEND2)
      .Wait(20)
      .Click(IDC_SEND1)
      .Wait(20)
      .Click(IDC_SEND2)
      .Wait(20)
      .Click(IDC_EXIT);
  ui.RunApp();
  const std::string f1 = CanFrame::Std(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}).ToString();
  const std::string f2 = CanFrame::Std(0x321, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}).ToString();
  EXPECT_EQ(FrameTexts(), (std::vector<std::string>{f1, f2, f1, f2}));
  ExpectCleanRun();
}

TEST_F(Partner, PacketSenderWithoutConfigureReachesNoModule) {
  ui.Click(IDC_SEND1).Wait(20).Click(IDC_SEND2).Wait(20);
  ui.RunApp();
  EXPECT_TRUE(FrameTexts().empty());
  EXPECT_TRUE(ui.Boxes().empty());
}

#endif  // PANEL_PROGRAM_PKT_SEND

#if defined(PANEL_PROGRAM_TIMERCTL)

TEST_F(Partner, TimerControlStartsAFrameEverySecondAndStopsIt) {
  const std::string frame = CanFrame::Std(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}).ToString();
  size_t before_send = 0, at_stop = 0;
  Configure()
      .Click(IDC_STOP)  // before any Send: harms nothing
      .Wait(1500)
      .Do([&] { before_send = node.Received().size(); })
      .Click(IDC_SEND)
      .Wait(3500)
      .Click(IDC_STOP)
      .Wait(20)
      .Do([&] { at_stop = node.Received().size(); })
      .Wait(3000)
      .Click(IDC_EXIT);
  ui.RunApp();
  EXPECT_EQ(before_send, 0u);
  ASSERT_EQ(at_stop, 4u) << "at 0, 1, 2 and 3 s after Send";
  EXPECT_EQ(node.Received().size(), at_stop) << "nothing after Stop";
  for (size_t i = 0; i < at_stop; ++i) {
    EXPECT_EQ(node.Received()[i].frame.ToString(), frame);
    if (i == 0) continue;
    const sim::Time gap = node.Received()[i].end - node.Received()[i - 1].end;
    EXPECT_GE(gap, 999 * kMs);
    EXPECT_LE(gap, 1001 * kMs);
  }
  ExpectCleanRun();
}

#endif  // PANEL_PROGRAM_TIMERCTL

}  // namespace

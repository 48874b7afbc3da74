// "Configure" against a module: the text reporter image on a module board in one slot,
// the program's libraries on the board's host link; the module ends at the chosen rate.
#include <gtest/gtest.h>

#include <string>

#include "PanelApp.h"
#include "PanelLine.h"
#include "board_world.h"
#include "devices/can_bus.h"
#include "panelmaker.h"
#include "paneldriver.h"
#include "resource.h"
#include "stored_config.h"

namespace {

using panel::test::Driver;
using sim::kMs;

constexpr int kSlot = 5;

struct ModuleInSlot : paneltest::BoardInSlot {
  ModuleInSlot() : BoardInSlot(kSlot, PANEL_COM_PORT) {}

  void Boot(const std::vector<uint8_t>& stored) {
    // An empty vector skips the preset and leaves the EEPROM blank. The preset comes before
    // StartModule so that the start-up finds the settings.
    if (!stored.empty()) board.Eeprom().Preset(int(storedcfg::kConfigAt), stored);
    StartModule();
    ASSERT_TRUE(board.M().Alive());
  }
  // A setting read back over the open link.
  std::string Ask(const char* cmd) {
    Send_Cmd(PANEL_COM_PORT, cmd, 0);
    world.RunUntil(world.Now() + 20000);
    char line[56];
    std::string last = "<none>";
    while (Receive_Cmd(PANEL_COM_PORT, line, 200, 0, nullptr) == 0) last = line;
    return last;
  }
};

TEST_F(ModuleInSlot, ConfigureLeavesTheModuleInItsSlotAtTheChosenRate) {
  Boot(storedcfg::Block(storedcfg::OneMbitAcceptAll()));
  std::string readback, filter;
  // The stored settings start the module at 1 Mbit/s, so this node's frame can get through only
  // once Configure has changed the module's rate.
  node.SetBitRate(125000);
  Driver ui;
  // The steps run inside RunApp and capture locals by reference, so those locals must outlive that
  // call and are checked only after it.
  ui.Type(IDC_SLOT, std::to_wstring(kSlot)).Select(IDC_BAUD, 3).Click(IDC_CONFIGURE).Do([&] {
    readback = Ask("#P1");
    filter = Ask("#P2");
    node.Send(sim::CanFrame::Std(0x123, {0x41, 0x42, 0x43}));
  });
  std::string message;
  // Ask has already emptied the link, so the one line read here, after time for the frame to
  // cross, is the frame's report.
  ui.Wait(20).Do([&] {
    char line[56];
    if (Receive_Cmd(PANEL_COM_PORT, line, 200, 0, nullptr) == 0) message = line;
  });
  ui.RunApp();
  EXPECT_TRUE(ui.Boxes().empty()) << (ui.Boxes().empty() ? "" : std::string(ui.Boxes()[0].text.begin(), ui.Boxes()[0].text.end()));
  // The reply reads as 6, 03, 1C: the index, then the two bytes checked below in Btr0 and Btr1.
  EXPECT_EQ(readback, ">6031C") << "index 6, the table's pair for 125000 bit/s";
  EXPECT_EQ(filter, ">00000000FFFFFFFF");
  EXPECT_EQ(board.Can().Btr0(), 0x03);
  EXPECT_EQ(board.Can().Btr1(), 0x1C);
  EXPECT_EQ(message, "Message:ABC") << "a node at 125000 bit/s reaches the module";
}

TEST_F(ModuleInSlot, ConfigureSetsUpAModuleThatStartedQuietFromABlankEeprom) {
  Boot({});
  std::string readback;
  Driver ui;
  ui.Type(IDC_SLOT, std::to_wstring(kSlot)).Select(IDC_BAUD, 3).Click(IDC_CONFIGURE).Do([&] { readback = Ask("#P1"); });
  ui.RunApp();
  EXPECT_TRUE(ui.Boxes().empty());
  EXPECT_EQ(readback, ">6031C");
  EXPECT_EQ(board.Eeprom().Byte(int(storedcfg::kConfigAt) + 14), 0) << "quiet mode off, stored";
}

TEST_F(ModuleInSlot, ConfigureOfAnEmptySlotReportsNoReplyAndClosesThePort) {
  Boot(storedcfg::Block(storedcfg::OneMbitAcceptAll()));
  Driver ui;
  ui.Type(IDC_SLOT, L"2").Select(IDC_BAUD, 3).Click(IDC_CONFIGURE);
  ui.RunApp();
  // Stops the test here if no box appeared, as the next checks index the first one.
  ASSERT_EQ(ui.Boxes().size(), 1u);
  EXPECT_EQ(ui.Boxes()[0].text, L"Q4TCAN Initialize Error, Error Code=-2");
  EXPECT_EQ(ui.Boxes()[0].caption, L"Error");
  EXPECT_FALSE(panel::maker::PortIsOpen(PANEL_COM_PORT));
  // 00h/14h is the 1 Mbit/s pair from Boot; a Configure that reached slot 5 would leave 03h/1Ch.
  EXPECT_EQ(board.Can().Btr0(), 0x00) << "the module in slot 5 is untouched";
  EXPECT_EQ(board.Can().Btr1(), 0x14);
}

}  // namespace

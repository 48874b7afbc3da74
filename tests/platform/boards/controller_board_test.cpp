// The slot controller board as a program sees it: its OS (keyboard, console, tick, data
// words), the backplane's route of serial port 0, the slot interrupt lines and inputs,
// and a digital I/O module in a slot window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "target.h"

namespace {

using sim::Backplane;
using sim::ControllerBoard;
using sim::kMs;

// ---- programs

std::vector<uint16_t> g_keys;
std::vector<int> g_zf;

int ReadThreeKeysPeekingFirst() {
  for (int i = 0; i < 3; ++i) {
    IntRegs r = {0x1100, 0, 0, 0, 0};
    SoftInt(0x16, &r);
    g_zf.push_back((r.flags & CPU_FLAG_ZF) ? 1 : 0);
    r = IntRegs{0x0000, 0, 0, 0, 0};
    SoftInt(0x16, &r);
    g_keys.push_back(r.ax);
  }
  return 7;
}

int WriteHello() {
  for (char c : std::string("hi\r\n\b")) {
    IntRegs r = {uint16_t(0x0E00 | uint8_t(c)), 0, 0, 0, 0};
    SoftInt(0x29, &r);
  }
  return 0;
}

TEST(ControllerOs, KeyboardPeeksWithoutRemovingAndReadWaitsForTheNextKeyWhileTheTickRuns) {
  ControllerBoard b;
  b.Os().PushKey(0x1E61);
  b.Start(ReadThreeKeysPeekingFirst);
  ASSERT_TRUE(b.RunUntil([&] { return b.Os().WaitingForKey(); }, 100 * kMs) == sim::Machine::StopReason::kCondition);
  b.Os().PushText("\r");
  ASSERT_TRUE(b.RunUntil([&] { return b.Os().WaitingForKey(); }, 100 * kMs) == sim::Machine::StopReason::kCondition);
  // The tick runs on while the program waits for a key.
  uint32_t t0 = b.Os().Ticks();
  b.RunFor(20 * kMs);
  EXPECT_GE(b.Os().Ticks() - t0, 19u);
  b.Os().PushKey(0x0008);
  b.RunFor(100 * kMs);
  EXPECT_TRUE(b.Os().Exited());
  EXPECT_EQ(b.Os().ExitStatus(), 7);
  EXPECT_EQ(g_keys, (std::vector<uint16_t>{0x1E61, 0x000D, 0x0008}));
  EXPECT_EQ(g_zf, (std::vector<int>{0, 1, 1}));
}

TEST(ControllerOs, ConsoleBytesGoOutRawAndOsWordsAreSetAtBoot) {
  ControllerBoard::Options o;
  o.shadow = 0x0031;
  ControllerBoard b(o);
  b.Start(WriteHello);
  b.RunFor(10 * kMs);
  EXPECT_EQ(b.Os().Console(), "hi\r\n\b");
  sim::Memory& mem = b.M().Mem();
  EXPECT_EQ(mem.Word(sim::Memory::Linear(0x40, 0x7A)), 0x0100);
  EXPECT_EQ(mem.Word(sim::Memory::Linear(0x40, 0x7E)), 0x0031);
  EXPECT_EQ(mem.Byte(sim::Memory::Linear(0xF000, 0x15)), 0x12);
  EXPECT_EQ(b.Bp().LatchA(), 0x31);
  // Shadow 31h selects slot 0: the board starts with that route.
  EXPECT_EQ(b.Route(), 0);
}

TEST(ControllerOs, UsualOsTypeFollowsTheClock) {
  struct Row { ControllerBoard::Clock clock; uint8_t os_type; };
  for (Row r : {Row{ControllerBoard::Clock::k20MHz, 0x10}, Row{ControllerBoard::Clock::k40MHz, 0x12},
                Row{ControllerBoard::Clock::k80MHz, 0x32}}) {
    ControllerBoard::Options o;
    o.clock = r.clock;
    ControllerBoard b(o);
    b.Start(WriteHello);
    b.RunFor(kMs);
    EXPECT_EQ(b.M().Mem().Byte(sim::Memory::Linear(0xF000, 0x15)), r.os_type);
    EXPECT_EQ(b.M().ClockHz(), ControllerBoard::ClockHz(r.clock));
  }
}

// ---- backplane

TEST(Backplane, RouteFollowsTheOneSelectedSlotAndTwoSelectedRouteNothing) {
  ControllerBoard b;
  sim::PortBus& io = b.M().Ports();
  std::vector<int> routes;
  b.OnRouteChange([&](int s) { routes.push_back(s); });
  EXPECT_EQ(b.Route(), Backplane::kNone);
  io.WriteB(0x0000, 0x04);  // slot 2
  EXPECT_EQ(b.Route(), 2);
  io.WriteB(0x01E0, 0x4F);  // slot 6 as well: two
  EXPECT_EQ(b.Route(), Backplane::kNone);
  ASSERT_EQ(b.Bp().DoubleSelections().size(), 1u);
  EXPECT_EQ(b.Bp().DoubleSelections()[0].slots, 0x44);
  io.WriteB(0x0000, 0x30);  // slot 2 off, A9 and A12 on: slot 6 alone
  EXPECT_EQ(b.Route(), 6);
  EXPECT_TRUE(b.Bp().A9());
  EXPECT_TRUE(b.Bp().A12());
  io.WriteB(0x01E0, 0x0F);
  EXPECT_EQ(b.Route(), Backplane::kNone);
  EXPECT_EQ(routes, (std::vector<int>{2, Backplane::kNone, 6, Backplane::kNone}));
  EXPECT_EQ(b.Bp().History().size(), 4u);
}

TEST(Backplane, FourSlotBackplaneRoutesNoUpperSlot) {
  ControllerBoard::Options o;
  o.backplane_code = 0x0A;
  ControllerBoard b(o);
  b.M().Ports().WriteB(0x01E0, 0x1F);
  EXPECT_EQ(b.Bp().SelectedSlots(), 0x10);
  EXPECT_EQ(b.Route(), Backplane::kNone);
  EXPECT_EQ(b.M().Ports().ReadB(0x01C0) & 0xF0, 0xA0);
}

TEST(Backplane, SlotInterruptLatchesWhileEnabledAndAZeroClearsIt) {
  ControllerBoard::Options o;
  o.net_id = 3;
  ControllerBoard b(o);
  sim::PortBus& io = b.M().Ports();
  EXPECT_EQ(io.ReadB(0x0100), 0xFC);
  b.Bp().SetIntRequest(1, true);
  b.Bp().SetIntRequest(3, true);
  EXPECT_EQ(io.ReadB(0x01C0), 0x5A);
  io.WriteB(0x01E0, 0x0D);  // line 1 cleared and held off
  io.WriteB(0x01E0, 0x0F);
  EXPECT_EQ(io.ReadB(0x01C0), 0x58);
  b.Bp().SetIntRequest(1, false);
  io.WriteB(0x01E0, 0x00);  // all held off: a request now is ignored
  b.Bp().SetIntRequest(1, true);
  io.WriteB(0x01E0, 0x0F);
  EXPECT_EQ(io.ReadB(0x01C0), 0x50);
  EXPECT_EQ(io.ReadB(0x0000), 0xFF);  // write-only latch
}

// Serial port 0 reaches the line of the routed slot and no other.
TEST(Backplane, PortZeroBytesReachOnlyTheRoutedSlotsLine) {
  ControllerBoard b;
  sim::PortBus& io = b.M().Ports();
  io.WriteW(0xFF88, 22);      // 113636 baud at 40 MHz
  io.WriteW(0xFF80, 0x0061);  // 8N1, receiver and transmitter on
  b.SlotHostsFollowPort0();
  io.WriteB(0x01E0, 0x2F);    // slot 5
  io.WriteB(0xFF84, 'A');
  b.RunFor(kMs);
  io.WriteB(0x01E0, 0x0F);
  io.WriteB(0x0000, 0x02);    // slot 1
  io.WriteB(0xFF84, 'B');
  b.SlotLine(5).Host().Send("x");
  b.SlotLine(1).Host().Send("y");
  b.RunFor(kMs);
  for (int k = 0; k < 8; ++k) {
    std::string want = k == 5 ? "A" : k == 1 ? "B" : "";
    EXPECT_EQ(b.SlotLine(k).Host().ReceivedText(), want) << "slot " << k;
  }
  EXPECT_EQ(io.ReadW(0xFF82) & 0x80, 0x80);
  EXPECT_EQ(io.ReadB(0xFF86), 'y');
}

TEST(DioModule, OutputsAsWrittenInputsAndConfigurationComplemented) {
  ControllerBoard::Options o;
  o.dio[2] = ControllerBoard::SlotDevice::kDio;
  o.dio[7] = ControllerBoard::SlotDevice::kUdio;
  ControllerBoard b(o);
  sim::PortBus& io = b.M().Ports();
  io.WriteW(0xC0, 0x5678);
  io.WriteW(0xC2, 0x1234);
  EXPECT_EQ(b.Dio(2)->Outputs(), 0x12345678u);
  b.Dio(2)->SetInputs(0x80000001u);
  EXPECT_EQ(io.ReadW(0xC1), 0xFFFE);
  EXPECT_EQ(io.ReadW(0xC3), 0x7FFF);
  io.WriteW(0x1A5, 0xFFFC);
  EXPECT_EQ(b.Dio(7)->Config(), 0x0003);
  EXPECT_EQ(io.ReadW(0x1A5), 0xFFFC);
  io.WriteW(0x1A1, 0xBEEF);
  EXPECT_EQ(b.Dio(7)->Outputs(), 0xBEEFu);
  EXPECT_EQ(b.Dio(3), nullptr);
  EXPECT_EQ(io.ReadB(0xE1), 0xFF);  // empty slot
}

}  // namespace

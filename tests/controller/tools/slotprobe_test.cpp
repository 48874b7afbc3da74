// The slotprobe program on the controller board, with answering test modules on some slot
// lines: what the person at the console sees, and which module each query reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/controller_board.h"

int ImageMain(void);

namespace {

using sim::ControllerBoard;
using sim::kMs;
using sim::kSec;

// A module stand-in on a slot's line: it answers every "#PV" line with its own slot number.
struct TestModule {
  sim::SerialHost& host;
  std::string got, line;
  TestModule(ControllerBoard& b, int slot) : host(b.SlotLine(slot).Host()) {
    host.SetRate(40000000.0 / 16 / 22);  // what COM0 runs at on a 40 MHz board
    host.OnReceive([this, slot](const sim::LineChar& c) {
      got += char(c.data);
      line += char(c.data);
      if (c.data != '\r') return;
      if (line == "#PV\r") host.Send("module " + std::to_string(slot) + "\r");
      line.clear();
    });
  }
};

struct ProbeRig {
  ControllerBoard b;
  std::vector<std::unique_ptr<TestModule>> modules;
  explicit ProbeRig(std::vector<int> slots) {
    for (int s : slots) modules.push_back(std::make_unique<TestModule>(b, s));
    b.Start(ImageMain);
  }
  void Type(const std::string& text) {
    ASSERT_EQ(b.RunUntil([&] { return b.Os().WaitingForKey(); }, 5 * kSec), sim::Machine::StopReason::kCondition);
    b.Os().PushText(text);
  }
  void RunToEnd() { b.RunUntil([&] { return b.Os().Exited(); }, 5 * kSec); }
  const std::string& Screen() { return b.Os().Console(); }
};

TEST(SlotProbe, EachQueryReachesTheModuleOfTheSelectedSlotAndNoOther) {
  ProbeRig rig({2, 5});
  rig.Type("a\r");
  rig.Type("q\r");
  rig.RunToEnd();
  ASSERT_TRUE(rig.b.Os().Exited());
  EXPECT_EQ(rig.b.Os().ExitStatus(), 0);
  std::string want = "\r\nslotprobe: 8 slots, net id 0, 40 MHz\r\nslot(0~7, a = all, d0~d7 = inputs, q = quit):a\r\n";
  const char* latch[8] = {"01", "02", "04", "08", "00", "00", "00", "00"};
  for (int s = 0; s < 8; ++s) {
    std::string answer = s == 2 ? "module 2" : s == 5 ? "module 5" : "no answer";
    want += "slot " + std::to_string(s) + ": " + answer + " (latch " + latch[s] + ")\r\n";
  }
  want += "slot(0~7, a = all, d0~d7 = inputs, q = quit):q\r\nbye\r\n";
  EXPECT_EQ(rig.Screen(), want);
  for (auto& m : rig.modules) EXPECT_EQ(m->got, "#PV\r");
  EXPECT_TRUE(rig.b.Bp().DoubleSelections().empty());
  EXPECT_EQ(rig.b.Route(), 7) << "the selection outlives the program";
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(rig.b.Os().LedEntry(s), 0x00000001u) << s;
    EXPECT_EQ(rig.b.Os().DioEntry(s), 0x000000FEu) << s;
  }
}

TEST(SlotProbe, TypedKeysAreEchoedAndEditedByTheLineEditor) {
  ProbeRig rig({6});
  rig.Type("x");
  rig.Type("\b6\r");
  rig.Type("9\r");
  rig.Type("q\r");
  rig.RunToEnd();
  const std::string s = rig.Screen();
  EXPECT_NE(s.find(":x\b \b6\r\nslot 6: module 6 (latch 00)\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find(":9\r\n?\r\n"), std::string::npos) << s;
  EXPECT_EQ(rig.modules[0]->got, "#PV\r");
}

// "d" and a slot: the inputs of the digital I/O module there, driven to its outputs too.
TEST(SlotProbe, ReadsTheInputsOfADigitalIoModuleAndDrivesItsOutputsWithThem) {
  ControllerBoard::Options o;
  o.dio[4] = ControllerBoard::SlotDevice::kDio;
  ControllerBoard b(o);
  b.Dio(4)->SetInputs(0x80000001u);
  b.Start(ImageMain);
  ASSERT_EQ(b.RunUntil([&] { return b.Os().WaitingForKey(); }, 5 * kSec), sim::Machine::StopReason::kCondition);
  b.Os().PushText("d4\rq\r");
  b.RunUntil([&] { return b.Os().Exited(); }, 5 * kSec);
  EXPECT_NE(b.Os().Console().find("d4\r\nslot 4: inputs 80000001\r\n"), std::string::npos) << b.Os().Console();
  EXPECT_EQ(b.Dio(4)->Outputs(), 0x80000001u);
  EXPECT_EQ(b.Os().LedEntry(4), 0x7FFFFFFEu);
  EXPECT_EQ(b.Os().DioEntry(4), 0x80000001u);
}

}  // namespace

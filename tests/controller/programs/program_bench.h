// A console program on the controller board, with what a bench engineer has at hand: keys
// to type, the screen, the module's end of each slot line (a serial host at the module's
// rate), and COM0 as the program found it.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "boards/controller_board.h"
#include "screens.h"

namespace bench {

using sim::ControllerBoard;
using sim::kMs;
using sim::Time;

constexpr uint16_t kCom0Ctl = 0xFF80, kCom0Baud = 0xFF88, kCom0IntCtl = 0xFF44;
constexpr uint8_t kCom0Type = 0x14;
// The module's host link: 114900 baud asked of a 40 MHz module gives divisor 22.
constexpr double kModuleBaud = 40000000.0 / 16.0 / 22.0;

// What the program leaves behind in COM0 and the heap is compared with this.
struct Com0State {
  uint16_t ctl, baud, int_ctl;
  uint32_t vector;
  size_t heap;
  bool operator==(const Com0State& o) const {
    return ctl == o.ctl && baud == o.baud && int_ctl == o.int_ctl && vector == o.vector && heap == o.heap;
  }
};

struct ProgramBench {
  ControllerBoard b;
  Com0State before{};

  ProgramBench() : ProgramBench(ControllerBoard::Options{}) {}
  explicit ProgramBench(ControllerBoard::Options o) : b(o) {
    for (int k = 0; k < ControllerBoard::kSlots; ++k) b.SlotLine(k).Host().SetRate(kModuleBaud);
    b.Start();
    before = Com0();
  }

  Com0State Com0() {
    sim::PortBus& io = b.M().Ports();
    return {io.ReadW(kCom0Ctl), io.ReadW(kCom0Baud), io.ReadW(kCom0IntCtl), b.M().Mem().Vector(kCom0Type),
            b.M().HeapInUse()};
  }

  const std::string& Screen() { return b.Os().Console(); }
  void Type(const std::string& keys) { b.Os().PushText(keys); }
  sim::SerialHost& Module(int slot) { return b.SlotLine(slot).Host(); }
  void Run(Time d) { b.RunFor(d); }

  bool ScreenEndsWith(const std::string& text) {
    const std::string& s = Screen();
    return s.size() >= text.size() && s.compare(s.size() - text.size(), text.size(), text) == 0;
  }
  // Runs until the screen ends with `text` (or a second of virtual time has passed).
  bool RunUntilScreenEndsWith(const std::string& text, Time timeout = 1000 * kMs) {
    b.RunUntil([&] { return ScreenEndsWith(text); }, timeout);
    return ScreenEndsWith(text);
  }
  // Runs until the program has ended (or a second of virtual time has passed).
  bool RunUntilEnded(Time timeout = 1000 * kMs) {
    b.RunUntil([&] { return b.Os().Exited(); }, timeout);
    return b.Os().Exited();
  }
  // Types the slot and runs until the menu is on the screen.
  bool Open(int slot, const std::string& menu) {
    Type(std::to_string(slot) + "\r");
    return RunUntilScreenEndsWith(menu);
  }
};

// A program whose keys "a" and "b" each send one text to the module of the slot opened
// (pkt_send, timerctl).
struct KeysAB {
  int slot;
  std::string start, menu;
  std::string a, b;    // what "a" and "b" send
  std::string reply;   // an answer of the module, which the program leaves unread
  std::string others;  // keys that send nothing
};
// Each press of "a" or "b" sends its text once; capitals, other keys and the module's
// answers send nothing; "q" ends the program, the screen showing no more than the menu and
// COM0 left as the program found it.
inline void ExpectKeysAAndBSendTheirTexts(const KeysAB& k) {
  ProgramBench p;
  ASSERT_TRUE(p.RunUntilScreenEndsWith(k.start));
  ASSERT_TRUE(p.Open(k.slot, k.menu));
  EXPECT_EQ(p.b.Route(), k.slot);
  p.Type("a");
  p.Run(20 * kMs);
  EXPECT_EQ(p.Module(k.slot).ReceivedText(), k.a);
  p.Module(k.slot).Send(k.reply);
  p.Type(k.others + "Ab");
  p.Run(20 * kMs);
  EXPECT_EQ(p.Module(k.slot).ReceivedText(), k.a + k.b);
  p.Type("aa");
  p.Run(20 * kMs);
  p.Type("q");
  ASSERT_TRUE(p.RunUntilEnded());
  EXPECT_EQ(p.b.Os().ExitStatus(), 0);
  EXPECT_EQ(p.Module(k.slot).ReceivedText(), k.a + k.b + k.a + k.a) << "each key press sends its text once";
  EXPECT_EQ(p.Screen(), k.start + std::to_string(k.slot) + "\r\n" + k.menu);
  EXPECT_TRUE(p.Com0() == p.before) << "COM0's registers, its vector and the heap as before";
}

// Keys typed at once on an open program, ending in the quit key, and what the module must
// receive of them, whole.
struct TypeAheadRow {
  const char* name;
  const char* keys;
  std::string sent;
};
inline void PrintTo(const TypeAheadRow& r, std::ostream* os) { *os << r.name; }
inline std::string RowName(const ::testing::TestParamInfo<TypeAheadRow>& i) { return i.param.name; }

// Each row in a process of its own: the program's globals start at their load values.
class TypeAheadQuit : public ::testing::TestWithParam<TypeAheadRow> {
 protected:
  // The program open on `slot` (its menu shown), the row's keys typed at once: every byte
  // reaches the module clean before COM0 closes, and COM0 is left as the program found it.
  void ExpectDeliveredWhole(int slot, const std::string& menu) {
    const TypeAheadRow& r = GetParam();
    ProgramBench p;
    ASSERT_TRUE(p.Open(slot, menu));
    p.Type(r.keys);
    ASSERT_TRUE(p.RunUntilEnded());
    p.Run(5 * kMs);
    EXPECT_EQ(p.Module(slot).ReceivedText(), r.sent);
    for (const sim::LineChar& c : p.Module(slot).Received()) EXPECT_FALSE(c.framing_error || c.parity_error || c.brk);
    EXPECT_TRUE(p.Com0() == p.before);
  }
};

}  // namespace bench

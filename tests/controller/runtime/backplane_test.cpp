// Backplane access of the controller library on the controller board: slot selection with
// its latch and shadow values and break-before-make order, the line setters, the slot
// interrupt lines, the inputs, and the per-slot LED and digital-output records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backplane.h"
#include "boards/controller_board.h"
#include "libsetup.h"
#include "target.h"

namespace {

using sim::Backplane;
using sim::ControllerBoard;

// One latch write as the bus saw it; vectors of these are compared whole, which fixes order and
// number as well as values.
struct Write {
  uint16_t port;
  uint8_t value;
  bool operator==(const Write& o) const { return port == o.port && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Write& w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04Xh<-%02Xh", w.port, w.value);
  return os << buf;
}

// Tracing starts only after the boot, so the boot's own writes stay out of LatchWrites.
struct Rig {
  ControllerBoard b;
  explicit Rig(ControllerBoard::Options o = {}) : b(o) {
    b.Os().Boot();
    b.M().Ports().SetTracing(true);
  }
  uint16_t Shadow() { return b.Os().Shadow(); }
  // Changes the word in memory only; the latch keeps its old value until a library routine next
  // writes it.
  void SetShadow(uint16_t v) { b.M().Mem().SetWord(sim::Memory::Linear(0x40, 0x7E), v); }
  // The backplane latch writes since the last call, and whether each ran with interrupts off.
  std::vector<Write> LatchWrites(std::vector<bool>* if_on = nullptr) {
    std::vector<Write> w;
    for (const sim::PortAccess& a : b.M().Ports().Trace()) {
      // Port 0000h is latch A, with slots 0 to 3 and the four line bits; port 01E0h is latch B,
      // with slots 4 to 7 and the interrupt lines.
      if (!a.write || (a.port != 0x0000 && a.port != 0x01E0)) continue;
      w.push_back(Write{a.port, uint8_t(a.value)});
      if (if_on) if_on->push_back(a.interrupts_enabled);
    }
    // Emptying the trace lets the next call start afresh; tests call LatchWrites and drop its
    // result to forget their set-up writes.
    b.M().Ports().ClearTrace();
    return w;
  }
};

// ---- ChangeToSlot

struct SlotRow {
  uint16_t shadow_before;
  int16_t slot;
  uint16_t shadow_after;
  std::vector<Write> writes;
};

TEST(ChangeToSlot, WritesTheDeselectingLatchFirstAndKeepsTheLineBits) {
  // Slot 6 after slot 2 with A9 and A12 set: latch A goes first, as 34h less bit 2 = 30h, then
  // latch B as 40h for the slot plus 0Fh for the interrupt lines = 4Fh. Towards a slot in latch A
  // the order turns round, and latch B's 0Fh deselects slots 4 to 7 first.
  const SlotRow rows[] = {
      {0x0031, 2, 0x0034, {{0x01E0, 0x0F}, {0x0000, 0x34}}},
      {0x0034, 6, 0x0030, {{0x0000, 0x30}, {0x01E0, 0x4F}}},
      {0x0000, 0, 0x0001, {{0x01E0, 0x0F}, {0x0000, 0x01}}},
      {0x00C0, 1, 0x00C2, {{0x01E0, 0x0F}, {0x0000, 0xC2}}},
      {0x0010, 3, 0x0018, {{0x01E0, 0x0F}, {0x0000, 0x18}}},
      {0x0028, 4, 0x0020, {{0x0000, 0x20}, {0x01E0, 0x1F}}},
      {0x0000, 5, 0x0000, {{0x0000, 0x00}, {0x01E0, 0x2F}}},
      {0x00F1, 7, 0x00F0, {{0x0000, 0xF0}, {0x01E0, 0x8F}}},
      {0xAB31, 2, 0x0034, {{0x01E0, 0x0F}, {0x0000, 0x34}}},  // shadow bits 8-15 cleared
  };
  for (const SlotRow& r : rows) {
    SCOPED_TRACE("slot " + std::to_string(r.slot));
    Rig rig;
    rig.SetShadow(r.shadow_before);
    std::vector<bool> if_on;
    ChangeToSlot(r.slot);
    EXPECT_EQ(rig.LatchWrites(&if_on), r.writes);
    EXPECT_EQ(if_on, std::vector<bool>(r.writes.size(), false)) << "both writes with interrupts disabled";
    EXPECT_TRUE(rig.b.M().InterruptsEnabled()) << "the flags are restored";
    EXPECT_EQ(rig.Shadow(), r.shadow_after);
    EXPECT_EQ(__LastQ4tSlot, r.slot);
    EXPECT_EQ(__InChangeSlot, 0);
    EXPECT_EQ(rig.b.Route(), r.slot);
  }
}

// Every change between any two slots: the backplane never sees two slots selected.
TEST(ChangeToSlot, NeverSelectsTwoSlotsOnTheWayFromAnySlotToAnyOther) {
  // One rig serves all 64 pairs, so the steps from one pair to the next are watched too, and
  // DoubleSelections gathers over the whole run.
  Rig rig;
  for (int16_t from = 0; from < 8; ++from) {
    for (int16_t to = 0; to < 8; ++to) {
      ChangeToSlot(from);
      ChangeToSlot(to);
      EXPECT_EQ(rig.b.Route(), to);
      EXPECT_EQ(rig.b.Bp().SelectedSlots(), 1u << to);
    }
  }
  EXPECT_TRUE(rig.b.Bp().DoubleSelections().empty());
}

// The routine must put back the caller's interrupt flag, not simply switch interrupts on at its
// end, or it would open a caller's own protected section.
TEST(ChangeToSlot, LeavesTheInterruptFlagOffWhenCalledWithInterruptsDisabled) {
  Rig rig;
  DisableInts();
  ChangeToSlot(5);
  EXPECT_FALSE(rig.b.M().InterruptsEnabled());
  EnableInts();
}

TEST(ChangeToSlot, SlotOutsideZeroToSevenChangesNothing) {
  Rig rig;
  ChangeToSlot(3);
  rig.LatchWrites();
  for (int16_t s : {8, -1, 100, -32768}) {
    ChangeToSlot(s);
    EXPECT_TRUE(rig.LatchWrites().empty()) << s;
    EXPECT_EQ(__LastQ4tSlot, 3);
    EXPECT_EQ(rig.Shadow(), 0x0008);
    EXPECT_EQ(rig.b.Route(), 3);
  }
}

// A slot change ends a DisableNMI: both paths set the four line bits of latch B.
TEST(ChangeToSlot, EnablesTheFourInterruptLinesAgain) {
  // DisableNMI leaves 40h in latch B. The change to slot 7 ends with 80h + 0Fh; the change to slot
  // 1 gets its 0Fh from the write that deselects slots 4 to 7.
  Rig rig;
  ChangeToSlot(6);
  DisableNMI();
  ChangeToSlot(7);
  EXPECT_EQ(rig.b.Bp().LatchB(), 0x8F);
  DisableNMI();
  ChangeToSlot(1);
  EXPECT_EQ(rig.b.Bp().LatchB(), 0x0F);
}

// ---- lines A9, A12, B1A5, B1A6

TEST(LineSetters, SetOrClearTheirBitAndKeepTheRest) {
  struct Row {
    void (*set)(int16_t);
    int16_t flag;
    uint16_t before, after;
  };
  // Shadow bits 4 to 7 are A9, A12, B1A5 and B1A6 in that order, and a non-zero flag such as 7 or
  // -1 sets the bit. Unlike ChangeToSlot, the setters keep bits 8-15: AB02h becomes AB42h, while
  // the latch gets 42h.
  const Row rows[] = {
      {SetA9, 1, 0x0000, 0x0010},  {SetA9, 0, 0x0030, 0x0020},  {SetA12, 7, 0x0001, 0x0021},
      {SetA12, 0, 0x00FF, 0x00DF}, {SetB1A5, 1, 0xAB02, 0xAB42}, {SetB1A5, 0, 0x0040, 0x0000},
      {SetB1A6, -1, 0x0004, 0x0084}, {SetB1A6, 0, 0x12C4, 0x1244},
  };
  for (const Row& r : rows) {
    Rig rig;
    rig.SetShadow(r.before);
    std::vector<bool> if_on;
    r.set(r.flag);
    EXPECT_EQ(rig.Shadow(), r.after);
    EXPECT_EQ(rig.LatchWrites(&if_on), (std::vector<Write>{{0x0000, uint8_t(r.after)}}));
    EXPECT_EQ(if_on, std::vector<bool>{false});
  }
}

// SetA9 builds latch A from the shadow, so the slot change must have cleared the old slot's bit
// there. Left at 34h, the shadow would give 24h here and select slot 2 beside slot 6.
TEST(LineSetters, SetA9AfterSlotSixKeepsSlotsZeroToThreeDeselected) {
  Rig rig;
  rig.SetShadow(0x0034);
  ChangeToSlot(6);
  rig.LatchWrites();
  SetA9(0);
  EXPECT_EQ(rig.LatchWrites(), (std::vector<Write>{{0x0000, 0x20}}));
  EXPECT_EQ(rig.b.Route(), 6);
}

TEST(LineSetters, B1A5A6PairIsSetReadAndRestored) {
  Rig rig;
  rig.SetShadow(0x0143);
  SetB1A5A6(2);  // bit 1: B1A6 on, B1A5 off
  EXPECT_EQ(rig.Shadow(), 0x0083) << "bits 8-15 cleared";
  EXPECT_TRUE(rig.b.Bp().B1A6());
  EXPECT_FALSE(rig.b.Bp().B1A5());
  // The saved value holds the bits in their shadow places, 40h and 80h, so it goes back through
  // RestoreB1A5A6. SetB1A5A6 takes the pair in bits 0-1 and would read 80h as both off.
  uint16_t saved = GetB1A5A6();
  EXPECT_EQ(saved, 0x0080);
  SetB1A5A6(0xFD);  // only bits 0-1 count
  EXPECT_EQ(rig.Shadow(), 0x0043);
  // A9 turns on between save and restore to show that the restore touches only its two bits: 53h
  // loses 40h, gains 80h and becomes 93h.
  SetA9(1);
  RestoreB1A5A6(saved);
  EXPECT_EQ(rig.Shadow(), 0x0093);
  EXPECT_EQ(rig.b.Bp().LatchA(), 0x93);
  std::vector<bool> if_on;
  rig.LatchWrites(&if_on);
  EXPECT_EQ(if_on, std::vector<bool>(if_on.size(), false));
}

// ---- slot interrupt lines (latch B)

struct IntRow {
  const char* what;
  int16_t last_slot;
  void (*op)();
  std::vector<Write> writes;
};

void ClrMask05() { ClrSlotInt(0x05); }
void ClrMaskF5() { ClrSlotInt(0xF5); }
void ClrMask0F() { ClrSlotInt(0x0F); }

TEST(SlotInterruptLines, WritersKeepTheSelectBitOfTheLastSlot) {
  // The first write pulls the masked lines low, the second raises all four again. Mask 05h after
  // slot 6: 0Fh less 05h is 0Ah, plus 40h is 4Ah, then 4Fh. Slots 1 and 2 are selected in latch A
  // and add no bit here.
  const IntRow rows[] = {
      {"ClrSlotInt 05h after slot 6", 6, ClrMask05, {{0x01E0, 0x4A}, {0x01E0, 0x4F}}},
      {"ClrSlotInt 0Fh after slot 2", 2, ClrMask0F, {{0x01E0, 0x00}, {0x01E0, 0x0F}}},
      {"DisableNMI after slot 6", 6, DisableNMI, {{0x01E0, 0x40}}},
      {"EnableNMI after slot 6", 6, EnableNMI, {{0x01E0, 0x4F}}},
      {"ClrAllSlotInt after slot 1", 1, ClrAllSlotInt, {{0x01E0, 0x00}, {0x01E0, 0x0F}}},
      {"ClrAllSlotInt after slot 7", 7, ClrAllSlotInt, {{0x01E0, 0x80}, {0x01E0, 0x8F}}},
      // Bits 4-7 of the mask are dropped: they would select a second slot or drop slot 6.
      {"ClrSlotInt F5h after slot 6", 6, ClrMaskF5, {{0x01E0, 0x4A}, {0x01E0, 0x4F}}},
  };
  for (const IntRow& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    ChangeToSlot(r.last_slot);
    rig.LatchWrites();
    uint16_t shadow = rig.Shadow();
    r.op();
    EXPECT_EQ(rig.LatchWrites(), r.writes);
    EXPECT_EQ(rig.Shadow(), shadow);
    EXPECT_EQ(rig.b.Route(), r.last_slot);
    EXPECT_TRUE(rig.b.Bp().DoubleSelections().empty());
  }
}

TEST(SlotInterruptLines, BeforeAnySlotChangeTheUpperSlotsStayDeselected) {
  Rig rig;
  ClrSlotInt(0x0C);
  DisableNMI();
  EXPECT_EQ(rig.LatchWrites(), (std::vector<Write>{{0x01E0, 0x03}, {0x01E0, 0x0F}, {0x01E0, 0x00}}));
}

TEST(SlotInterruptLines, APulseClearsALatchedLine) {
  Rig rig;
  rig.b.Bp().SetIntRequest(0, true);
  rig.b.Bp().SetIntRequest(2, true);
  EXPECT_EQ(GetSlotInt(), 0x05);
  ClrSlotInt(0x04);
  EXPECT_EQ(GetSlotInt(), 0x01);
  ClrAllSlotInt();
  EXPECT_EQ(GetSlotInt(), 0x00);
}

// ---- inputs

TEST(BackplaneInputs, SlotCountInterruptLinesAndNetworkIdentifier) {
  struct Row {
    uint8_t code;
    bool line1, line3;
    uint8_t net_id;
    int16_t slots;
    uint16_t ints, id;
  };
  // The backplane code is the high nibble at 01C0h, the interrupt lines the low one; the
  // identifier port reads inverted, so 3 comes as FCh. Code Dh shares its low three bits with 5h
  // yet means 4 slots, so the whole nibble counts.
  const Row rows[] = {
      {0x5, true, true, 3, 8, 0x0A, 3},       // 01C0h reads 5Ah, 0100h FCh
      {0x0, true, true, 0, 4, 0x0A, 0},       // 0Ah
      {0x5, false, false, 0xFF, 8, 0x00, 0xFF},
      {0xD, false, true, 0x80, 4, 0x08, 0x80},
  };
  for (const Row& r : rows) {
    ControllerBoard::Options o;
    o.backplane_code = r.code;
    o.net_id = r.net_id;
    Rig rig(o);
    rig.b.Bp().SetIntRequest(1, r.line1);
    rig.b.Bp().SetIntRequest(3, r.line3);
    EXPECT_EQ(NumberOfSlot, 4) << "until GetNumberOfSlot runs";
    EXPECT_EQ(GetNumberOfSlot(), r.slots);
    EXPECT_EQ(NumberOfSlot, r.slots);
    EXPECT_EQ(GetSlotInt(), r.ints);
    EXPECT_EQ(GetNetId(), r.id);
    // The global outlives the rig; without this, a row after one with 8 slots would fail its first
    // check for 4.
    NumberOfSlot = 4;
  }
}

// ---- records

struct RecordRig : Rig {
  explicit RecordRig(bool init) {
    // Recognisable contents, so the bits a routine must leave show.
    for (int i = 0; i < 8; ++i) {
      b.M().Mem().SetDword(sim::Memory::Linear(0x40, uint16_t(0x4C + 4 * i)), 0xA5A5A5A5u);
      b.M().Mem().SetDword(sim::Memory::Linear(0x40, uint16_t(0x100 + 4 * i)), 0x5A5A5A5Au);
    }
    // InitLib runs after the fill, so it too must leave the patterns alone. DIOData32 is zeroed by
    // hand in the other case because an earlier InitLib in the same process may have set it.
    if (init) InitLib();
    else DIOData32 = 0;
  }
  uint32_t Led(int i) { return b.Os().LedEntry(i); }
  uint32_t Dio(int i) { return b.Os().DioEntry(i); }
};

TEST(ShowLed, WritesTheValueToTheLedEntryAndItsComplementToTheOutputEntry) {
  struct Row {
    int width;
    int16_t slot;
    uint32_t value;
    int entry;
    uint32_t led, dio;
  };
  // The slot counts modulo 8: 9 goes to entry 1 and -1 to entry 7. For 1234h in 16 bits the output
  // entry takes EDCBh below and keeps 5A5Ah above.
  const Row rows[] = {
      {16, 9, 0x1234, 1, 0xA5A51234u, 0x5A5AEDCBu},
      {8, 2, 0x3C, 2, 0xA5A5A53Cu, 0x5A5A5AC3u},
      {32, 7, 0x12345678u, 7, 0x12345678u, 0xEDCBA987u},
      {32, -1, 0x0000FFFFu, 7, 0x0000FFFFu, 0xFFFF0000u},
      {8, 0, 0x00, 0, 0xA5A5A500u, 0x5A5A5AFFu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("width " + std::to_string(r.width) + " slot " + std::to_string(r.slot));
    RecordRig rig(true);
    // The LED record is eight double words from 0040:004Ch and ends just below the BIOS tick count
    // at 0040:006Ch, which an entry 8 would overwrite.
    uint32_t tick_word = rig.b.Os().Ticks();
    if (r.width == 8) ShowLED8(r.slot, uint8_t(r.value));
    if (r.width == 16) ShowLED16(r.slot, uint16_t(r.value));
    if (r.width == 32) ShowLED32(r.slot, r.value);
    EXPECT_EQ(rig.Led(r.entry), r.led);
    EXPECT_EQ(rig.Dio(r.entry), r.dio);
    for (int i = 0; i < 8; ++i) {
      if (i == r.entry) continue;
      EXPECT_EQ(rig.Led(i), 0xA5A5A5A5u) << i;
      EXPECT_EQ(rig.Dio(i), 0x5A5A5A5Au) << i;
    }
    EXPECT_EQ(rig.b.Os().Ticks(), tick_word) << "the tick count after the LED record is not touched";
  }
}

TEST(ShowLed, WithoutInitLibOnlyTheLedEntryIsWritten) {
  RecordRig rig(false);
  ShowLED16(3, 0x1234);
  ShowLED8(4, 0x11);
  ShowLED32(5, 0x01020304u);
  EXPECT_EQ(rig.Led(3), 0xA5A51234u);
  EXPECT_EQ(rig.Led(4), 0xA5A5A511u);
  EXPECT_EQ(rig.Led(5), 0x01020304u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.Dio(i), 0x5A5A5A5Au) << i;
}

TEST(BackplaneGlobals, LoadValues) {
  EXPECT_EQ(BA56912, MkFp(0x0040, 0x007E));
  EXPECT_EQ(LedData32, MkFp(0x0040, 0x004C));
  EXPECT_EQ(ModuleType, MkFp(0x0040, 0x0038));
  EXPECT_EQ(NameOfModule, MkFp(0x0040, 0x0030));
  // The bases step by 20h except from slot 3 to slot 4, where 100h is the network identifier's
  // port, so a base has to come from the table.
  const uint16_t bases[8] = {0x80, 0xA0, 0xC0, 0xE0, 0x140, 0x160, 0x180, 0x1A0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SlotAddr[i], bases[i]);
  EXPECT_EQ(__LastQ4tSlot, 0);
  EXPECT_EQ(__InChangeSlot, 0);
  EXPECT_EQ(NumberOfSlot, 4);
}

}  // namespace

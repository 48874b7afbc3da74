// Slot digital I/O of the controller library against digital I/O modules in the slots of
// the controller board: the port accesses in order, the values the modules take and give,
// and the records the output routines leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backplane.h"
#include "boards/controller_board.h"
#include "libsetup.h"
#include "slotdio.h"
#include "target.h"

namespace {

using sim::ControllerBoard;

// One port access as the tests compare it. Width and direction count too, so a word write does not
// match a byte write of the same value to the same port.
struct Access {
  uint16_t port;
  uint16_t value;
  bool write, word;
  bool operator==(const Access& o) const {
    return port == o.port && value == o.value && write == o.write && word == o.word;
  }
};
// Lets a failed comparison print readable accesses: OutW(0xC0, 0x00FF) appears as "outw 00C0h
// 00FFh".
std::ostream& operator<<(std::ostream& os, const Access& a) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%s %04Xh %04Xh", a.write ? "out" : "in", a.word ? "w" : "b", a.port, a.value);
  return os << buf;
}
Access OutW(uint16_t p, uint16_t v) { return Access{p, v, true, true}; }
Access OutB(uint16_t p, uint16_t v) { return Access{p, v, true, false}; }
Access InW(uint16_t p, uint16_t v) { return Access{p, v, false, true}; }
Access InB(uint16_t p, uint16_t v) { return Access{p, v, false, false}; }

struct Rig {
  ControllerBoard b;
  static ControllerBoard::Options Slots() {
    ControllerBoard::Options o;
    o.dio.fill(ControllerBoard::SlotDevice::kDio);
    // Must follow the fill, which would otherwise turn slot 7 back into a plain kDio module.
    o.dio[7] = ControllerBoard::SlotDevice::kUdio;
    return o;
  }
  explicit Rig(bool init = true) : b(Slots()) {
    b.Os().Boot();
    // Gives the LED entries (from 0040:004C) and the output records (from 0040:0100), four bytes
    // per slot, different fills. A partial store then shows: DO_16 turns 11111111h into 1111FF00h,
    // leaving the high word alone.
    for (int i = 0; i < 8; ++i) {
      b.M().Mem().SetDword(sim::Memory::Linear(0x40, uint16_t(0x4C + 4 * i)), 0x11111111u);
      b.M().Mem().SetDword(sim::Memory::Linear(0x40, uint16_t(0x100 + 4 * i)), 0x22222222u);
    }
    if (init) InitLib();
    else DIOData32 = 0;
    // Switched on last, so port accesses made during boot and InitLib do not appear in a test's
    // trace.
    b.M().Ports().SetTracing(true);
  }
  // Empties the trace as it returns it, so each call yields just the accesses since the previous
  // one. Tests also call it merely to discard earlier accesses.
  std::vector<Access> Accesses() {
    std::vector<Access> v;
    for (const sim::PortAccess& a : b.M().Ports().Trace()) v.push_back(Access{a.port, a.value, a.write, a.word});
    b.M().Ports().ClearTrace();
    return v;
  }
  uint32_t Led(int i) { return b.Os().LedEntry(i); }
  uint32_t Dio(int i) { return b.Os().DioEntry(i); }
};

struct OutRow {
  const char* what;
  void (*call)();
  std::vector<Access> accesses;
  // The slot after wrapping to 0 to 7, not the argument passed: the DO_16(9, ...) row has 1 here.
  int slot;          // whose module and entries
  uint32_t outputs;  // the module's output bits afterwards
  uint32_t led, dio;  // the slot's entries afterwards
};

void Do16Slot2() { DO_16(2, 0x00FF); }
void Do32Slot4() { DO_32(4, 0x12345678u); }
void DioDo16Slot0() { DIO_DO_16(0, 0x0F0F); }
void Do8Slot1() { DO_8(1, 0x5A); }
void DioDo8Slot3() { DIO_DO_8(3, 0xC3); }
void Do16Slot9() { DO_16(9, 0xA55A); }
void UdioDo16Slot7() { UDIO_DO16(7, 0xBEEF); }

TEST(SlotOutputs, WriteTheWindowInOrderAndRecordTheComplementInTheLedEntry) {
  // Windows are 20h apart but not contiguous: slots 0 to 3 start at 80h, slot 4 at 140h, slot 7 at
  // 1A0h. DIO_DO_16 stores whole 32-bit entries, with FFFFh in the record's high word and its
  // complement, 0000h, in the LED entry, while DO_16 changes the low words only.
  const OutRow rows[] = {
      {"DO_16 slot 2", Do16Slot2, {OutW(0xC0, 0x00FF)}, 2, 0x000000FFu, 0x1111FF00u, 0x222200FFu},
      {"DO_32 slot 4", Do32Slot4, {OutW(0x140, 0x5678), OutW(0x142, 0x1234)}, 4, 0x12345678u, 0xEDCBA987u,
       0x12345678u},
      {"DIO_DO_16 slot 0", DioDo16Slot0, {OutW(0x80, 0x0F0F)}, 0, 0x00000F0Fu, 0x0000F0F0u, 0xFFFF0F0Fu},
      {"DO_8 slot 1 keeps no record", Do8Slot1, {OutB(0xA0, 0x5A)}, 1, 0x0000005Au, 0x11111111u, 0x22222222u},
      {"DIO_DO_8 slot 3", DioDo8Slot3, {OutB(0xE0, 0xC3)}, 3, 0x000000C3u, 0x1111113Cu, 0x222222C3u},
      {"slot 9 is slot 1", Do16Slot9, {OutW(0xA0, 0xA55A)}, 1, 0x0000A55Au, 0x11115AA5u, 0x2222A55Au},
      {"UDIO_DO16 slot 7, not complemented, no record", UdioDo16Slot7, {OutW(0x1A1, 0xBEEF)}, 7, 0x0000BEEFu,
       0x11111111u, 0x22222222u},
  };
  for (const OutRow& r : rows) {
    SCOPED_TRACE(r.what);
    // A new rig per row restores the fill patterns, which the expected entries depend on.
    Rig rig;
    r.call();
    EXPECT_EQ(rig.Accesses(), r.accesses);
    EXPECT_EQ(rig.b.Dio(r.slot)->Outputs(), r.outputs);
    EXPECT_EQ(rig.Led(r.slot), r.led);
    EXPECT_EQ(rig.Dio(r.slot), r.dio);
    // Catches a store that lands in a neighbouring slot's LED entry or module.
    for (int i = 0; i < 8; ++i) {
      if (i == r.slot) continue;
      EXPECT_EQ(rig.Led(i), 0x11111111u) << i;
      EXPECT_EQ(rig.b.Dio(i)->Outputs(), 0u) << i;
    }
  }
}

// The LED entries do not depend on the pointer InitLib builds, so they are still updated, each to
// its own width: DIO_DO_8 with 0Fh changes just the low byte, to F0h.
TEST(SlotOutputs, WithoutInitLibTheyWriteThePortAndTheLedEntryOnly) {
  Rig rig(false);
  DO_32(5, 0x0000FFFFu);
  DO_16(6, 0x00FF);
  DIO_DO_8(2, 0x0F);
  EXPECT_EQ(rig.b.Dio(5)->Outputs(), 0x0000FFFFu);
  EXPECT_EQ(rig.Led(5), 0xFFFF0000u);
  EXPECT_EQ(rig.Led(6), 0x1111FF00u);
  EXPECT_EQ(rig.Led(2), 0x111111F0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.Dio(i), 0x22222222u) << i;
}

TEST(SlotInputs, ReadTheWindowAndComplementWhatTheyRead) {
  Rig rig;
  rig.b.Dio(3)->SetInputs(0x00000001u);  // E1h reads FEh
  // Inputs are read one port above the window's start: slot 3 writes at E0h but reads at E1h.
  EXPECT_EQ(DI_8(3), 0x01);
  rig.b.Dio(5)->SetInputs(0x80000001u);  // 161h/162h read FFFEh, 163h/164h 7FFFh
  // Drops the access DI_8 has just made, so that the next comparison sees DI_32 alone.
  rig.Accesses();
  // The low word is read first. FFFEh and 7FFFh join to 7FFFFFFEh, whose complement is 80000001h.
  EXPECT_EQ(DI_32(5), 0x80000001u);
  EXPECT_EQ(rig.Accesses(), (std::vector<Access>{InW(0x161, 0xFFFE), InW(0x163, 0x7FFF)}));
  rig.b.Dio(1)->SetInputs(0x00001234u);
  EXPECT_EQ(DI_16(9), 0x1234) << "slot 9 reads slot 1's window";
  EXPECT_EQ(rig.Accesses(), (std::vector<Access>{InW(0xA1, 0xEDCB)}));
  // With no input set the port reads FFh, which the complement turns into 0.
  EXPECT_EQ(DI_8(0), 0x00);
  EXPECT_EQ(rig.Accesses(), (std::vector<Access>{InB(0x81, 0xFF)}));
}

TEST(SlotConfiguration, IsComplementedOnTheWayOutAndBack) {
  Rig rig;
  UDIO_WriteConfig_16(7, 0x0003);
  // 0003h goes out as FFFCh, and the module reports 0003h again, so callers work with
  // uncomplemented values on both calls.
  EXPECT_EQ(rig.Accesses(), (std::vector<Access>{OutW(0x1A5, 0xFFFC)}));
  EXPECT_EQ(rig.b.Dio(7)->Config(), 0x0003);
  EXPECT_EQ(UDIO_ReadConfig_16(7), 0x0003);
  EXPECT_EQ(rig.Accesses(), (std::vector<Access>{InW(0x1A5, 0xFFFC)}));
  // Just the low three bits of the slot number count, so 15 means slot 7.
  UDIO_WriteConfig_16(15, 0xA5F0);
  EXPECT_EQ(rig.b.Dio(7)->Config(), 0xA5F0);
  // -1 also has its low three bits set and reaches slot 7. A signed remainder by 8 would give -1
  // instead, so the wrap has to stay a mask or its equivalent.
  EXPECT_EQ(UDIO_ReadConfig_16(-1), 0xA5F0);
}

}  // namespace

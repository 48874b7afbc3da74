// The controller library's globals block, InitLib and CheckCpuSpeed. Every case runs in a
// process of its own, since the routines only ever store into the library's globals.
#include <gtest/gtest.h>

#include "boards/controller_board.h"
#include "libsetup.h"
#include "target.h"

namespace {

using sim::ControllerBoard;

struct ClockValues {
  uint16_t unit, unit1, unit2;
  uint32_t baud_div;
  int16_t cpu;
};
constexpr ClockValues k40{10000, 1000, 100, 2500000, 40};
// The smaller units do not follow one rounding rule: 5069 / 10 is 506.9 and stands as 507, but
// 5069 / 100 is 50.69 and stands as 50. Keep the listed numbers rather than computing them from
// unit.
constexpr ClockValues k20{5069, 507, 50, 1267200, 20};
constexpr ClockValues k80{20000, 2000, 200, 5000000, 80};

// Reads the library's globals directly, so it reports whatever the last InitLib or CheckCpuSpeed
// call in this process stored.
void ExpectClock(const ClockValues& v) {
  EXPECT_EQ(Unit_ms, v.unit);
  EXPECT_EQ(Unit_ms1, v.unit1);
  EXPECT_EQ(Unit_ms2, v.unit2);
  EXPECT_EQ(__BaudDiv__, v.baud_div);
  EXPECT_EQ(_CpuSpeed, v.cpu);
}

// The type must be chosen before the board is constructed, since it is passed in with the
// constructor's options.
ControllerBoard::Options WithOsType(int os_type) {
  ControllerBoard::Options o;
  o.os_type = os_type;
  return o;
}

// Valid only in a process where neither InitLib nor CheckCpuSpeed has run, as both overwrite these
// values. No board is needed because just the globals are read.
TEST(LibGlobals, LoadValuesAreThoseAProgramWithoutInitLibKeeps) {
  ExpectClock(k40);
  EXPECT_EQ(bNeedSetSpeed, 1);
  EXPECT_EQ(STD_PORT, 0xFF12);
  EXPECT_EQ(DIOData32, 0u);
  EXPECT_EQ(TimeTicks, MkFp(0x0040, 0x006C));
  EXPECT_EQ(ResetMode, MkFp(0x0040, 0x0040));
  EXPECT_EQ(IntVect, MkFp(0x0000, 0x0000));
  EXPECT_EQ(SystemSerialNumber, MkFp(0x0040, 0x0070));
  EXPECT_EQ(___OsType__, MkFp(0xF000, 0x0015));
  const uint16_t types[8] = {0x0C, 0x0D, 0x0E, 0x0F, 2, 2, 2, 2};
  const uint16_t ctl[8] = {0xFF38, 0xFF3A, 0xFF3C, 0xFF3E, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(IntVectNoP5[i], types[i]) << i;
    EXPECT_EQ(ConPortP5[i], ctl[i]) << i;
    EXPECT_EQ(OldIntVectP5[i], 0u) << i;
  }
}

struct SpeedRow {
  int os_type;
  ClockValues clock;
  // Chosen separately from the clock: types 0x12 and 0x55 share the k40 values but use 0xFF82 and
  // 0xFF12, so neither can be derived from the other.
  uint16_t std_port;
};

class CheckCpuSpeedByOsType : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(CheckCpuSpeedByOsType, SetsTheClockConstantsAndStatusPortOfItsRow) {
  const SpeedRow& r = GetParam();
  ControllerBoard b(WithOsType(r.os_type));
  b.Os().Boot();
  CheckCpuSpeed();
  ExpectClock(r.clock);
  EXPECT_EQ(STD_PORT, r.std_port);
  // For types such as 0x55 the clock and port equal the load values, so this flag going from 1 to
  // 0 is what shows that the routine ran.
  EXPECT_EQ(bNeedSetSpeed, 0);
  EXPECT_EQ(DIOData32, 0u) << "CheckCpuSpeed alone never builds the record pointer";
}

INSTANTIATE_TEST_SUITE_P(Table, CheckCpuSpeedByOsType,
                         ::testing::Values(SpeedRow{0x10, k20, 0xFF82}, SpeedRow{0x12, k40, 0xFF82},
                                           SpeedRow{0x22, k80, 0xFF12}, SpeedRow{0x24, k80, 0xFF12},
                                           SpeedRow{0x30, k40, 0xFF82}, SpeedRow{0x32, k80, 0xFF82},
                                           SpeedRow{0x40, k20, 0xFF82}, SpeedRow{0x42, k40, 0xFF82},
                                           SpeedRow{0x55, k40, 0xFF12}, SpeedRow{0x21, k40, 0xFF12},
                                           SpeedRow{0x00, k40, 0xFF12}),
                         [](const ::testing::TestParamInfo<SpeedRow>& info) {
                           char name[16];
                           // Two hex digits give each type a distinct, valid test name: type 0
                           // becomes "OsType00".
                           std::snprintf(name, sizeof name, "OsType%02X", info.param.os_type);
                           return std::string(name);
                         });

TEST(InitLib, BuildsTheRecordPointerFromTheOsWordAndClassifiesTheClock) {
  ControllerBoard b(WithOsType(0x32));
  b.Os().Boot();
  InitLib();
  EXPECT_EQ(DIOData32, MkFp(0x0040, 0x0100));
  ExpectClock(k80);
  EXPECT_EQ(STD_PORT, 0xFF82);
  EXPECT_EQ(InPortW(0xFFF0), 0x0000) << "the clock control register is not touched";
}

// No once-only guard: a second call repeats both steps with what the OS holds now.
TEST(InitLib, EveryCallRepeatsBothSteps) {
  ControllerBoard::Options o = WithOsType(0x12);
  // Differs from the 0x0100 seen in the previous test, so a pointer built from a fixed offset
  // would fail here.
  o.dio_record_off = 0x0200;
  ControllerBoard b(o);
  b.Os().Boot();
  InitLib();
  EXPECT_EQ(DIOData32, MkFp(0x0040, 0x0200));
  ExpectClock(k40);
  // InitLib takes the pointer's offset from this word; the segment stays 0x0040. The next line
  // changes the type byte from 0x12 to 0x40, which moves the clock from k40 to k20.
  PokeW(MkFp(0x0040, 0x007A), 0x0100);
  PokeB(MkFp(0xF000, 0x0015), 0x40);
  InitLib();
  EXPECT_EQ(DIOData32, MkFp(0x0040, 0x0100));
  ExpectClock(k20);
  // With nothing changed in between, another call must arrive at the same values instead of
  // adjusting the stored ones further.
  InitLib();
  ExpectClock(k20);
}

}  // namespace

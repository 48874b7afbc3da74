/*
 * Holds the library's shared clock constants, OS data pointers and slot interrupt tables, and fits
 * some of them to the controller at start-up. InitLib points DIOData32 at the record whose offset
 * the OS data area supplies, then CheckCpuSpeed looks the OS type byte up in a table that can
 * replace the clock set, the status port or both. A type outside the table leaves the current
 * values in force.
 */
#include "libsetup.h"

FarPtr TimeTicks = MkFp(OS_DATA_SEG, OS_TICK_OFF);
FarPtr ResetMode = MkFp(OS_DATA_SEG, OS_RESET_MODE_OFF);
FarPtr IntVect = MkFp(IVT_SEG, 0x0000);
FarPtr SystemSerialNumber = MkFp(OS_DATA_SEG, OS_SERIAL_NO_OFF);
FarPtr ___OsType__ = MkFp(OS_ROM_SEG, OS_TYPE_OFF);
uint16_t Unit_ms = 10000, Unit_ms1 = 1000, Unit_ms2 = 100;
int16_t bNeedSetSpeed = 1;
uint32_t __BaudDiv__ = 2500000UL;
int16_t _CpuSpeed = 40;
uint16_t STD_PORT = STD_PORT_SP1;
FarPtr DIOData32 = 0;

uint16_t IntVectNoP5[SLOT_COUNT] = {0x0C, 0x0D, 0x0E, 0x0F, 0x02, 0x02, 0x02, 0x02};
FarPtr OldIntVectP5[SLOT_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0};
uint16_t ConPortP5[SLOT_COUNT] = {0xFF38, 0xFF3A, 0xFF3C, 0xFF3E, 0, 0, 0, 0};

// ---- clock classification

typedef struct {
  int16_t cpu_speed;
  uint32_t baud_div;
  uint16_t unit, unit1, unit2;
} ClockSet;

// The baud base is the clock divided by 16: 20275200 / 16 = 1267200. Unit_ms is the clock divided
// by 4000, here 5068.8 rounded to 5069.
static const ClockSet Clock20 = {20, 1267200UL, 5069, 507, 50};  // 20.2752 MHz
static const ClockSet Clock80 = {80, 5000000UL, 20000, 2000, 200};

#define KEEP_PORT 0u

// What an OS type means: a clock set (or none: the constants stay) and the status port.
typedef struct {
  uint8_t os_type;
  const ClockSet* set;
  uint16_t std_port;  // KEEP_PORT: unchanged
} OsTypeEntry;

static const OsTypeEntry OsTypeTable[] = {
    {0x10, &Clock20, STD_PORT_SP0}, {0x12, 0, STD_PORT_SP0},        {0x22, &Clock80, KEEP_PORT},
    {0x24, &Clock80, KEEP_PORT},    {0x30, 0, STD_PORT_SP0},        {0x32, &Clock80, STD_PORT_SP0},
    {0x40, &Clock20, STD_PORT_SP0}, {0x42, 0, STD_PORT_SP0},
};
#define OS_TYPE_ENTRIES (sizeof OsTypeTable / sizeof OsTypeTable[0])

static void UseClockSet(const ClockSet* set) {
  Unit_ms = set->unit;
  Unit_ms1 = set->unit1;
  Unit_ms2 = set->unit2;
  __BaudDiv__ = set->baud_div;
  _CpuSpeed = set->cpu_speed;
}

void CheckCpuSpeed(void) {
  bNeedSetSpeed = 0;
  uint8_t os_type = PeekB(___OsType__);
  for (unsigned i = 0; i < OS_TYPE_ENTRIES; ++i) {
    const OsTypeEntry* e = &OsTypeTable[i];
    if (e->os_type != os_type) continue;
    // A null set changes only the port: type 12h keeps the 40 MHz constants but moves STD_PORT to
    // FF82h.
    if (e->set) UseClockSet(e->set);
    if (e->std_port != KEEP_PORT) STD_PORT = e->std_port;
    return;
  }
}

// ---- start-up

void InitLib(void) {
  DIOData32 = MkFp(OS_DATA_SEG, PeekW(MkFp(OS_DATA_SEG, OS_DIO_OFF_WORD)));
  CheckCpuSpeed();
}

#include "syslib.h"

#include "pcb.h"

FarPtr TimeTicks = MkFp(OS_DATA_SEG, OS_TICK_OFF);
FarPtr IntVect = MkFp(IVT_SEG, 0x0000);
FarPtr ResetMode = MkFp(OS_DATA_SEG, OS_RESET_MODE_OFF);
FarPtr SystemSerialNumber = MkFp(OS_DATA_SEG, OS_SERIAL_NO_OFF);
FarPtr OsFlag = MkFp(OS_DATA_SEG, OS_FLAG_OFF);
FarPtr ___OsType__ = MkFp(OS_ROM_SEG, OS_TYPE_OFF);
int16_t _CpuSpeed = 40;
uint32_t __BaudDiv__ = 2500000UL;
uint16_t Unit_ms = 10000, Unit_ms1 = 1000, Unit_ms2 = 100;
uint16_t Unit_ms3 = 1000, Unit_ms4 = 100, Unit_ms5 = 10;
int16_t bNeedSetSpeed = 1;
uint16_t STD_PORT = STD_PORT_SP1;
int16_t bInitLibPending = 1;
int16_t bCrBeforeLf = 0;

// ---- clock detection

typedef struct {
  int16_t cpu_speed;
  uint32_t baud_div;
  uint16_t unit[6];
} ClockSet;

// Whole sets are stored because the units do not all scale with the clock: 10000 doubles to 20000,
// but 1000 becomes 2350.
static const ClockSet Clock80 = {80, 5000000UL, {20000, 2000, 200, 2350, 250, 25}};
static const ClockSet Clock20 = {20, 1267200UL, {5069, 507, 50, 500, 50, 5}};

// What each OS type means: the 20 MHz set or not, and the status port of the console line.
typedef struct {
  uint16_t os_type;
  uint8_t b20MHz;
  uint16_t std_port;
} OsTypeEntry;

static const OsTypeEntry OsTypeTable[] = {
    {0x10, 1, STD_PORT_SP0}, {0x12, 0, STD_PORT_SP0}, {0x15, 0, STD_PORT_SP0}, {0x21, 0, STD_PORT_SP1},
    {0x22, 0, STD_PORT_SP1}, {0x24, 0, STD_PORT_SP1}, {0x25, 0, STD_PORT_SP1}, {0x26, 0, STD_PORT_SP1},
    {0x28, 0, STD_PORT_SP1}, {0x30, 0, STD_PORT_SP0}, {0x31, 0, STD_PORT_SP0}, {0x32, 0, STD_PORT_SP0},
    {0x33, 0, STD_PORT_SP0}, {0x40, 1, STD_PORT_SP0}, {0x42, 0, STD_PORT_SP0}, {0x50, 0, STD_PORT_SP0},
    {0x60, 0, STD_PORT_SP0},
};
#define OS_TYPE_ENTRIES (sizeof OsTypeTable / sizeof OsTypeTable[0])

static void UseClockSet(const ClockSet* set) {
  _CpuSpeed = set->cpu_speed;
  __BaudDiv__ = set->baud_div;
  Unit_ms = set->unit[0];
  Unit_ms1 = set->unit[1];
  Unit_ms2 = set->unit[2];
  Unit_ms3 = set->unit[3];
  Unit_ms4 = set->unit[4];
  Unit_ms5 = set->unit[5];
}

void CheckCpuSpeed(void) {
  bNeedSetSpeed = 0;
  if (InPortW(PCB_RELEASE_LEVEL) == RELEASE_80MHZ) UseClockSet(&Clock80);
  uint16_t os_type = PeekB(___OsType__);
  // Runs after the release level test, so a 20 MHz type overrides the 80 MHz set. An unlisted type
  // leaves the clock set and STD_PORT alone.
  for (unsigned i = 0; i < OS_TYPE_ENTRIES; ++i) {
    if (OsTypeTable[i].os_type != os_type) continue;
    if (OsTypeTable[i].b20MHz) UseClockSet(&Clock20);
    STD_PORT = OsTypeTable[i].std_port;
    break;
  }
}

// ---- start-up and clock outputs

void SetClockCtlBits(void) {
  OutPortW(PCB_SYS_CONFIG, (uint16_t)(InPortW(PCB_SYS_CONFIG) | SYSCFG_CLKOUTA_OFF | SYSCFG_CLKOUTB_OFF));
}

void ClearClockCtlBit8(void) { OutPortW(PCB_SYS_CONFIG, (uint16_t)(InPortW(PCB_SYS_CONFIG) & ~SYSCFG_CLKOUTA_OFF)); }

void ClearClockCtlBit10(void) { OutPortW(PCB_SYS_CONFIG, (uint16_t)(InPortW(PCB_SYS_CONFIG) & ~SYSCFG_CLKOUTB_OFF)); }

void InitLib(void) {
  // Repeated on every call, so a later InitLib switches off again a clock output that was enabled
  // in between.
  SetClockCtlBits();
  if (bInitLibPending) {
    bInitLibPending = 0;
    CheckCpuSpeed();
  }
}

// ---- watchdog and OS flag

void RefreshWDT(void) {
  OutPortB(PCB_WDT_CON, WDT_RESTART_1);
  OutPortB(PCB_WDT_CON, WDT_RESTART_2);
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t v = InPortW(PCB_PIO_DATA0);
  OutPortW(PCB_PIO_DATA0, (uint16_t)(v | PIO0_WDT_PULSE));
  // Both writes use the one value read, so the line ends low whatever its level was before.
  OutPortW(PCB_PIO_DATA0, (uint16_t)(v & ~PIO0_WDT_PULSE));
  RestoreFlags(f);
}

// ---- port bits

void PortSetBits(uint16_t reg, uint16_t bits) {
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(reg, (uint16_t)(InPortW(reg) | bits));
  RestoreFlags(f);
}

void PortClearBits(uint16_t reg, uint16_t bits) {
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(reg, (uint16_t)(InPortW(reg) & ~bits));
  RestoreFlags(f);
}

void ClearOsFlag(void) { PokeB(OsFlag, 0); }

// ---- tick delays

// Lasts n to n + 1 tick periods; unsigned differences make the wrap of the count harmless.
void DelayTicks(uint16_t n) {
  uint32_t start = ReadTicks();
  if (n == 0) return;
  // Waiting for a fresh tick drops the partial one: with n = 1 and start 100, this ends at 101 and
  // the next loop at 102. The count must keep advancing, or neither loop ends.
  while (ReadTicks() == start) {
  }
  while ((uint32_t)(ReadTicks() - (start + 1)) < n) {
  }
}

// ---- console

void Putch(int16_t ch) {
  if (ch == '\n' && bCrBeforeLf) Putch('\r');
  IntRegs r = {(uint16_t)((CONSOLE_PUTCH << 8) | (uint8_t)ch), 0, 0, 0, 0};
  SoftInt(INT_CONSOLE, &r);
}

// ---- restart close

FarRoutine RestartCloseFun = 0;

void InstallRestartClose(FarRoutine fn) {
  CpuFlags f = SaveFlags();
  DisableInts();
  // A later routine replaces the earlier one.
  RestartCloseFun = fn;
  RestoreFlags(f);
}

void RunRestartClose(void) {
  FarRoutine fn = RestartCloseFun;
  if (fn) fn();
}

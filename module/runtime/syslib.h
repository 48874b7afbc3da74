// System services: clock detection and library start-up, watchdog refresh, the OS
// flag, tick delays, console output and the close a restart runs.
#ifndef Q4T_SYSLIB_H
#define Q4T_SYSLIB_H

#include <stdint.h>

#include "conout.h"
#include "libglobals.h"
#include "target.h"

// OS data area and ROM locations.
#define OS_RESET_MODE_OFF 0x0040u
#define OS_SERIAL_NO_OFF 0x0070u
#define OS_FLAG_OFF 0x0080u
#define OS_ROM_SEG 0xF000u
#define OS_TYPE_OFF 0x0015u

// Software interrupt of the OS console: AL = character, AH = CONSOLE_PUTCH.
#define INT_CONSOLE 0x29u
#define CONSOLE_PUTCH 0x0Eu

// Status register addresses that STD_PORT takes.
#define STD_PORT_SP1 0xFF12u
#define STD_PORT_SP0 0xFF82u

// Library globals, at their load values until InitLib (TimeTicks, IntVect and __BaudDiv__
// in libglobals.h).
extern FarPtr ResetMode;
extern FarPtr SystemSerialNumber;
extern FarPtr OsFlag;
extern FarPtr ___OsType__;
extern int16_t _CpuSpeed;
extern uint16_t Unit_ms, Unit_ms1, Unit_ms2, Unit_ms3, Unit_ms4, Unit_ms5;
extern int16_t bNeedSetSpeed;
extern uint16_t STD_PORT;
extern int16_t bInitLibPending;
extern int16_t bCrBeforeLf;

void InitLib(void);
void CheckCpuSpeed(void);
void SetClockCtlBits(void);
void ClearClockCtlBit8(void);
void ClearClockCtlBit10(void);
void RefreshWDT(void);
// Sets or clears bits of a 16-bit port register in one protected
// read-modify-write, so an interrupt that changes other bits of it loses nothing.
void PortSetBits(uint16_t reg, uint16_t bits);
void PortClearBits(uint16_t reg, uint16_t bits);
void ClearOsFlag(void);
void DelayTicks(uint16_t n);
// Print, Puts and Putch: conout.h. This edition's Putch puts a carriage return before each
// line feed while bCrBeforeLf is set.

// A service that takes OS vectors registers the routine that gives them back; the restart
// runs it before the jump to the reset entry, so no vector leads into the old image.
// One slot (the timer service); null: nothing to give back.
extern FarRoutine RestartCloseFun;
void InstallRestartClose(FarRoutine fn);
void RunRestartClose(void);

#endif

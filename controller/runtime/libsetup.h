// The controller library's set-up module: the block of library globals that the serial
// drivers, the slot routines and the set-up routines share, the optional start-up routine
// InitLib and the clock classification CheckCpuSpeed.
//
// TimeTicks, IntVect and __BaudDiv__ are declared in libglobals.h, which the shared serial
// driver reads; this edition defines them with the others here. A program that never calls
// InitLib keeps every global at its load value: the 40 MHz constants, STD_PORT FF12h and a
// null DIOData32.
#ifndef Q4T_CTL_LIBSETUP_H
#define Q4T_CTL_LIBSETUP_H

#include <stdint.h>

#include "libglobals.h"
#include "target.h"

// OS data area, ROM and status port addresses.
#define OS_RESET_MODE_OFF 0x0040u
#define OS_SERIAL_NO_OFF 0x0070u
#define OS_DIO_OFF_WORD 0x007Au  // offset within the OS data segment of the digital-output record
#define OS_ROM_SEG 0xF000u
#define OS_TYPE_OFF 0x0015u
#define STD_PORT_SP1 0xFF12u  // status register of processor serial port 1
#define STD_PORT_SP0 0xFF82u  // status register of processor serial port 0

#define SLOT_COUNT 8

extern FarPtr ResetMode;
extern FarPtr SystemSerialNumber;
extern FarPtr ___OsType__;
extern uint16_t Unit_ms, Unit_ms1, Unit_ms2;
extern int16_t bNeedSetSpeed;
extern int16_t _CpuSpeed;
extern uint16_t STD_PORT;
extern FarPtr DIOData32;  // 8 entries of 32 bits; null until InitLib

// Slot interrupt tables of the same block (no library routine uses them).
extern uint16_t IntVectNoP5[SLOT_COUNT];  // interrupt type of each slot's line
extern FarPtr OldIntVectP5[SLOT_COUNT];   // saved vectors
extern uint16_t ConPortP5[SLOT_COUNT];    // interrupt control register of each slot's line

void InitLib(void);
void CheckCpuSpeed(void);

#endif

// The library globals that the shared parts of the runtime (the serial driver, the tick
// read) work with. Each library edition, the module's and the controller's, defines them
// with its own load values, and a program links exactly one edition.
#ifndef Q4T_LIBGLOBALS_H
#define Q4T_LIBGLOBALS_H

#include <stdint.h>

#include "target.h"

// The interrupt vector table and the OS data area.
#define IVT_SEG 0x0000u
#define OS_DATA_SEG 0x0040u
#define OS_TICK_OFF 0x006Cu  // 32-bit tick count: low word here, high word at 006Eh

extern FarPtr TimeTicks;     // the OS tick count
extern FarPtr IntVect;       // the interrupt vector table
extern uint32_t __BaudDiv__;  // processor clock / 16: the on-chip serial ports' divisor base

// The vector table entry of an interrupt type: offset word, then segment word. Written with
// PokeL (offset word first) with interrupts disabled or the interrupt masked.
static inline FarPtr VectorEntry(uint8_t type) { return FpAdd(IntVect, (uint16_t)(type * 4u)); }

// The tick count as one consistent value: both halves read with interrupts disabled.
uint32_t ReadTicks(void);

#endif

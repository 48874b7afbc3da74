// User timer service: a millisecond timer for user code on the OS's software interrupts.
//
// The OS raises interrupt 09h every millisecond (after advancing its own tick count and
// sending its end of interrupt) and 1Ch now and then. While the service is open it owns
// both vectors: each 09h that finds the service idle is one served tick (the counters
// advance, then the installed user routine runs, with interrupts enabled so the CAN and
// serial interrupts are served meanwhile); a 09h that comes while the previous tick is
// still being served is dropped, uncounted. The OS's own handlers are not chained.
//
// TimerOpen also registers the service's close with the runtime's restart close, so a
// restart gives both vectors back before it jumps to the reset entry.
#ifndef Q4T_TIMER_H
#define Q4T_TIMER_H

#include <stdint.h>

#include "target.h"

// The interrupt types whose vectors the service takes.
#define INT_USER_TIMER 0x09u
#define INT_USER_TIMER_1C 0x1Cu

#define TIMER_STOPWATCHES 8
#define TIMER_COUNTDOWNS 8

// Results of TimerOpen.
#define TimerOpened 0
#define TimerAlreadyOpen 1

// Ticks served since the last TimerOpen; code outside the tick reads the 32-bit counters
// with interrupts disabled, since the tick changes them in two halves.
extern volatile uint32_t TimerMsCount;
extern volatile uint16_t bTimerOpen;
extern uint32_t SavedTimerVector;    // vector 09h as TimerOpen found it (seg << 16 | off)
extern uint32_t SavedTimer1CVector;  // vector 1Ch as TimerOpen found it
extern FarRoutine UserTimerFun;      // called once per served tick
extern FarRoutine UserTimer1CFun;    // called on every interrupt 1Ch; nothing changes it
extern volatile uint16_t bTimerBusy;
extern volatile uint32_t StopWatch[TIMER_STOPWATCHES];
// Bit i (0 to 7) set: StopWatch[i] runs; bits 8 to 15 have no counter.
extern volatile uint16_t StopWatchMask;
extern volatile uint32_t CountDown[TIMER_COUNTDOWNS];  // each stops at 0

// TimerOpened, or TimerAlreadyOpen (nothing changes).
int16_t TimerOpen(void);
// Gives both vectors back; always 0.
int16_t TimerClose(void);
// A null routine changes nothing; the routine stays installed across close and open.
void InstallUserTimer(FarRoutine fn);
void Timer_Isr(void);
void Timer1C_Isr(void);
void TimerTick(void);
void DummyUserTimer(void);

#endif

// The user timer service.
#include "timer.h"

#include "syslib.h"

volatile uint32_t TimerMsCount = 0;
volatile uint16_t bTimerOpen = 0;
uint32_t SavedTimerVector;
uint32_t SavedTimer1CVector;
FarRoutine UserTimerFun = DummyUserTimer;
FarRoutine UserTimer1CFun = DummyUserTimer;
volatile uint16_t bTimerBusy = 0;
volatile uint32_t StopWatch[TIMER_STOPWATCHES];
volatile uint16_t StopWatchMask = 0;
volatile uint32_t CountDown[TIMER_COUNTDOWNS];

// The form a restart close takes: no result.
static void CloseAtRestart(void) { (void)TimerClose(); }

void DummyUserTimer(void) {}

int16_t TimerOpen(void) {
  if (bTimerOpen) return TimerAlreadyOpen;
  bTimerOpen = 1;
  CpuFlags f = SaveFlags();
  DisableInts();
  SavedTimerVector = PeekL(VectorEntry(INT_USER_TIMER));
  PokeL(VectorEntry(INT_USER_TIMER), CodeAddr(Timer_Isr));
  SavedTimer1CVector = PeekL(VectorEntry(INT_USER_TIMER_1C));
  PokeL(VectorEntry(INT_USER_TIMER_1C), CodeAddr(Timer1C_Isr));
  TimerMsCount = 0;
  RestoreFlags(f);
  InstallRestartClose(CloseAtRestart);
  return TimerOpened;
}

int16_t TimerClose(void) {
  if (!bTimerOpen) return 0;
  CpuFlags f = SaveFlags();
  DisableInts();
  bTimerOpen = 0;
  PokeL(VectorEntry(INT_USER_TIMER), SavedTimerVector);
  PokeL(VectorEntry(INT_USER_TIMER_1C), SavedTimer1CVector);
  RestoreFlags(f);
  return 0;
}

void InstallUserTimer(FarRoutine fn) {
  if (!fn) return;
  CpuFlags f = SaveFlags();
  DisableInts();
  UserTimerFun = fn;
  RestoreFlags(f);
}

void TimerTick(void) {
  ++TimerMsCount;
  for (uint16_t i = 0; i < TIMER_STOPWATCHES; ++i) {
    if (StopWatchMask & (1u << i)) ++StopWatch[i];
    if (CountDown[i] != 0) --CountDown[i];
  }
}

// Entered with interrupts disabled. The busy flag is tested and set before interrupts
// are enabled, so a tick that arrives while this one is served finds it set and is
// dropped. No end of interrupt: the OS sent it before raising 09h.
void Timer_Isr(void) {
  if (bTimerBusy) return;
  bTimerBusy = 1;
  EnableInts();
  TimerTick();
  UserTimerFun();
  bTimerBusy = 0;
}

void Timer1C_Isr(void) { UserTimer1CFun(); }

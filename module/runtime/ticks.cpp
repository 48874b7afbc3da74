#include "libglobals.h"

uint32_t ReadTicks(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint32_t ticks = PeekL(TimeTicks);
  RestoreFlags(f);
  return ticks;
}

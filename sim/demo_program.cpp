// The demonstration program, written as system code: it hooks the 1 ms timer vector,
// counts ticks and prints one line every 100 ticks through the console interrupt.
#include <stdio.h>

#include "target.h"

static volatile uint32_t Ticks;

static void TickIsr(void) {
  ++Ticks;
  OutPortB(0x20, 0x08);  // end of interrupt for type 08h
}

int main(void) {
  PokeL(MkFp(0, 0x08 * 4), CodeAddr(TickIsr));
  uint32_t seen = 0;
  for (;;) {
    CpuFlags f = SaveFlags();
    DisableInts();
    uint32_t now = Ticks;
    RestoreFlags(f);
    if (now / 100 != seen / 100) {
      char line[32];
      int n = snprintf(line, sizeof line, "tick %lu\r\n", (unsigned long)now);
      for (int i = 0; i < n; ++i) {
        IntRegs r = {(uint16_t)(0x0E00 | (uint8_t)line[i]), 0, 0, 0};
        SoftInt(0x29, &r);
      }
    }
    seen = now;
  }
}

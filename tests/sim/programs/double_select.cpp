// A faulty controller program for the rack's tests: it selects slot 6 while slot 1 is still
// selected (a latch write of its own), sends a query then, and ends.
#include "backplane.h"
#include "comports.h"
#include "target.h"

static void Wait(uint32_t ticks) {
  uint32_t start = ReadTicks();
  while (ReadTicks() - start < ticks) {
  }
}

int main(void) {
  InstallCom_0(115200ul, 8, 0, 1);
  Wait(300);
  ChangeToSlot(1);
  OutPortB(BP_LATCH_B, 0x4F);  // slot 6 as well
  ToComStr_0("#PV\r");
  Wait(50);
  ChangeToSlot(6);
  WaitTransmitOver_0();
  RestoreCom_0();
  return 0;
}

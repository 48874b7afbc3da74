// timerctl: switches the periodic send of the module in the chosen slot on and off
// (partner firmware tmrsend). Never reads the link: what the module answers stays in
// COM0's receive ring.
#include <stdint.h>

#include "backplane.h"
#include "comports.h"
#include "console.h"
#include "console_start.h"
#include "target.h"

// Start the periodic send with the period 1000 ms, and stop it.
#define CMD_TIMER_ON "_A1000\r"
#define CMD_TIMER_OFF "_B\r"

int main(void) {
  int16_t slot;
  char command;

  PrintBanner("/*           timerctl: Use Timer Function             */",
              "/*             With Firmware : tmrsend                */");
  slot = AskSlot();
  if (OpenCom0() != 0) return 1;
  ChangeToSlot(slot);
  Print("\r\n");
  Print("\r\na.Enable timer function to send a CAN message per 1000 ms\r\n");
  Print("\r\nb.Disable timer function\r\n");
  Print("\r\nq.Exit\r\n");
  (void)ClearCom_0();

  for (;;) {
    command = TakeKey();
    if (command == 0) continue;
    if (command == 'a') {
      (void)ToComStr_0(CMD_TIMER_ON);
    } else if (command == 'b') {
      (void)ToComStr_0(CMD_TIMER_OFF);
    } else if (command == KEY_QUIT) {
      DrainAndCloseCom0();
      return 0;
    }
  }
}

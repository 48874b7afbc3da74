// A controller program for the rack's tests of --com: it opens COM1 (115200, 8N1) and COM3
// (9600, 7E2) and sends back every byte each of them receives, in capitals, until a "q"
// arrives on either (or is typed on the console); then it lets the last bytes go out,
// closes both and ends.
#include <ctype.h>

#include "comports.h"
#include "console.h"
#include "target.h"
#include "uart.h"

// Into COM3's transmit ring, as a writer of it does: the byte, then 0Fh to the IER.
static void ToUart3(uint8_t b) {
  int16_t next = (int16_t)(Com_3.OutInIdx + 1 >= Com_3.OutBufSize ? 0 : Com_3.OutInIdx + 1);
  while (next == Com_3.OutOutIdx) Kbhit();
  Com_3.OutData[Com_3.OutInIdx] = b;
  Com_3.OutInIdx = next;
  OutPortB((uint16_t)(Com_3.ComBase + UART_IER), UART_IER_ALL);
}

int main(void) {
  if (InstallCom_1(115200ul, 8, 0, 1) != 0 || InstallCom_3(9600ul, 7, 1, 2) != 0) return 1;
  for (int done = 0; !done;) {
    if (IsCom_1() > 0) {
      int16_t b = ReadCom_1();
      ToCom_1((uint16_t)toupper(b));
      done = b == 'q';
    }
    if (IsCom_3() > 0) {
      int16_t b = ReadCom_3();
      ToUart3((uint8_t)toupper(b));
      done |= b == 'q';
    }
    // The keyboard, as the console programs poll it: also a call into the OS every turn.
    if (Kbhit() && (Getch() & 0xFF) == 'q') done = 1;
  }
  WaitTransmitOver_1();
  while (Com_3.OutInIdx != Com_3.OutOutIdx || !(InPortB((uint16_t)(Com_3.ComBase + UART_LSR)) & 0x40)) Kbhit();
  RestoreCom_3();
  RestoreCom_1();
  return 0;
}

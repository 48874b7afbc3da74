// linemon: shows every text line that the module in the chosen slot sends (partner
// firmware can2txt). Each line is printed when its carriage return arrives, carriage
// return included; the line feed after it leads the next printed line.
#include <stdint.h>

#include "backplane.h"
#include "comports.h"
#include "console.h"
#include "console_start.h"
#include "target.h"

#define DATA_STR_SIZE 100
// Characters held before the carriage return; the carriage return and the 0 byte follow.
#define LINE_CHARS_MAX (DATA_STR_SIZE - 2)
#define CR '\r'
#define LINK_PORT 0

int main(void) {
  int16_t slot;
  char command;
  char DataStr[DATA_STR_SIZE];
  uint8_t StrCount = 0;

  PrintBanner("/*           linemon: CAN message to ASCII            */",
              "/*             With Firmware : can2txt                */");
  slot = AskSlot();
  if (OpenCom0() != 0) return 1;
  ChangeToSlot(slot);
  Print("\r\n");
  Print("\r\nq.Exit\r\n\r\n");
  (void)ClearCom_0();

  for (;;) {
    if (IsCom(LINK_PORT) != 0) {
      int16_t byte = ReadCom(LINK_PORT);
      // A negative result is no byte: the driver's wait for one ran out.
      if (byte >= 0) {
        // A full buffer is shown as it is and the byte begins the next piece: nothing is
        // stored past DataStr and nothing received is dropped.
        if (byte != CR && StrCount == LINE_CHARS_MAX) {
          DataStr[StrCount] = '\0';
          Print("%s", DataStr);
          StrCount = 0;
        }
        DataStr[StrCount] = (char)byte;
        if (byte == CR) {
          DataStr[StrCount + 1] = '\0';
          StrCount = 0;
          Print("%s", DataStr);
        } else {
          ++StrCount;
        }
      }
    }
    command = TakeKey();
    if (command == KEY_QUIT) {
      (void)RestoreCom_0();
      return 0;
    }
  }
}

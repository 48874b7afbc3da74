// pkt_send: sends one of two fixed binary user frames to the module in the chosen slot
// (partner firmware pkt2can), which turns each into one standard CAN frame. Never reads
// the link: what the module answers stays in COM0's receive ring.
#include <stdint.h>
#include <string.h>

#include "backplane.h"
#include "comports.h"
#include "console.h"
#include "console_start.h"
#include "target.h"

// A user frame: marker, payload length 10 (low byte first), identifier (low byte first),
// eight data bytes.
#define FRAME_SIZE 13

int main(void) {
  int16_t slot;
  char command;
  uint8_t data[FRAME_SIZE];
  const uint8_t frame_a[FRAME_SIZE] = {0x7C, 0x0A, 0x00, 0x23, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const uint8_t frame_b[FRAME_SIZE] = {0x7C, 0x0A, 0x00, 0x21, 0x03, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

  PrintBanner("/*            pkt_send: Send binary code              */",
              "/*             With Firmware : pkt2can                */");
  slot = AskSlot();
  if (OpenCom0() != 0) return 1;
  ChangeToSlot(slot);
  Print("\r\n\r\n");
  Print("a.Send CAN message: id=0x123, data=0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88\r\n");
  Print("b.Send CAN message: id=0x321, data=0x88 0x77 0x66 0x55 0x44 0x33 0x22 0x11\r\n");
  Print("q.Exit\r\n\r\n");
  (void)ClearCom_0();

  for (;;) {
    command = TakeKey();
    if (command == 0) continue;
    if (command == 'a') {
      memcpy(data, frame_a, FRAME_SIZE);
      (void)ToComBufn_0(data, FRAME_SIZE);
    } else if (command == 'b') {
      memcpy(data, frame_b, FRAME_SIZE);
      (void)ToComBufn_0(data, FRAME_SIZE);
    } else if (command == KEY_QUIT) {
      DrainAndCloseCom0();
      return 0;
    }
  }
}

#include "console_start.h"

#include "backplane.h"
#include "comports.h"
#include "console.h"
#include "target.h"

#define SLOT_PROMPT "Q4T-CAN slot(0~7):"
#define BOX_EDGE "/******************************************************/"

void PrintBanner(const char* title_line, const char* firmware_line) {
  Print("\r\n");
  Print("%s\r\n", BOX_EDGE);
  Print("%s\r\n", title_line);
  Print("%s\r\n", firmware_line);
  Print("%s\r\n", BOX_EDGE);
}

// The scan writes an int: it lands in one of that width, and only a number 0 to 7 that
// was really scanned reaches the caller's 16-bit slot.
int16_t AskSlot(void) {
  for (;;) {
    int answer = -1;
    Print(SLOT_PROMPT);
    if (Scanf("%d\r\n", &answer) == 1 && answer >= SLOT_MIN && answer <= SLOT_MAX) return (int16_t)answer;
  }
}

// The code of the first failure is not shown: the retry's result is what counts.
int16_t OpenCom0(void) {
  int16_t rc = InstallCom_0(COM0_BAUD, COM0_DATA_BITS, COM0_PARITY, COM0_STOP_BITS);
  if (rc == 0) return 0;
  rc = RestoreCom_0();
  if (rc != 0) {
    Print("Com 0 restore error, code = %d\r\n", rc);
    return rc;
  }
  rc = InstallCom_0(COM0_BAUD, COM0_DATA_BITS, COM0_PARITY, COM0_STOP_BITS);
  if (rc != 0) Print("Com 0 install error, code = %d\r\n", rc);
  return rc;
}

char TakeKey(void) {
  char key = (char)(Kbhit() & KEY_WORD_CHAR);
  if (key != 0) (void)Getch();
  return key;
}

// RestoreCom_0 throws away what is still in the transmit ring; the drain is bounded by
// the driver, so a port that cannot send does not hold the program.
void DrainAndCloseCom0(void) {
  (void)WaitTransmitOver_0();
  (void)RestoreCom_0();
}

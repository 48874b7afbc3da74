// slotprobe: checks the slot controller's library and backplane from its console. For a
// slot typed at the prompt (or every slot, "a") it selects the slot, marks it in the LED
// record, sends the module there the version query "#PV" on COM0 and shows the answer, or
// "no answer" when no module answers within PROBE_TICKS. "d" and a slot reads the inputs of
// a digital I/O module there and drives its outputs with them. "q" ends the program.
#include <stdio.h>
#include <string.h>

#include "backplane.h"
#include "comports.h"
#include "console.h"
#include "libsetup.h"
#include "slotdio.h"
#include "target.h"

#define PROBE_BAUD 115200ul
#define PROBE_TICKS 20u      // OS ticks to wait for an answer
#define START_TICKS 300u     // OS ticks the modules get to start before the first prompt
#define LINE_MAX_CHARS 16
#define ANSWER_MAX_CHARS 40
#define LED_PROBED 0x01u
#define ALL_SLOTS 'a'
#define QUIT 'q'
#define DIO_COMMAND 'd'

static void WaitTicks(uint32_t n) {
  uint32_t start = ReadTicks();
  while (ReadTicks() - start < n) {
  }
}

// The module's answer up to its carriage return; an empty string when none came in time.
static void ReadAnswer(char* answer) {
  int16_t n = 0;
  uint32_t start = ReadTicks();
  answer[0] = '\0';
  while (ReadTicks() - start < PROBE_TICKS) {
    if (IsCom_0() == 0) continue;
    int16_t b = ReadCom_0();
    if (b < 0) continue;
    if (b == '\r') return;
    if (n < ANSWER_MAX_CHARS) {
      answer[n++] = (char)b;
      answer[n] = '\0';
    }
  }
}

static void Probe(int16_t slot) {
  char answer[ANSWER_MAX_CHARS + 1];
  ChangeToSlot(slot);
  ShowLED8(slot, LED_PROBED);
  ClearCom_0();
  ToComStr_0("#PV\r");
  ReadAnswer(answer);
  Print("slot %d: %s (latch %02X)\r\n", slot, answer[0] ? answer : "no answer", PeekW(BA56912) & 0xFFu);
}

// The inputs of the digital I/O module in the slot, as its outputs as well.
static void EchoInputs(int16_t slot) {
  uint32_t in = DI_32(slot);
  DO_32(slot, in);
  Print("slot %d: inputs %08lX\r\n", slot, (unsigned long)in);
}

int main(void) {
  char line[LINE_MAX_CHARS + 1];
  InitLib();
  Print("\r\nslotprobe: %d slots, net id %d, %d MHz\r\n", GetNumberOfSlot(), GetNetId(), _CpuSpeed);
  int16_t r = InstallCom_0(PROBE_BAUD, 8, 0, 1);
  if (r != ComOk) {
    Print("COM0 install error, code = %d\r\n", r);
    return 1;
  }
  WaitTicks(START_TICKS);
  for (;;) {
    Print("slot(0~7, a = all, d0~d7 = inputs, q = quit):");
    LineInput(line, LINE_MAX_CHARS);
    int slot;
    if (line[0] == QUIT && line[1] == '\0') break;
    if (line[0] == ALL_SLOTS && line[1] == '\0') {
      for (int16_t s = 0; s < SLOT_COUNT; ++s) Probe(s);
    } else if (line[0] == DIO_COMMAND && sscanf(line + 1, "%d", &slot) == 1 && slot >= 0 && slot < SLOT_COUNT) {
      EchoInputs((int16_t)slot);
    } else if (sscanf(line, "%d", &slot) == 1 && slot >= 0 && slot < SLOT_COUNT) {
      Probe((int16_t)slot);
    } else {
      Print("?\r\n");
    }
  }
  WaitTransmitOver_0();
  RestoreCom_0();
  Print("bye\r\n");
  return 0;
}

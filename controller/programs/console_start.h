// The start and the end that the three console programs share: the banner, the slot
// prompt, opening COM0 (with its one retry) and closing it once what was queued is out.
// No state of its own: each program keeps its slot and keys in its main.
#ifndef Q4T_CONSOLE_START_H
#define Q4T_CONSOLE_START_H

#include <stdint.h>

// COM0 as every console program opens it: 115200 baud, 8 data bits, no parity, 1 stop bit.
#define COM0_BAUD 115200ul
#define COM0_DATA_BITS 8
#define COM0_PARITY 0
#define COM0_STOP_BITS 1

// The key that ends a program (compared case-sensitively).
#define KEY_QUIT 'q'
#define KEY_WORD_CHAR 0x00FFu

// "\r\n", then the four 56-character lines of the box; lines 2 and 3 name the program and
// its partner firmware.
void PrintBanner(const char* title_line, const char* firmware_line);

// Prompts until the answer is a number 0 to 7 and returns it.
int16_t AskSlot(void);

// Opens COM0; on a failure closes it and tries once more. 0 when it is open; otherwise the
// error has been printed and the program ends.
int16_t OpenCom0(void);

// The character of the waiting key, 0 when none waits; the key is removed.
char TakeKey(void);

// Waits (bounded) until every queued byte has left COM0, then closes it, so a command typed
// just before the quit key reaches the module whole.
void DrainAndCloseCom0(void);

#endif

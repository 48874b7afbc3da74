// The controller library's console: keyboard input through the OS keyboard service
// (software interrupt 16h), the echoing line editor, the line scan, and Putch through the
// OS console service (software interrupt 29h). Print and Puts (conout.h) write through
// this edition's Putch, which never adds a carriage return.
//
// A key word is what the keyboard service delivers for one key: the character code in
// bits 0-7, the key's scan code (as the OS gives it) in bits 8-15.
#ifndef Q4T_CTL_CONSOLE_H
#define Q4T_CTL_CONSOLE_H

#include <stdint.h>

#include "conout.h"
#include "target.h"

#define INT_KEYBOARD 0x16u
#define KBD_READ 0x00u   // AH: wait for a key and remove it
#define KBD_PEEK 0x11u   // AH: test for a key; zero flag set when none waits
#define INT_CONSOLE 0x29u
#define CONSOLE_PUTCH 0x0Eu

#define KEY_ENTER 0x000Du
#define KEY_BACKSPACE 0x0008u

#define SCAN_BUF_DEFAULT 80

uint16_t Getch(void);
uint16_t Kbhit(void);
int16_t LineInput(char* buf, int16_t max);
void ResetScanBuffer(void);
void SetScanBuffer(char* buf, int16_t size);
int16_t Scanf(const char* format, ...);

#endif

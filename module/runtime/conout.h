// Formatted and string console output, shared by both library editions. Both write through
// Putch, which each edition defines its own way (the module's can put a carriage return
// before a line feed; the controller's writes every character as it is).
#ifndef Q4T_CONOUT_H
#define Q4T_CONOUT_H

#include <stdint.h>

#define PRINT_BUF_SIZE 256

extern char PrintBuf[PRINT_BUF_SIZE];

int16_t Print(const char* format, ...);
int16_t Puts(const char* s);
void Putch(int16_t ch);

#endif

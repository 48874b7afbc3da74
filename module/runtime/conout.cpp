#include "conout.h"

#include <stdarg.h>
#include <stdio.h>

char PrintBuf[PRINT_BUF_SIZE];

int16_t Puts(const char* s) {
  while (*s) Putch((uint8_t)*s++);
  return 0;
}

int16_t Print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(PrintBuf, sizeof PrintBuf, format, ap);
  va_end(ap);
  if (n < 0) {
    PrintBuf[0] = '\0';
    n = 0;
  }
  if (n > PRINT_BUF_SIZE - 1) n = PRINT_BUF_SIZE - 1;
  Puts(PrintBuf);
  return (int16_t)n;
}

#include "console.h"

#include <stdarg.h>
#include <stdio.h>

static char DefaultScanBuf[SCAN_BUF_DEFAULT + 1];
static char* ScanBuf = DefaultScanBuf;
static int16_t ScanBufMax = SCAN_BUF_DEFAULT;

void Putch(int16_t ch) {
  IntRegs r = {(uint16_t)((CONSOLE_PUTCH << 8) | (uint8_t)ch), 0, 0, 0, 0};
  SoftInt(INT_CONSOLE, &r);
}

uint16_t Getch(void) {
  IntRegs r = {(uint16_t)(KBD_READ << 8), 0, 0, 0, 0};
  SoftInt(INT_KEYBOARD, &r);
  return r.ax;
}

// A waiting key word whose low byte is 0 comes back minus 1, so the low byte of the
// result is non-zero exactly when a key waits.
uint16_t Kbhit(void) {
  IntRegs r = {(uint16_t)(KBD_PEEK << 8), 0, 0, 0, 0};
  SoftInt(INT_KEYBOARD, &r);
  if (r.flags & CPU_FLAG_ZF) return 0;
  if ((r.ax & 0x00FFu) == 0) return (uint16_t)(r.ax - 1);
  return r.ax;
}

// Enter and Backspace are compared as whole key words; anything else is stored as its
// character code.
int16_t LineInput(char* buf, int16_t max) {
  int16_t n = 0;
  if (!buf || max < 0) return 0;  // no room even for the NUL (a scan buffer of size 0)
  if (max == 0) {
    buf[0] = '\0';
    return 0;
  }
  while (n < max) {
    uint16_t k = Getch();
    if (k == KEY_ENTER) {
      Puts("\r\n");
      break;
    }
    if (k == KEY_BACKSPACE) {
      if (n > 0) {
        Puts("\b \b");
        --n;
      }
      continue;
    }
    Putch((uint8_t)k);
    buf[n++] = (char)(uint8_t)k;
  }
  buf[n] = '\0';
  return n;
}

void ResetScanBuffer(void) {
  ScanBuf = DefaultScanBuf;
  ScanBufMax = SCAN_BUF_DEFAULT;
}

// The maximum leaves room for the NUL; a buffer without room even for that (size 0 or
// less) gets -1, so the line editor stores nothing in it.
void SetScanBuffer(char* buf, int16_t size) {
  ScanBuf = buf;
  ScanBufMax = size > 0 ? (int16_t)(size - 1) : (int16_t)-1;
}

int16_t Scanf(const char* format, ...) {
  int16_t n = LineInput(ScanBuf, ScanBufMax);
  if (n == 0) return 0;
  va_list ap;
  va_start(ap, format);
  int r = vsscanf(ScanBuf, format, ap);
  va_end(ap);
  return (int16_t)r;
}

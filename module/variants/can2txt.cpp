// Text reporter: each standard data frame 123h that arrives becomes one line on the host
// link, "Message:" followed by its data bytes as characters, then CR LF.
#include "canqueue.h"
#include "com.h"
#include "userhooks.h"
#include "userreply.h"

#define REPORT_ID 0x123UL
#define MESSAGE_PREFIX "Message:"
#define MESSAGE_PREFIX_LEN 8
// Prefix, eight data bytes, CR LF and the terminator.
#define MESSAGE_LINE_SIZE (MESSAGE_PREFIX_LEN + CAN_MAX_DATA + 2 + 1)

// A 00h byte adds nothing (it would end the text); the bytes after it still follow.
static void BuildMessageLine(char* line, uint8_t length, const uint8_t* data) {
  uint16_t n = 0;
  for (const char* p = MESSAGE_PREFIX; *p; ++p) line[n++] = *p;
  for (uint8_t i = 0; i < length && i < CAN_MAX_DATA; ++i)
    if (data[i] != 0) line[n++] = (char)data[i];
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = '\0';
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t, uint8_t*) {}

void UserBinCmd(uint16_t, uint8_t*) {}

// One frame per pass; a frame that does not match is dropped without a trace. The remote
// flag is not examined.
void UserLoop(void) {
  uint8_t extended, remote, length;
  uint32_t id;
  uint8_t data[CAN_MAX_DATA];
  if (ReadCanMsg(&extended, &id, &remote, &length, data) != 0) return;
  if (extended != 0 || id != REPORT_ID || length == 0) return;
  char line[MESSAGE_LINE_SIZE];
  BuildMessageLine(line, length, data);
  (void)ToComStr_1(line);
}

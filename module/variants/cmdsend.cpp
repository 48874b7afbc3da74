// Command sender: the user command "_A" sends the standard data frame 123h with
// 11h 22h ... 88h; "_q" does nothing. Only the second character counts.
#include "canqueue.h"
#include "com.h"
#include "userhooks.h"
#include "userreply.h"

#define SEND_ID 0x123UL
#define CMD_LETTER 1   // position of the command letter, after the "_"
#define CMD_MIN_LEN 2

static void SendFixedFrame(void) {
  const uint8_t data[CAN_MAX_DATA] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  if (SendCanMsg(0, SEND_ID, 0, CAN_MAX_DATA, data) != 0) (void)ToComStr_1(REPLY_SEND_FAILED);
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t len, uint8_t* buf) {
  if (len < CMD_MIN_LEN) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  switch (buf[CMD_LETTER]) {
    case 'A': SendFixedFrame(); break;
    case 'q': break;
    default: (void)ToComStr_1(REPLY_NO_SUPPORT); break;
  }
}

void UserBinCmd(uint16_t, uint8_t*) {}

void UserLoop(void) {}

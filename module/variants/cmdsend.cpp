// Command sender: the user command "_A" sends the standard data frame 123h with
// 11h 22h ... 88h; "_q" does nothing. Only the second character counts.
#include "canqueue.h"
#include "com.h"
#include "userhooks.h"
#include "userreply.h"

#define SEND_ID 0x123UL

static void SendFixedFrame(void) {
  const uint8_t data[CAN_MAX_DATA] = FIXED_FRAME_DATA;
  (void)SendFrameOrReply(SEND_ID, CAN_MAX_DATA, data);
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t len, uint8_t* buf) {
  if (len < USER_CMD_MIN_LEN) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  switch (buf[USER_CMD_LETTER]) {
    case 'A': SendFixedFrame(); break;
    case 'q': break;
    default: (void)ToComStr_1(REPLY_NO_SUPPORT); break;
  }
}

void UserBinCmd(uint16_t, uint8_t*) {}

void UserLoop(void) {}

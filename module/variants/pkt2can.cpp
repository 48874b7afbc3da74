// Binary frame sender: each "|" user frame becomes one standard CAN data frame.
//   byte 0 7Ch, bytes 1-2 payload length N (low byte first, 2 to 10),
//   bytes 3-4 identifier (low byte first), bytes 5 to N + 2 the N - 2 data bytes.
#include <string.h>

#include "canqueue.h"
#include "com.h"
#include "userhooks.h"
#include "userreply.h"

#define FRAME_HEAD 3          // marker and the two length bytes
#define FRAME_LEN_LO 1
#define FRAME_LEN_HI 2
#define FRAME_ID_LO 3
#define FRAME_ID_HI 4
#define FRAME_DATA 5
#define PAYLOAD_ID_BYTES 2    // the identifier's share of N
#define PAYLOAD_MIN PAYLOAD_ID_BYTES
#define PAYLOAD_MAX (PAYLOAD_ID_BYTES + CAN_MAX_DATA)

static uint16_t LowFirst(const uint8_t* b) { return (uint16_t)(b[0] | ((uint16_t)b[1] << 8)); }

void UserCanIsr(uint8_t) {}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t, uint8_t*) {}

// N is read from the frame, not from len; an identifier above 7FFh goes out as its low
// 11 bits (the frame service keeps those only).
void UserBinCmd(uint16_t len, uint8_t* buf) {
  if (len < FRAME_HEAD) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  uint16_t n = LowFirst(buf + FRAME_LEN_LO);
  if (n < PAYLOAD_MIN || n > PAYLOAD_MAX) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  uint16_t id = LowFirst(buf + FRAME_ID_LO);
  uint8_t length = (uint8_t)(n - PAYLOAD_ID_BYTES);
  uint8_t data[CAN_MAX_DATA];
  memset(data, 0, sizeof data);
  memcpy(data, buf + FRAME_DATA, length);
  if (SendCanMsg(0, id, 0, length, data) != 0) (void)ToComStr_1(REPLY_SEND_FAILED);
}

void UserLoop(void) {}

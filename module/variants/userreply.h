// What the variant modules share: the layout of a user line, their reply texts, which
// answer failures only, the sending of a frame that answers its failure, and the bus
// settings each of them forces at every start.
#ifndef Q4T_USERREPLY_H
#define Q4T_USERREPLY_H

#include <stdint.h>

#include "canchip.h"
#include "canqueue.h"
#include "com.h"

// ---- user line layout
#define USER_CMD_MIN_LEN 2   // "_" and the command letter
#define USER_CMD_LETTER 1    // position of the command letter

// Each ends with a carriage return alone and goes out whether or not quiet mode is on.
#define REPLY_CMD_ERR ">CmdErr\r"
#define REPLY_SEND_FAILED ">SendFaile\r"
#define REPLY_NO_SUPPORT ">CmdNoSupport\r"
#define REPLY_BAUD_FAILED ">SetCANBaudFaile\r"
#define REPLY_MASK_FAILED ">SetCANMaskFaile\r"

// The data bytes of the fixed frame that several images send.
#define FIXED_FRAME_DATA {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}

// Queues a standard data frame; a full transmit queue gets REPLY_SEND_FAILED. Returns
// SendCanMsg's result.
static inline int16_t SendFrameOrReply(uint32_t id, uint8_t dlc, const uint8_t* data) {
  int16_t rc = SendCanMsg(0, id, 0, dlc, data);
  if (rc != 0) (void)ToComStr_1(REPLY_SEND_FAILED);
  return rc;
}

// 1000000 bit/s is a table rate: the table's own timing is used, the pair passed is not.
#define FORCED_CAN_RATE 1000000UL
#define FORCED_ACC_CODE 0x00000000UL
#define FORCED_ACC_MASK 0xFFFFFFFFUL  // every frame accepted

// The bit rate and then, whatever the first step gave, the filter; both are stored.
static inline void ForceCanSettings(void) {
  if (SetCanBaud(FORCED_CAN_RATE, 0, 0) != 0) (void)ToComStr_1(REPLY_BAUD_FAILED);
  if (SetCanAccMask(FORCED_ACC_CODE, FORCED_ACC_MASK) != 0) (void)ToComStr_1(REPLY_MASK_FAILED);
}

#endif

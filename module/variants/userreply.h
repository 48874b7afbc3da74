// What the variant modules share: their reply texts, which answer failures only, and
// the bus settings each of them forces at every start.
#ifndef Q4T_USERREPLY_H
#define Q4T_USERREPLY_H

#include <stdint.h>

#include "canchip.h"
#include "com.h"

// Each ends with a carriage return alone and goes out whether or not quiet mode is on.
#define REPLY_CMD_ERR ">CmdErr\r"
#define REPLY_SEND_FAILED ">SendFaile\r"
#define REPLY_NO_SUPPORT ">CmdNoSupport\r"
#define REPLY_BAUD_FAILED ">SetCANBaudFaile\r"
#define REPLY_MASK_FAILED ">SetCANMaskFaile\r"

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

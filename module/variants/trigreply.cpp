// Trigger reply: a standard frame 123h whose first data byte has bit 0 set makes the
// module send the standard data frame 321h with 11h 22h ... 88h.
#include "canchip.h"
#include "canqueue.h"
#include "com.h"
#include "userhooks.h"
#include "userreply.h"

#define TRIGGER_ID 0x123UL
#define TRIGGER_BIT 0x01u
#define REPLY_ID 0x321UL

// Set by the CAN interrupt when a trigger is seen, cleared by the loop when it sends the
// reply: it records that a reply is owed, not how many.
static volatile uint8_t bReplyReq = 0;

// Takes one received frame per receive interrupt; every frame taken is gone, trigger or
// not. The remote flag and the data length are not examined.
void UserCanIsr(uint8_t ir) {
  if (!(ir & IR_RI)) return;
  uint8_t extended, remote, length;
  uint32_t id;
  uint8_t data[CAN_MAX_DATA];
  if (ReadCanMsg(&extended, &id, &remote, &length, data) != 0) return;
  if (extended == 0 && id == TRIGGER_ID && (data[0] & TRIGGER_BIT)) bReplyReq = 1;
}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t, uint8_t*) {}

void UserBinCmd(uint16_t, uint8_t*) {}

// A trigger between the test and the clear joins the reply being sent. A reply that finds
// the transmit queue full is not retried.
void UserLoop(void) {
  if (!bReplyReq) return;
  bReplyReq = 0;
  const uint8_t data[CAN_MAX_DATA] = FIXED_FRAME_DATA;
  (void)SendFrameOrReply(REPLY_ID, CAN_MAX_DATA, data);
}

// The dnmaster image: a simple master of the predefined master/slave connection set. Each
// user command sends one group 2 message to the slave whose MAC ID the host gives, from
// this module's own MAC ID 10: allocate the connection set, release it, poll with I/O
// data, set a connection's expected packet rate. No connection state is kept: every
// received frame, the slaves' responses among them, is printed, and the receive and send
// counts are reported as in sdoclient. Bit rate and filter stay as the configuration
// store gives them.
//
// A line shorter than its command's form is refused with ">CmdErr\r" and sends nothing,
// so no field is ever read beyond the line received.
#include <string.h>

#include "canqueue.h"
#include "com.h"
#include "frameprint.h"
#include "hexdigits.h"
#include "userhooks.h"
#include "userreply.h"

#define REPLY_DATA_LEN_ERR ">DataLen Parameter Error\r"

// ---- group 2 identifiers: 10b, MAC ID in bits 8-3, message ID in bits 2-0
#define DN_GROUP2 0x400u
#define DN_MAC_SHIFT 3
#define DN_MSG_EXPLICIT_REQ 4u    // master's explicit request
#define DN_MSG_POLL_CMD 5u        // master's I/O poll command
#define DN_MSG_UNCONNECTED_REQ 6u // group 2 only unconnected explicit request

// ---- explicit message bytes
#define DN_HEADER 0x0Au           // no fragment, XID 0, source MAC ID 10
#define DN_OWN_MAC 0x0Au
#define DN_SVC_ALLOCATE 0x4Bu     // Allocate_Master/Slave_Connection_Set
#define DN_SVC_RELEASE 0x4Cu      // Release_Master/Slave_Connection_Set
#define DN_SVC_SET_ATTRIBUTE 0x10u
#define DN_CLASS_DEVICENET 0x03u
#define DN_CLASS_CONNECTION 0x05u
#define DN_INSTANCE_1 0x01u
#define DN_ATTR_EXPECTED_RATE 0x09u
#define DN_ALLOCATE_DLC 6
#define DN_RELEASE_DLC 5
#define DN_SET_RATE_DLC 7
#define DN_POLL_MAX 8

// ---- line layout: "_" letter, mm, one digit, then digit pairs
#define DN_MAC_POS 2
#define DN_MAC_WIDTH 2
#define DN_DIGIT_POS 4
#define DN_PAIRS_POS 5
#define DN_PAIR_WIDTH 2
#define DN_DIGIT_FORM_LEN 5     // "_A" mm x, "_C" mm x, "_P" mm n before its pairs
#define DN_SET_RATE_FORM_LEN 9  // "_S" mm i vv ww

#define DN_CMD_ALLOCATE 'A'
#define DN_CMD_RELEASE 'C'
#define DN_CMD_POLL 'P'
#define DN_CMD_SET_RATE 'S'

static uint32_t Group2Id(const uint8_t* line, uint32_t message) {
  return DN_GROUP2 | (HexField(line, DN_MAC_POS, DN_MAC_WIDTH) << DN_MAC_SHIFT) | message;
}

static uint8_t DigitAt(const uint8_t* line, uint16_t pos) { return (uint8_t)AsciiToHex(line[pos]); }

static uint8_t PairAt(const uint8_t* line, uint16_t pos) {
  return (uint8_t)(16u * AsciiToHex(line[pos]) + AsciiToHex(line[pos + 1]));
}

// Refuses a line shorter than `form`; returns 1 when it holds every field.
static int16_t LineHoldsForm(uint16_t len, uint16_t form) {
  if (len >= form) return 1;
  (void)ToComStr_1(REPLY_CMD_ERR);
  return 0;
}

// "_A" mm x and "_C" mm x: the DeviceNet object's connection-set services.
static void ConnectionSetCommand(uint16_t len, const uint8_t* line, uint8_t service) {
  uint8_t data[CAN_MAX_DATA];
  uint8_t dlc = service == DN_SVC_ALLOCATE ? DN_ALLOCATE_DLC : DN_RELEASE_DLC;
  if (!LineHoldsForm(len, DN_DIGIT_FORM_LEN)) return;
  memset(data, 0, sizeof data);
  data[0] = DN_HEADER;
  data[1] = service;
  data[2] = DN_CLASS_DEVICENET;
  data[3] = DN_INSTANCE_1;
  data[4] = DigitAt(line, DN_DIGIT_POS);
  if (service == DN_SVC_ALLOCATE) data[5] = DN_OWN_MAC;
  (void)SendRequestFrame(Group2Id(line, DN_MSG_UNCONNECTED_REQ), dlc, data);
}

// "_P" mm n d1 .. dn: the poll command carries the I/O data alone.
static void PollCommand(uint16_t len, const uint8_t* line) {
  uint8_t data[CAN_MAX_DATA];
  uint8_t n;
  if (!LineHoldsForm(len, DN_DIGIT_FORM_LEN)) return;
  n = DigitAt(line, DN_DIGIT_POS);
  if (n > DN_POLL_MAX) {
    (void)ToComStr_1(REPLY_DATA_LEN_ERR);
    return;
  }
  if (!LineHoldsForm(len, (uint16_t)(DN_PAIRS_POS + DN_PAIR_WIDTH * n))) return;
  memset(data, 0, sizeof data);
  for (uint8_t i = 0; i < n; ++i) data[i] = PairAt(line, (uint16_t)(DN_PAIRS_POS + DN_PAIR_WIDTH * i));
  (void)SendRequestFrame(Group2Id(line, DN_MSG_POLL_CMD), n, data);
}

// "_S" mm i vv ww: Set_Attribute_Single of the expected packet rate of connection i; the
// value bytes go in the order given (the host writes the low byte first).
static void SetRateCommand(uint16_t len, const uint8_t* line) {
  uint8_t data[CAN_MAX_DATA];
  if (!LineHoldsForm(len, DN_SET_RATE_FORM_LEN)) return;
  memset(data, 0, sizeof data);
  data[0] = DN_HEADER;
  data[1] = DN_SVC_SET_ATTRIBUTE;
  data[2] = DN_CLASS_CONNECTION;
  data[3] = DigitAt(line, DN_DIGIT_POS);
  data[4] = DN_ATTR_EXPECTED_RATE;
  data[5] = PairAt(line, DN_PAIRS_POS);
  data[6] = PairAt(line, DN_PAIRS_POS + DN_PAIR_WIDTH);
  (void)SendRequestFrame(Group2Id(line, DN_MSG_EXPLICIT_REQ), DN_SET_RATE_DLC, data);
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ClearFrameCounts(); }

void UserCmd(uint16_t len, uint8_t* buf) {
  if (len < USER_CMD_MIN_LEN) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  switch (buf[USER_CMD_LETTER]) {
    case DN_CMD_ALLOCATE:
      ConnectionSetCommand(len, buf, DN_SVC_ALLOCATE);
      break;
    case DN_CMD_RELEASE:
      ConnectionSetCommand(len, buf, DN_SVC_RELEASE);
      break;
    case DN_CMD_POLL:
      PollCommand(len, buf);
      break;
    case DN_CMD_SET_RATE:
      SetRateCommand(len, buf);
      break;
    case TOTAL_CMD_LETTER:
      TotalCountCommand(len, buf);
      break;
    default:
      (void)ToComStr_1(REPLY_NO_SUPPORT);
      break;
  }
}

void UserBinCmd(uint16_t, uint8_t*) {}

void UserLoop(void) { PrintOneFrame(); }

// The sdoclient image: user commands that send expedited SDO upload and download requests
// for the digital and analogue objects of a generic I/O device, a text line for every
// received frame, and the receive and send counts. The image keeps no transfer state: a
// server's answer is printed like any other frame. Bit rate and filter stay as the
// configuration store gives them.
//
// A line shorter than its command's form is refused with ">CmdErr\r" and sends nothing,
// so no field is ever read beyond the line received.
#include <string.h>

#include "canqueue.h"
#include "com.h"
#include "frameprint.h"
#include "userhooks.h"
#include "userreply.h"

// ---- SDO request frames (standard identifier, data frame)
#define SDO_CCS_UPLOAD 0x40u      // initiate upload request
#define SDO_CCS_DOWNLOAD_1 0x2Fu  // initiate download, expedited, size indicated, 1 byte
#define SDO_CCS_DOWNLOAD_2 0x2Bu  // the same with 2 bytes
#define SDO_REQ_HEAD 4            // command specifier, index low, index high, sub-index
#define SDO_ID_BITS 0x7FFu
#define SDO_BYTE_BITS 0xFFu

// ---- objects of the generic I/O profile
#define OBJ_DIGITAL_INPUT 0x6000u
#define OBJ_DIGITAL_OUTPUT 0x6200u
#define OBJ_ANALOG_INPUT 0x6401u
#define OBJ_ANALOG_OUTPUT 0x6411u

// ---- line layout: "_" object letter, direction letter, iii, ss, then the value's pairs
#define SDO_OBJECT_DIGITAL 'D'
#define SDO_OBJECT_ANALOG 'A'
#define SDO_DIR_INPUT 'I'
#define SDO_DIR_OUTPUT 'O'
#define SDO_ID_POS 3
#define SDO_ID_WIDTH 3
#define SDO_SUB_POS 6
#define SDO_PAIR_WIDTH 2
#define SDO_VALUE_POS 8  // the value's pairs, most significant first

typedef struct {
  uint8_t Object, Direction;  // the two letters after "_"
  uint8_t Ccs;
  uint16_t Index;
  uint8_t ValueBytes;         // bytes downloaded (0: an upload request)
} SdoForm;

static const SdoForm SdoForms[] = {
    {SDO_OBJECT_DIGITAL, SDO_DIR_INPUT, SDO_CCS_UPLOAD, OBJ_DIGITAL_INPUT, 0},
    {SDO_OBJECT_DIGITAL, SDO_DIR_OUTPUT, SDO_CCS_DOWNLOAD_1, OBJ_DIGITAL_OUTPUT, 1},
    {SDO_OBJECT_ANALOG, SDO_DIR_INPUT, SDO_CCS_UPLOAD, OBJ_ANALOG_INPUT, 0},
    {SDO_OBJECT_ANALOG, SDO_DIR_OUTPUT, SDO_CCS_DOWNLOAD_2, OBJ_ANALOG_OUTPUT, 2},
};
#define SDO_FORMS (sizeof SdoForms / sizeof SdoForms[0])

// The form of the two letters, or null.
static const SdoForm* FindSdoForm(uint8_t object, uint8_t direction) {
  for (uint16_t i = 0; i < SDO_FORMS; ++i)
    if (SdoForms[i].Object == object && SdoForms[i].Direction == direction) return &SdoForms[i];
  return 0;
}

static uint16_t SdoFormLength(const SdoForm* form) {
  return (uint16_t)(SDO_VALUE_POS + SDO_PAIR_WIDTH * form->ValueBytes);
}

// The value goes on the bus low byte first: data byte k is the k-th pair from the end.
static void FillSdoRequest(const SdoForm* form, const uint8_t* line, uint8_t* data) {
  data[0] = form->Ccs;
  data[1] = (uint8_t)(form->Index & SDO_BYTE_BITS);
  data[2] = (uint8_t)(form->Index >> 8);
  data[3] = (uint8_t)(HexField(line, SDO_SUB_POS, SDO_PAIR_WIDTH) & SDO_BYTE_BITS);
  for (uint8_t k = 0; k < form->ValueBytes; ++k) {
    uint16_t pos = (uint16_t)(SDO_VALUE_POS + SDO_PAIR_WIDTH * (form->ValueBytes - 1 - k));
    data[SDO_REQ_HEAD + k] = (uint8_t)(HexField(line, pos, SDO_PAIR_WIDTH) & SDO_BYTE_BITS);
  }
}

// "_D" and "_A": an unknown direction letter (or none) is ignored without a reply.
static void SdoCommand(uint16_t len, const uint8_t* line) {
  uint8_t data[CAN_MAX_DATA];
  const SdoForm* form;
  if (len <= USER_CMD_SUBLETTER) return;
  form = FindSdoForm(line[USER_CMD_LETTER], line[USER_CMD_SUBLETTER]);
  if (form == 0) return;
  if (len < SdoFormLength(form)) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  memset(data, 0, sizeof data);
  FillSdoRequest(form, line, data);
  (void)SendRequestFrame(HexField(line, SDO_ID_POS, SDO_ID_WIDTH) & SDO_ID_BITS,
                         (uint8_t)(SDO_REQ_HEAD + form->ValueBytes), data);
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ClearFrameCounts(); }

void UserCmd(uint16_t len, uint8_t* buf) {
  if (len < USER_CMD_MIN_LEN) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  switch (buf[USER_CMD_LETTER]) {
    case SDO_OBJECT_DIGITAL:
    case SDO_OBJECT_ANALOG:
      SdoCommand(len, buf);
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

/*
 * Turns queued CAN frames into text lines for the host and keeps the two counts that the count
 * commands report. PrintOneFrame takes a frame, counts it and then prints it, while
 * SendRequestFrame counts a request only once the transmit queue has accepted it. The counters are
 * the sole state kept between calls.
 */
#include "frameprint.h"

#include <stdio.h>
#include <stdlib.h>

#include "canqueue.h"
#include "com.h"
#include "userreply.h"

static uint32_t TotalRecvMsg;
static uint32_t TotalSendMsg;

void ClearFrameCounts(void) {
  TotalRecvMsg = 0;
  TotalSendMsg = 0;
}

// "Msg: " or "RTR: ", the identifier in 8 (extended) or at least 3 (standard) digits.
static int FrameHead(char* out, uint8_t extended, uint8_t remote, uint32_t id) {
  const char* kind = remote ? "RTR" : "Msg";
  if (extended) return sprintf(out, "%s: id:%08lX , ", kind, (unsigned long)id);
  return sprintf(out, "%s: id:%03lX , ", kind, (unsigned long)id);
}

static void BuildFramePrintLine(char* out, uint8_t extended, uint8_t remote, uint32_t id, uint8_t length,
                                const uint8_t* data) {
  int n = FrameHead(out, extended, remote, id);
  n += sprintf(out + n, "dlen:%d", (int)length);
  if (length != 0) {
    n += sprintf(out + n, " , data: ");
    for (uint8_t i = 0; i < length && i < CAN_MAX_DATA; ++i) n += sprintf(out + n, "%02X,", (unsigned)data[i]);
  }
  sprintf(out + n, "\r\n");
}

void PrintOneFrame(void) {
  uint8_t extended, remote, length;
  uint32_t id;
  uint8_t data[CAN_MAX_DATA];
  char line[FRAME_PRINT_LINE_SIZE];
  if (ReadCanMsg(&extended, &id, &remote, &length, data) != 0) return;
  TotalRecvMsg = TotalRecvMsg + 1;
  BuildFramePrintLine(line, extended, remote, id, length, data);
  (void)ToComStr_1(line);
}

static void SendTotalCountReply(const char* text, uint32_t count) {
  char reply[TOTAL_COUNT_REPLY_SIZE];
  // The count prints as a signed 32-bit number, so it turns negative from 2147483648 on, and
  // 4294967295 reads as -1.
  sprintf(reply, "%s%ld\r", text, (long)(int32_t)count);
  (void)ToComStr_1(reply);
}

void TotalCountCommand(uint16_t len, const uint8_t* line) {
  if (len < TOTAL_CMD_LEN) return;
  if (line[USER_CMD_SUBLETTER] == TOTAL_RECV_LETTER)
    SendTotalCountReply("Total receive CAN message:", TotalRecvMsg);
  else if (line[USER_CMD_SUBLETTER] == TOTAL_SEND_LETTER)
    SendTotalCountReply("Total send CAN message:", TotalSendMsg);
}

uint32_t HexField(const uint8_t* line, uint16_t pos, uint16_t width) {
  char field[HEX_FIELD_MAX + 1];
  uint16_t i;
  // Copying the field out stops strtol at its width: in "_DI12301" the identifier at position 3 is
  // "123", giving 123h, where parsing in place would run on into "01". A width above HEX_FIELD_MAX
  // is cut to it.
  for (i = 0; i < width && i < HEX_FIELD_MAX; ++i) field[i] = (char)line[pos + i];
  field[i] = 0;
  // Two's complement keeps the low bits of a negative value, as the target's long does.
  return (uint32_t)(int32_t)strtol(field, NULL, 16);
}

int16_t SendRequestFrame(uint32_t id, uint8_t dlc, const uint8_t* data) {
  int16_t rc = SendFrameOrReply(id, dlc, data);
  if (rc == 0) TotalSendMsg = TotalSendMsg + 1;
  return rc;
}

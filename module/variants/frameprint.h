// What the two protocol images (sdoclient, dnmaster) share: the frame printer with its
// receive and send counters, the "_T" count commands, the field conversion of their user
// lines, the sending of a request frame and the reply texts.
#ifndef Q4T_FRAMEPRINT_H
#define Q4T_FRAMEPRINT_H

#include <stdint.h>

// ---- user line layout, after the command letter (userreply.h)
#define USER_CMD_SUBLETTER 2 // position of the second letter ("_DI", "_Tr")
#define TOTAL_CMD_LETTER 'T'
#define TOTAL_CMD_LEN 3      // "_Tr", "_Ts"
#define TOTAL_RECV_LETTER 'r'
#define TOTAL_SEND_LETTER 's'

// FramePrintLine: at most 60 characters ("Msg: id:" + 8 digits + " , dlen:8" + " , data: "
// + 8 x "XX," + CR LF) and the terminator.
#define FRAME_PRINT_LINE_SIZE 61
// TotalCountReply: the longer text, 11 characters of a signed 32-bit count, CR, terminator.
#define TOTAL_COUNT_REPLY_SIZE 40
// Longest hexadecimal field of a user line.
#define HEX_FIELD_MAX 3

// Both counters to 0 (UserInit).
void ClearFrameCounts(void);
// The frame printer: takes one frame from the receive queue, counts it and sends its
// FramePrintLine; with the queue empty (or a record refused) nothing is sent or counted.
void PrintOneFrame(void);
// The "_T" commands: the receive or the send count as TotalCountReply; another second
// letter, or none, gets no reply.
void TotalCountCommand(uint16_t len, const uint8_t* line);
// The `width` characters from position `pos`, taken alone and converted like strtol in
// base 16 (white space and a sign first, digits in either case, 0 without digits). The
// caller has checked that the line holds them.
uint32_t HexField(const uint8_t* line, uint16_t pos, uint16_t width);
// Queues a standard data frame. Success counts it; a full transmit queue gets
// REPLY_SEND_FAILED and no count. Returns SendCanMsg's result.
int16_t SendRequestFrame(uint32_t id, uint8_t dlc, const uint8_t* data);

#endif

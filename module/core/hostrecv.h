// The host command receiver: turns the host link's byte stream into one complete command
// at a time in CmdBuf, for the interpreter to run.
//
// The first byte of a command decides its form:
//   text line   any byte but "F" and "|": characters, then CR. Complete at the CR, which is
//               stored as 0; CmdLen = the characters before it, at most CMD_LINE_MAX.
//   record      "F", length byte L, L record bytes (any value, CR included), CR at position
//               L + 2. Complete with CmdLen = L + 2 and CmdBuf[L + 2] = 0. A CR later than
//               position L + 2 drops the record (CmdLen 0) without a reply.
//   user frame  "|", payload length N (low byte, high byte), N payload bytes, no terminator.
//               Complete once N + 3 bytes are stored; BinLen = N.
//
// Hand-over to the interpreter (called once per service-loop pass, after the first
// ReceiveHostCommand of the pass):
//   - run a command only while bCmdReady is 1; on entry set bCmdReady = 0 and IdleCount = 0;
//   - the command is CmdBuf[0 .. CmdLen - 1] (text lines and records are also 0-terminated
//     at CmdBuf[CmdLen]);
//   - when done set CmdLen = 0, and BinLen = 0 after a user frame, so that the next byte
//     starts a new command at position 0.
// Bytes that arrive after a command is complete and before it has run are appended to it
// (a user frame's length then exceeds N + 3; a text line grows until its next CR), so a
// host sends its next command after the reply to the previous one.
//
// Beyond the plain reading of the framing:
//   - nothing is ever stored beyond CmdBuf[CMD_BUF_SIZE - 1]: a user frame with N = 0 or
//     N > CMD_FRAME_MAX is dropped when its length arrives, and its N payload bytes are
//     skipped, never parsed as commands; bytes appended to a complete user frame beyond the
//     buffer are dropped;
//   - a text line or record that would be stored beyond CMD_LINE_MAX bytes is discarded up
//     to its terminating CR (for a record, the first CR at or after position L + 2) and then
//     handed over as an empty text line (CmdLen 0, CmdBuf[0] = 0), which the interpreter
//     refuses with its length error (not replied in quiet mode);
//   - the idle flush drops only a command that has stalled: IdleCount restarts with every
//     byte received, and a complete command waiting for the interpreter is never flushed.
#ifndef Q4T_HOSTRECV_H
#define Q4T_HOSTRECV_H

#include <stdint.h>

#define CMD_BUF_SIZE 1000
#define CMD_LINE_MAX 51                    // characters of a text line or record before its CR
#define CMD_FRAME_MAX (CMD_BUF_SIZE - 3)   // largest user-frame payload, 997
#define CMD_IDLE_LIMIT_AT_START 60000ul

#define CMD_CHAR_CR 0x0D
#define CMD_CHAR_RECORD 0x46  // "F"
#define CMD_CHAR_FRAME 0x7C   // "|"

extern uint8_t CmdBuf[CMD_BUF_SIZE];  // the command being received or waiting, from position 0
extern uint16_t CmdLen;               // bytes stored = position of the next byte
extern uint16_t BinLen;               // payload length N of the user frame; 0 until its third byte
extern uint16_t bCmdReady;            // 1: CmdBuf holds a complete command not yet run
extern uint32_t IdleCount;            // receiver calls that found the ring empty since the last byte
extern uint32_t IdleLimit;            // idle-flush threshold: above it a stalled command is dropped

// Reads bytes from the host link until its receive ring is empty, a command is complete or
// a read fails. Called by the service loop only.
void ReceiveHostCommand(void);

#endif

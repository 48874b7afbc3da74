// The host command receiver.
#include "hostrecv.h"

#include "com.h"

uint8_t CmdBuf[CMD_BUF_SIZE];
uint16_t CmdLen;
uint16_t BinLen;
uint16_t bCmdReady;
uint32_t IdleCount;
uint32_t IdleLimit;

namespace {

// What becomes of the bytes that arrive while a command is being thrown away.
enum { kKeep = 0, kSkipToCr = 1, kSkipPayload = 2 };
uint16_t Skip = kKeep;
uint16_t SkipPos;      // kSkipToCr: position the current byte would have had
uint16_t SkipCrFrom;   // kSkipToCr: first position at which a CR ends the command
uint16_t SkipLeft;     // kSkipPayload: payload bytes still to come

// Empties the buffer: nothing collected, nothing waiting.
void DropCommand(void) {
  CmdLen = 0;
  BinLen = 0;
  bCmdReady = 0;
  Skip = kKeep;
}

bool IsFrame(void) { return CmdBuf[0] == CMD_CHAR_FRAME; }
bool IsRecord(void) { return CmdBuf[0] == CMD_CHAR_RECORD; }

// The byte after the skipped one; returns true when the discarded command has ended.
bool SkipByte(uint8_t b) {
  if (Skip == kSkipPayload) {
    if (--SkipLeft == 0) Skip = kKeep;
    return false;
  }
  bool ends = b == CMD_CHAR_CR && SkipPos >= SkipCrFrom;
  if (SkipPos != 0xFFFF) ++SkipPos;
  if (!ends) return false;
  // Handed over as an empty line, which the interpreter refuses for its length.
  Skip = kKeep;
  CmdBuf[0] = 0;
  CmdLen = 0;
  bCmdReady = 1;
  return true;
}

// A user-frame byte; returns true when the frame is complete.
bool FrameByte(uint8_t b) {
  if (CmdLen >= CMD_BUF_SIZE) return false;  // appended beyond the buffer: dropped
  CmdBuf[CmdLen] = b;
  if (CmdLen == 2) {
    BinLen = (uint16_t)(CmdBuf[1] | ((uint16_t)CmdBuf[2] << 8));
    if (BinLen == 0 || BinLen > CMD_FRAME_MAX) {
      uint16_t payload = BinLen;
      DropCommand();
      if (payload != 0) {
        Skip = kSkipPayload;
        SkipLeft = payload;
      }
      return false;
    }
  }
  ++CmdLen;
  if (BinLen != 0 && CmdLen == BinLen + 3) {
    bCmdReady = 1;
    return true;
  }
  return false;
}

// A byte of a text line or record that does not end it; beyond the line's room the
// command is thrown away up to its terminating CR.
void LineByte(uint8_t b) {
  if (CmdLen >= CMD_LINE_MAX) {
    SkipCrFrom = IsRecord() ? (uint16_t)(CmdBuf[1] + 2) : 0;
    SkipPos = (uint16_t)(CmdLen + 1);
    Skip = kSkipToCr;
    CmdLen = 0;
    bCmdReady = 0;
    return;
  }
  CmdBuf[CmdLen++] = b;
}

// A CR of a text line or record; returns true when it ends the command.
bool CrByte(void) {
  if (IsRecord() && CmdLen > 0) {
    // The length byte (position 1) is stored first, so a length of 0Dh frames 13 bytes.
    uint16_t end = CmdLen == 1 ? (uint16_t)(CMD_CHAR_CR + 2) : (uint16_t)(CmdBuf[1] + 2);
    if (CmdLen < end) {  // a record byte that happens to be 0Dh
      LineByte(CMD_CHAR_CR);
      return false;
    }
    if (CmdLen > end) {  // more bytes than its length says: dropped without a reply
      CmdLen = 0;
      return true;
    }
  }
  CmdBuf[CmdLen] = 0;
  bCmdReady = 1;
  return true;
}

// One byte from the link; returns true when a command is complete (or was dropped by its CR).
bool TakeByte(uint8_t b) {
  IdleCount = 0;
  if (Skip != kKeep) return SkipByte(b);
  if (CmdLen > 0 && IsFrame()) return FrameByte(b);
  if (CmdLen == 0 && b == CMD_CHAR_FRAME) return FrameByte(b);
  if (b == CMD_CHAR_CR) return CrByte();
  LineByte(b);
  return false;
}

// The ring is empty: a command that has stalled for longer than the limit is dropped.
void IdleStep(void) {
  uint32_t idle = IdleCount++;
  if (idle > IdleLimit && !bCmdReady) {
    DropCommand();
    IdleCount = 0;
  }
}

}  // namespace

void ReceiveHostCommand(void) {
  for (;;) {
    if (IsCom_1() == 0) {
      IdleStep();
      return;
    }
    int16_t r = ReadCom_1();
    if (r < 0) {
      CmdLen = 0;
      Skip = kKeep;
      return;
    }
    if (TakeByte((uint8_t)r)) return;
  }
}

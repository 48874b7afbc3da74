// Host command interpreter and the frame commands.
#include "hostcmd.h"

#include <stdio.h>
#include <string.h>

#include "canchip.h"
#include "canpio.h"
#include "canqueue.h"
#include "hexdigits.h"
#include "hostrecv.h"
#include "hostset.h"
#include "com.h"
#include "syslib.h"
#include "target.h"
#include "userhooks.h"

#define H HEX_NOT_DIGIT
const uint8_t HexValueTable[256] = {
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 00
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 10
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 20
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, H, H, H, H, H, H,  // 30 "0".."9"
    H, 10, 11, 12, 13, 14, 15, H, H, H, H, H, H, H, H, H,  // 40 "A".."F"
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 50
    H, 10, 11, 12, 13, 14, 15, H, H, H, H, H, H, H, H, H,  // 60 "a".."f"
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 70
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 80
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // 90
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // A0
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // B0
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // C0
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // D0
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // E0
    H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,  // F0
};
#undef H

uint8_t bQuiet;
uint32_t RxCount = 0;
uint8_t HostCmdError;

// How long the direct way of "F" waits for the transmit buffer: one read, then this many more.
#define RECORD_TX_POLLS 100001UL

uint8_t HexCharValue(uint16_t pos) { return HexValueTable[(uint8_t)CmdBuf[pos]]; }

uint32_t HexDigitsValue(uint16_t pos, uint16_t n, uint8_t* bad) {
  uint32_t value = 0;
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t v = HexCharValue((uint16_t)(pos + i));
    *bad |= (uint8_t)(v & HEX_NOT_DIGIT);
    value = value * 16 + v;
  }
  return value;
}

uint8_t HexPairValue(uint16_t pos, uint8_t* bad) { return (uint8_t)HexDigitsValue(pos, 2, bad); }

void SendGenericReply(void) {
  if (bQuiet) return;
  if (HostCmdError == 0) {
    ToComStr_1(">\r");
  } else {
    char reply[5] = {'?', HexDigits[HostCmdError >> 4], HexDigits[HostCmdError & 0x0F], '\r', 0};
    ToComStr_1(reply);
  }
}

// "t", "e" (data frames) and "T", "E" (remote frames).
static void CmdSendFrame(uint8_t extended, uint8_t remote) {
  const uint16_t idDigits = extended ? 8 : 3;
  const uint16_t dlcPos = (uint16_t)(idDigits + 1);
  const uint32_t idMax = extended ? 0x1FFFFFFFUL : 0x7FFUL;

  if (remote ? CmdLen != dlcPos + 1 : CmdLen < dlcPos + 1) {
    HostCmdError = HostErrCommand;
    return;
  }
  uint8_t idBad = 0;
  uint32_t id = HexDigitsValue(1, idDigits, &idBad);
  // An identifier the frame cannot carry is refused: masking it would send another one.
  if (id > idMax) idBad = 1;

  uint8_t dlc = HexCharValue(dlcPos);
  uint8_t dlcBad = dlc > 8;
  if (!remote && CmdLen != dlcPos + 1 + 2 * (uint16_t)dlc) dlcBad = 1;
  if (dlcBad) {
    HostCmdError = HostErrDlc;
    return;
  }
  if (idBad) {
    HostCmdError = HostErrIdDigit;
    return;
  }

  uint8_t data[8] = {0};
  if (!remote) {
    for (uint8_t k = 0; k < dlc; ++k) {
      uint8_t bad = 0;
      data[k] = HexPairValue((uint16_t)(dlcPos + 1 + 2 * k), &bad);
      if (bad) {
        HostCmdError = HostErrDataDigit;
        return;
      }
    }
  }
  if (SendCanMsg(extended, id, remote, dlc, data) != 0) HostCmdError = HostErrTxFull;
}

// Bytes of a record that go on the bus: identifier bytes, and the data unless remote.
static uint8_t RecordBytesSent(uint8_t info) {
  uint8_t dlc = (uint8_t)(info & CANREC_DLC);
  if (dlc > CAN_MAX_DATA) dlc = CAN_MAX_DATA;
  return CanRecordLength(info, (info & CANREC_REMOTE) ? 0 : dlc);
}

// The direct way: only with nothing queued, the transmitter idle and the controller in
// operating mode, tested in the same protected step as the write. 1 = sent, 0 = take the
// queued way, -1 = the buffer never became free.
static int8_t SendRecordDirect(const uint8_t* rec, uint8_t len) {
  for (uint32_t poll = 0; poll <= RECORD_TX_POLLS; ++poll) {
    CpuFlags f = SaveFlags();
    DisableInts();
    if (TxHead != TxTail || !bTxIdle || (InPortB(CAN_MOD) & MOD_RM)) {
      RestoreFlags(f);
      return 0;
    }
    if (InPortB(CAN_SR) & SR_TBS) {
      HandOverCanRecord(rec, len);
      bTxIdle = 0;
      ActivityLEDOn();
      RestoreFlags(f);
      return 1;
    }
    RestoreFlags(f);
  }
  return -1;
}

// The queued way; a refused record sets the overflow flag (protected: the receive
// interrupt sets its own bit in the same byte) and lights the error LED.
static void QueueRecordBytes(const uint8_t* rec, uint8_t len) {
  if (QueueCanRecordBytes(rec, len) == 0) return;
  CpuFlags f = SaveFlags();
  DisableInts();
  CanErrFlags |= CAN_ERR_TX_OVERFLOW;
  RestoreFlags(f);
  ErrorLEDOn();
  HostCmdError = HostErrRecordTx;
}

static void CmdSendRecord(void) {
  uint8_t len = (uint8_t)CmdBuf[1];
  if (CmdLen < 5 || CmdLen > 15 || len < 3 || len > CAN_RECORD_SIZE) {
    HostCmdError = HostErrCommand;
    return;
  }
  const uint8_t* rec = (const uint8_t*)&CmdBuf[2];
  // A record shorter than its information byte calls for would send stale bytes.
  if (len < RecordBytesSent(rec[0])) {
    HostCmdError = HostErrCommand;
    return;
  }
  int8_t direct = SendRecordDirect(rec, len);
  if (direct < 0) HostCmdError = HostErrRecordTx;
  else if (direct == 0) QueueRecordBytes(rec, len);
}

static void CmdGetFrameText(void) {
  if (CmdLen != 1) {
    HostCmdError = HostErrCommand;
    return;
  }
  uint8_t ext, remote, dlc, d[8];
  uint32_t id;
  int16_t r = ReadCanMsg(&ext, &id, &remote, &dlc, d);
  if (r == CanErrRxEmpty) {
    HostCmdError = HostErrRxEmpty;
    return;
  }
  if (r != 0) {
    HostCmdError = HostErrRxDlc;
    return;
  }
  // ReadCanMsg gives an identifier the frame can carry and a DLC of at most 8.
  char text[32];
  const char kind = ext ? (remote ? 'E' : 'e') : (remote ? 'T' : 't');
  int n = snprintf(text, sizeof text, ext ? "%c%08lX%01X" : "%c%03lX%01X", kind, (unsigned long)id, (unsigned)dlc);
  if (!remote) {
    for (uint8_t k = 0; k < dlc; ++k) {
      text[n++] = HexDigits[d[k] >> 4];
      text[n++] = HexDigits[d[k] & 0x0F];
    }
  }
  text[n++] = '\r';
  text[n] = 0;
  ToComStr_1(text);
}

static void CmdGetFrameRecord(void) {
  if (CmdLen != 1) {
    HostCmdError = HostErrCommand;
    return;
  }
  CanRecord rec;
  if (TakeCanRecord(&rec) != 0) {
    HostCmdError = HostErrRxEmpty;
    return;
  }
  // The data bytes the DLC gives, up to the whole record, none for a remote frame.
  uint8_t info = rec.b[0];
  uint8_t n = CanRecordLength(info, (info & CANREC_REMOTE) ? 0 : (uint8_t)(info & CANREC_DLC));
  char reply[2 + CAN_RECORD_SIZE + 1];
  reply[0] = 'M';
  reply[1] = (char)n;
  memcpy(&reply[2], rec.b, n);
  reply[2 + n] = '\r';
  ToComBufn_1(reply, (uint16_t)(n + 3));
}

static void CmdStatus(void) {
  if (CmdLen != 1) {
    HostCmdError = HostErrCommand;
    return;
  }
  uint8_t sr = InPortB(CAN_SR);
  char reply[6] = {'>', HexDigits[sr >> 4], HexDigits[sr & 0x0F], HexDigits[CanErrFlags & 0x0F], '\r', 0};
  ToComStr_1(reply);
}

static void CmdClearErrors(void) {
  if (CmdLen != 1) {
    HostCmdError = HostErrCommand;
    return;
  }
  CanErrFlags = 0;
  ErrorLEDOff();
}

// Returns 1 when the command sent its own reply (or none at all) instead of the generic one.
static uint8_t CmdDebugPrint(void) {
  if (CmdLen != 1) {
    HostCmdError = HostErrCommand;
    return 0;
  }
  uint8_t ier = InPortB(CAN_IER), sr = InPortB(CAN_SR);
  Print("IER=%X,SR=%X,RxCount=%ld\n\r", (unsigned)ier, (unsigned)sr, (long)RxCount);
  return 1;
}

void ExecuteHostCommand(void) {
  if (!bCmdReady) return;
  bCmdReady = 0;
  IdleCount = 0;
  HostCmdError = 0;

  uint8_t ownReply = 0;
  switch ((uint8_t)CmdBuf[0]) {
    case 't': CmdSendFrame(0, 0); break;
    case 'T': CmdSendFrame(0, 1); break;
    case 'e': CmdSendFrame(1, 0); break;
    case 'E': CmdSendFrame(1, 1); break;
    case 'F': CmdSendRecord(); break;
    case 'G': CmdGetFrameText(); ownReply = HostCmdError == 0; break;
    case 'B': CmdGetFrameRecord(); ownReply = HostCmdError == 0; break;
    case 'S': CmdStatus(); ownReply = HostCmdError == 0; break;
    case 'C': CmdClearErrors(); break;
    case 'I': ownReply = CmdDebugPrint(); break;
    case 'P': ownReply = CmdSettings(); break;
    case '#': ownReply = CmdQuery(); break;
    case '$': ownReply = CmdGetModuleName(); break;
    case 'R': ownReply = CmdReboot(); break;
    case '_':
      UserCmd(CmdLen, CmdBuf);
      ownReply = 1;
      break;
    case '|':
      UserBinCmd(CmdLen, CmdBuf);
      BinLen = 0;
      ownReply = 1;
      break;
    default: HostCmdError = HostErrCommand; break;
  }
  if (!ownReply) SendGenericReply();
  CmdLen = 0;
}

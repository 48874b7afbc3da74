// Host settings, identification and restart commands.
#include "hostset.h"

#include <stdio.h>

#include "canchip.h"
#include "canqueue.h"
#include "com.h"
#include "config.h"
#include "hexdigits.h"
#include "hostcmd.h"
#include "hostrecv.h"
#include "mainloop.h"
#include "syslib.h"
#include "target.h"

uint8_t UserIdFlag = 0;
uint32_t UserId = 0;
uint8_t HostBaudIndex = 0, HostDataBits = 0, HostParity = 0;
const uint32_t HostBaudTable[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

static const char MakerText[] = "KORVANE CO. LTD\r";
static const char VersionText[] = "Ver 1.10\r";
static const char ModuleName[] = "!00Q4TCAN";

// Drains stall after this many polls that found work left; then the module restarts.
#define DRAIN_LIMIT 300000UL
// Polls of the transmission-complete bit before a stalled "P1" restarts.
#define TX_COMPLETE_POLLS 100001UL
// Ticks to wait before a restart, so the last reply leaves the line.
#define RESTART_DELAY_TICKS 20

static void SendReplyText(const char* text) { ToComStr_1(text); }

static uint8_t ExpectLength(uint16_t len) {
  if (CmdLen == len) return 1;
  HostCmdError = HostErrCommand;
  return 0;
}

// "P0": quiet and single-frame receive mode.
static uint8_t CmdSetMode(void) {
  if (!ExpectLength(4)) return 0;
  uint8_t wasQuiet = bQuiet != 0;
  bQuiet = HexCharValue(2) != 0;
  bSingleRx = HexCharValue(3) != 0;
  if (bSingleRx) {
    CpuFlags f = SaveFlags();
    DisableInts();
    if (RxHead != RxTail) RxTail = (uint16_t)((RxHead - 1) & CAN_QUEUE_MASK);
    RestoreFlags(f);
  }
  StoreModeFlags(bQuiet, bSingleRx);
  if (!wasQuiet) SendReplyText(">\r");
  return 1;
}

// Both indexes in one protected read: the CAN interrupt moves the tail meanwhile.
static uint8_t TxQueueEmpty(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint8_t empty = TxHead == TxTail;
  RestoreFlags(f);
  return empty;
}

// The transmit queue does not drain: wait for the last transmission, then restart.
static void RestartAfterStalledCanDrain(void) {
  for (uint32_t i = 0; i < TX_COMPLETE_POLLS; ++i)
    if (InPortB(CAN_SR) & SR_TCS) break;
  RestartModule();
}

// "P1": CAN bit rate, a table index or raw BTR0/BTR1.
static uint8_t CmdSetBitRate(void) {
  if (!ExpectLength(7)) return 0;
  uint8_t b = HexCharValue(2);
  if (b > 13) {
    HostCmdError = HostErrRateIndex;
    return 0;
  }
  // The timing digits are checked before anything is drained or changed.
  uint8_t bad = 0;
  uint8_t btr0 = HexPairValue(3, &bad);
  uint8_t btr1 = HexPairValue(5, &bad);
  if (bad) {
    HostCmdError = HostErrDataDigit;
    return 0;
  }
  // In reset mode (bus-off, or a set-up that failed) nothing can leave: the queued frames
  // wait for the new rate instead of stalling the drain into a restart.
  uint32_t busy = 0;
  while (!TxQueueEmpty() && !(InPortB(CAN_MOD) & MOD_RM)) {
    if (busy > DRAIN_LIMIT) RestartAfterStalledCanDrain();
    ++busy;
    ServeCanBacklog();  // a held INT would keep the transmit interrupts from coming
  }
  if (SetCanBaud(CanBaudOfIndex(b), btr0, btr1) != 0) HostCmdError = HostErrCanSetup;
  return 0;
}

// "P2": acceptance code and mask, ACR0/AMR0 first.
static uint8_t CmdSetFilter(void) {
  if (!ExpectLength(18)) return 0;
  uint8_t bad = 0;
  uint32_t code = 0, mask = 0;
  for (uint16_t i = 0; i < 4; ++i) code = (code << 8) | HexPairValue((uint16_t)(2 + 2 * i), &bad);
  for (uint16_t i = 0; i < 4; ++i) mask = (mask << 8) | HexPairValue((uint16_t)(10 + 2 * i), &bad);
  if (bad) {
    HostCmdError = HostErrDataDigit;
    return 0;
  }
  if (SetCanAccMask(code, mask) != 0) HostCmdError = HostErrCanSetup;
  return 0;
}

// "P3": the user identifier, kept in RAM only.
static uint8_t CmdSetUserId(void) {
  if (!ExpectLength(11)) return 0;
  uint8_t bad = 0;
  uint32_t id = HexDigitsValue(3, 8, &bad);
  if (bad) {
    HostCmdError = HostErrIdDigit;
    return 0;
  }
  UserIdFlag = HexCharValue(2) != 0;
  UserId = id;
  return 0;
}

// "P4": host-link rate and format; the reply goes out at the new settings.
static uint8_t CmdSetHostLink(void) {
  if (!ExpectLength(5)) return 0;
  uint8_t b = HexCharValue(2), d = HexCharValue(3), p = HexCharValue(4);
  if (b > 7) {
    HostCmdError = HostErrRateIndex;
    return 0;
  }
  if ((d != 7 && d != 8) || p > 2) {
    HostCmdError = HostErrCommand;
    return 0;
  }
  HostBaudIndex = b;
  HostDataBits = d;
  HostParity = p;
  StoreHostLink(b, d, p);

  uint32_t busy = 0;
  while (WaitTransmitOver_1() != 0) {
    if (busy > DRAIN_LIMIT) {
      DelayTicks(RESTART_DELAY_TICKS);
      RestartModule();
    }
    ++busy;
  }
  RestoreCom_1();
  InstallCom_1(HostBaudTable[b], d, p, 1);
  ClearCom_1();
  IdleLimit = 300000UL / (uint32_t)(b + 1);
  return 0;
}

uint8_t CmdSettings(void) {
  if (CmdLen < 2) {
    HostCmdError = HostErrCommand;
    return 0;
  }
  switch (CmdBuf[1]) {
    case '0': return CmdSetMode();
    case '1': return CmdSetBitRate();
    case '2': return CmdSetFilter();
    case '3': return CmdSetUserId();
    case '4': return CmdSetHostLink();
    default: HostCmdError = HostErrCommand; return 0;
  }
}

uint8_t CmdQuery(void) {
  if (CmdLen != 3 || CmdBuf[1] != 'P') {
    HostCmdError = HostErrCommand;
    return 0;
  }
  char reply[24];
  switch (CmdBuf[2]) {
    case '0':
      snprintf(reply, sizeof reply, ">%c%c\r", HexDigits[bQuiet & 1], HexDigits[bSingleRx & 1]);
      break;
    case '1':
      snprintf(reply, sizeof reply, ">%c%c%c%c%c\r", HexDigits[CanBaudIndex & 0x0F], HexDigits[CanBtr0 >> 4],
               HexDigits[CanBtr0 & 0x0F], HexDigits[CanBtr1 >> 4], HexDigits[CanBtr1 & 0x0F]);
      break;
    case '2':
      snprintf(reply, sizeof reply, ">%02X%02X%02X%02X%02X%02X%02X%02X\r", CanAcc[0], CanAcc[1], CanAcc[2],
               CanAcc[3], CanMask[0], CanMask[1], CanMask[2], CanMask[3]);
      break;
    case '3':
      snprintf(reply, sizeof reply, ">%1X%08lX\r", (unsigned)(UserIdFlag & 1),
               (unsigned long)(UserId & 0x1FFFFFFFUL));
      break;
    case '4':
      snprintf(reply, sizeof reply, ">%c%c%c\r", HexDigits[HostBaudIndex & 0x0F], HexDigits[HostDataBits & 0x0F],
               HexDigits[HostParity & 0x0F]);
      break;
    case 'C': SendReplyText(MakerText); return 1;
    case 'V': SendReplyText(VersionText); return 1;
    default: HostCmdError = HostErrCommand; return 0;
  }
  SendReplyText(reply);
  return 1;
}

uint8_t CmdGetModuleName(void) {
  if (CmdLen != 4) {
    HostCmdError = HostErrCommand;
    return 0;
  }
  if (CmdBuf[1] == '0' && CmdBuf[2] == '0' && CmdBuf[3] == 'M') {
    SendReplyText(ModuleName);
    SendReplyText("\r");
  }
  return 1;
}

// Nothing in the firmware calls it; "$00M" sends the same text with a CR.
int16_t SendModuleName(void) { return ToComStr_1(ModuleName); }

uint8_t CmdReboot(void) {
  if (CmdLen != 2 || CmdBuf[1] != 'A') {
    HostCmdError = HostErrCommand;
    return 0;
  }
  if (!bQuiet) SendReplyText(">\r");
  CmdLen = 0;
  WaitTransmitOver_1();
  DelayTicks(RESTART_DELAY_TICKS);
  RestartModule();
  return 1;
}

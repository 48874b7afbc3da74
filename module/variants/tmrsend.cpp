// Periodic sender: "_A" n sends the standard data frame 123h with 11h 22h ... 88h every
// n milliseconds from the user timer service's 1 ms routine; "_B" stops the sending.
#include <stdlib.h>
#include <string.h>

#include "canqueue.h"
#include "com.h"
#include "target.h"
#include "timer.h"
#include "userhooks.h"
#include "userreply.h"

#define SEND_ID 0x123UL
#define PERIOD_TEXT 2    // position of the number after "_A"
#define PERIOD_FIELD 10  // at most 9 characters and the terminator: no 32-bit overflow
#define PERIOD_BASE 10

// The time between two frames is SendPeriod + 1 ticks.
static volatile uint32_t SendPeriod = 0;
// Ticks left before the next frame; neither "_A" nor "_B" resets it.
static uint32_t SendCountdown = 0;
// 1 while the timer service is open with TimerSendMsg installed; touched by UserCmd alone.
static uint8_t bTimerRun = 0;

static void SendFixedFrame(void) {
  const uint8_t data[CAN_MAX_DATA] = FIXED_FRAME_DATA;
  (void)SendFrameOrReply(SEND_ID, CAN_MAX_DATA, data);
}

// The timer routine, once per served tick in interrupt context (interrupts enabled).
static void TimerSendMsg(void) {
  if (SendCountdown != 0) {
    --SendCountdown;
    return;
  }
  SendCountdown = SendPeriod;
  SendFixedFrame();
}

// One store the timer routine cannot split: a tick sees the old or the new value.
static void StorePeriod(uint32_t period) {
  CpuFlags f = SaveFlags();
  DisableInts();
  SendPeriod = period;
  RestoreFlags(f);
}

// "_A" n: a period text that does not fit its field is refused and changes nothing.
static void StartSending(uint16_t len, const uint8_t* buf) {
  char text[PERIOD_FIELD];
  uint16_t n = (uint16_t)(len - PERIOD_TEXT);
  if (n > PERIOD_FIELD - 1) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  memcpy(text, buf + PERIOD_TEXT, n);
  text[n] = '\0';
  uint32_t period = (uint32_t)(int32_t)strtol(text, 0, PERIOD_BASE);
  if (period != 0) --period;
  StorePeriod(period);
  if (bTimerRun) return;
  (void)TimerOpen();
  InstallUserTimer(TimerSendMsg);
  bTimerRun = 1;
}

// "_B": the service's vectors go back; the countdown stays where it is.
static void StopSending(void) {
  if (!bTimerRun) return;
  (void)TimerClose();
  bTimerRun = 0;
}

void UserCanIsr(uint8_t) {}

void UserInit(void) { ForceCanSettings(); }

void UserCmd(uint16_t len, uint8_t* buf) {
  if (len < USER_CMD_MIN_LEN) {
    (void)ToComStr_1(REPLY_CMD_ERR);
    return;
  }
  switch (buf[USER_CMD_LETTER]) {
    case 'A': StartSending(len, buf); break;
    case 'B': StopSending(); break;
    default: (void)ToComStr_1(REPLY_NO_SUPPORT); break;
  }
}

void UserBinCmd(uint16_t, uint8_t*) {}

void UserLoop(void) {}

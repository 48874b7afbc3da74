// The firmware's entry point: start-up in its fixed order, then the service loop.
#include "mainloop.h"

#include "canchip.h"
#include "canpio.h"
#include "canqueue.h"
#include "com.h"
#include "config.h"
#include "hostrecv.h"
#include "hostcmd.h"
#include "syslib.h"
#include "target.h"
#include "userhooks.h"

volatile uint16_t RxLedCount;
FarCode RebootVector = MkFp(RESET_ENTRY_SEG, RESET_ENTRY_OFF);

// Private to the loop; wraps from 65535 to 0.
static uint16_t ErrorLedPassCount;

// Indexes 12 and 13 (raw timing) give rate 0, so the stored pair is applied.
static uint32_t StoredCanRate(void) { return CanBaudOfIndex(CanBaudIndex); }

// Each step only if the one before succeeded; a failure is not reported.
static int16_t SetUpCanController(void) {
  int16_t rc = InitCanChip();
  if (rc == 0) rc = SetCanBaud(StoredCanRate(), CanBtr0, CanBtr1);
  if (rc != 0) return rc;
  uint32_t code, mask;
  GetCanAccMask(&code, &mask);
  return SetCanAccMask(code, mask);
}

// The value taken is the one read just before the increment, in one statement, so a
// frame arriving in between delays the switch-off by at most one pass.
static void ActivityLedStep(void) {
  uint16_t taken = RxLedCount++;
  if (taken > ACTIVITY_LED_PASSES) ActivityLEDOff();
}

static void ErrorLedStep(void) {
  uint16_t taken = ErrorLedPassCount++;
  if (taken <= ERROR_LED_PASSES) return;
  if (GetCanStatus() & (SR_ES | SR_BS)) return;
  ErrorLEDOff();
  ErrorLedPassCount = 0;
}

static void TxWatchStep(void) {
  if (TxWatchCount < CAN_TX_WATCH_LIMIT) TxWatchCount = TxWatchCount + 1;
}

static void ServicePass(void) {
  RefreshWDT();
  ServeCanBacklog();
  StartCanTx();
  RefreshWDT();
  ReceiveHostCommand();
  ExecuteHostCommand();
  ActivityLedStep();
  ErrorLedStep();
  TxWatchStep();
  ReceiveHostCommand();
  UserLoop();
  ReceiveHostCommand();
}

int main(void) {
  InitLib();
  // Both clears only disable interrupts a moment, which is safe before any vector is installed.
  ClearCanRxQueue();
  ClearCanTxQueue();
  InitCanPio();
  ClearPio29();
  LoadModuleConfig();
  // With the fixed arguments only a full heap can fail it, and start-up goes on anyway.
  (void)InstallCom_1(HOST_BAUD, HOST_DATA_BITS, HOST_PARITY, HOST_STOP_BITS);
  IdleLimit = HOST_IDLE_LIMIT;
  (void)SetUpCanController();
  // The stored bit rate and filter are applied; from here on stores write again.
  ReleaseConfigStore();
  ClearCom_1();
  ClearOsFlag();
  IdleCount = 0;
  UserInit();
  for (;;) ServicePass();
}

// The services' vectors go back first, so no timer routine of this image runs again,
// not even while the link closes.
void RestartModule(void) {
  RunRestartClose();
  RestoreCom_1();
  ResetCanDriver();
  // Nothing of this image may run between the jump and the OS's new start.
  DisableInts();
  FarCall(RebootVector);
}

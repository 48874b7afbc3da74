#include "canchip.h"

#include "canpio.h"
#include "canqueue.h"
#include "config.h"
#include "pcb.h"
#include "syslib.h"
#include "target.h"
#include "userhooks.h"

// Entry i of the three tables belongs to one rate. For 500000, 0x00 gives prescaler 1 and 0x1C
// gives TSEG1 13 and TSEG2 2, so 1 + 13 + 2 = 16 quanta of 125 ns make a 2 us bit.
const uint32_t CanBaudTable[CAN_BAUD_TABLE_RATES + 1] = {5000,   10000,  20000,  25000,  50000,   100000, 125000,
                                                         200000, 250000, 500000, 800000, 1000000, 0};
const uint8_t Btr0Table[CAN_BAUD_TABLE_RATES] = {0x3F, 0x31, 0x18, 0x13, 0x09, 0x04,
                                                 0x03, 0x01, 0x01, 0x00, 0x00, 0x00};
const uint8_t Btr1Table[CAN_BAUD_TABLE_RATES] = {0x7F, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C,
                                                 0x1C, 0x2F, 0x1C, 0x1C, 0x16, 0x14};

uint8_t CanBaudIndex;
uint8_t CanBtr0, CanBtr1;
uint8_t CanAcc[4];
uint8_t CanMask[4];
volatile uint8_t bCanIsrInstalled;
volatile uint8_t bCanBacklog;

// Vector 12 as InstallCanIsr found it.
static uint32_t SavedCanVector;

uint32_t CanBaudOfIndex(uint16_t index) { return index < CAN_BAUD_TABLE_RATES ? CanBaudTable[index] : 0; }

// Writes a register and reads it back whole.
static int WriteChecked(uint16_t reg, uint8_t v) {
  OutPortB(reg, v);
  return InPortB(reg) == v;
}

void MaskCanInterrupt(void) {
  OutPortW(PCB_INT0_CTL, INT0_CTL_MASKED);
  OutPortW(PCB_EOI, INT_TYPE_INT0);
}

void UnmaskCanInterrupt(void) { OutPortW(PCB_INT0_CTL, INT0_CTL_UNMASKED); }

// ---------------------------------------------------------------- set-up

int16_t InitCanChip(void) {
  OutPortB(CAN_MOD, MOD_RM);
  if (!(InPortB(CAN_MOD) & MOD_RM)) return CanErrResetMode;
  // The clock divider comes before the other settings because it selects PeliCAN mode, on which
  // their register addresses depend.
  if (!WriteChecked(CAN_CDR, CDR_SETUP)) return CanErrInit;
  if (!WriteChecked(CAN_MOD, MOD_SETUP)) return CanErrResetMode;
  if (!WriteChecked(CAN_IER, IER_ALL)) return CanErrInit;
  OutPortB(CAN_CMR, CMR_SETUP);
  if (!WriteChecked(CAN_EWLR, EWLR_SETUP)) return CanErrInit;
  if (!WriteChecked(CAN_RXERR, 0)) return CanErrInit;
  if (!WriteChecked(CAN_TXERR, 0)) return CanErrInit;
  if (!WriteChecked(CAN_OCR, OCR_SETUP)) return CanErrInit;
  OutPortB(CAN_MOD, (uint8_t)(InPortB(CAN_MOD) & ~MOD_RM));
  InstallCanIsr();
  if (InPortB(CAN_MOD) & MOD_RM) return CanErrResetMode;
  return 0;
}

// Taking the handler out first makes InstallCanIsr run in full again, since it returns at once
// while bCanIsrInstalled is set.
int16_t ReinitCanChip(void) {
  RestoreCanIsr();
  return InitCanChip();
}

void InstallCanIsr(void) {
  // A second call must stop here: it would save CanIsr's own address as the old vector, and
  // RestoreCanIsr could not put the real one back.
  if (bCanIsrInstalled) return;
  MaskCanInterrupt();
  SavedCanVector = PeekL(VectorEntry(INT_TYPE_INT0));
  PokeL(VectorEntry(INT_TYPE_INT0), CodeAddr(CanIsr));
  UnmaskCanInterrupt();
  bTxIdle = 1;
  TxWatchCount = CAN_TX_WATCH_LIMIT;
  bCanIsrInstalled = 1;
}

void RestoreCanIsr(void) {
  if (!bCanIsrInstalled) return;
  MaskCanInterrupt();
  PokeL(VectorEntry(INT_TYPE_INT0), SavedCanVector);
  UnmaskCanInterrupt();
  bCanIsrInstalled = 0;
}

// The handler goes first so that no CAN interrupt fills or drains the queues during the clears.
// The hardware reset ends normal operation, so InitCanChip has to run again before further use.
void ResetCanDriver(void) {
  RestoreCanIsr();
  ClearCanRxQueue();
  ClearCanTxQueue();
  ResetCanChip();
}

// ---------------------------------------------------------------- the interrupt

// One round: the frame, the transmit chain, the error LED, then the variant's hook.
static void ServeCanRound(uint8_t ir) {
  if (ir & IR_RI) CanRxIsr();
  if (ir & IR_TI) CanTxIsr();
  if (ir & IR_ERRORS) ErrorLEDOn();
  UserCanIsr(ir);
}

// Rounds from the interrupt register value `ir` while the register reads non-zero, at
// most CAN_ISR_ROUNDS. An event that came while INT was active made no edge on INT0, so
// it is served here; when the rounds run out, the service loop takes over.
static void ServeCanRounds(uint8_t ir) {
  for (uint8_t round = 1;; ++round) {
    ServeCanRound(ir);
    if (round >= CAN_ISR_ROUNDS) {
      bCanBacklog = 1;
      return;
    }
    ir = InPortB(CAN_IR);
    if (ir == 0) {
      bCanBacklog = 0;
      return;
    }
  }
}

// Runs with interrupts disabled from entry to return and never enables them.
void CanIsr(void) {
  MaskCanInterrupt();
  ServeCanRounds(InPortB(CAN_IR));
  UnmaskCanInterrupt();
}

// INT may still be active after rounds that ran out, and then no edge ever comes again:
// the loop serves what is pending until the register reads zero and INT is released.
void ServeCanBacklog(void) {
  if (!bCanBacklog || !bCanIsrInstalled) return;
  CpuFlags f = SaveFlags();
  DisableInts();
  uint8_t ir = InPortB(CAN_IR);
  if (ir != 0) ServeCanRounds(ir);
  else bCanBacklog = 0;
  RestoreFlags(f);
}

// ---------------------------------------------------------------- timing and filter

static int EnterResetMode(void) {
  OutPortB(CAN_MOD, (uint8_t)(InPortB(CAN_MOD) | MOD_RM));
  return (InPortB(CAN_MOD) & MOD_RM) != 0;
}

// Reset mode cut any frame in flight without a transmit interrupt. Right after leaving
// it nothing can be in flight, so a chain still waiting for a completion is idle, and
// the next queued record is started.
static int LeaveResetMode(void) {
  // Interrupts stay off until bTxIdle is settled, so CanTxIsr cannot move the chain on between the
  // mode write and the test.
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortB(CAN_MOD, (uint8_t)(InPortB(CAN_MOD) & ~MOD_RM));
  int left = (InPortB(CAN_MOD) & MOD_RM) == 0;
  if (left && !bTxIdle && (InPortB(CAN_SR) & SR_TBS)) bTxIdle = 1;
  RestoreFlags(f);
  if (left) StartCanTx();
  return left;
}

static void WaitTxEnd(void) {
  for (uint16_t i = 0; i < CAN_TX_END_POLLS; ++i)
    if (InPortB(CAN_SR) & SR_TCS) return;
}

// A table rate overrides the btr0 and btr1 passed in: 250000 matches index 8 and uses 0x01 and
// 0x1C. Rate 0 counts as raw timing, as the loop stops before the table's closing 0.
int16_t SetCanBaud(uint32_t rate, uint8_t btr0, uint8_t btr1) {
  uint8_t index = CAN_BAUD_RAW;
  for (uint8_t i = 0; i < CAN_BAUD_TABLE_RATES; ++i) {
    if (CanBaudTable[i] == rate) {
      index = i;
      btr0 = Btr0Table[i];
      btr1 = Btr1Table[i];
      break;
    }
  }
  WaitTxEnd();
  if (!EnterResetMode()) return CanErrResetMode;
  if (!WriteChecked(CAN_BTR0, btr0)) return CanErrBtr;
  if (!WriteChecked(CAN_BTR1, btr1)) return CanErrBtr;
  if (!LeaveResetMode()) return CanErrResetMode;
  // Reached only after the controller took the timing, so on an error return the RAM copies still
  // hold the previous values.
  CanBaudIndex = index;
  CanBtr0 = btr0;
  CanBtr1 = btr1;
  (void)StoreCanBaud(index, btr0, btr1);
  return 0;
}

void GetCanBaud(uint32_t* index, uint8_t* btr0, uint8_t* btr1) {
  *index = CanBaudIndex;
  *btr0 = CanBtr0;
  *btr1 = CanBtr1;
}

int16_t SetCanAccMask(uint32_t code, uint32_t mask) {
  uint8_t acc[4], msk[4];
  for (uint8_t i = 0; i < 4; ++i) {
    // Highest byte first: code 0x12345678 gives 0x12, 0x34, 0x56, 0x78.
    acc[i] = (uint8_t)(code >> (24 - 8 * i));
    msk[i] = (uint8_t)(mask >> (24 - 8 * i));
  }
  if (!EnterResetMode()) return CanErrResetMode;
  for (uint8_t i = 0; i < 4; ++i) {
    if (!WriteChecked((uint16_t)(CAN_ACR0 + i), acc[i])) return CanErrAcr;
    if (!WriteChecked((uint16_t)(CAN_AMR0 + i), msk[i])) return CanErrAmr;
  }
  if (!LeaveResetMode()) return CanErrResetMode;
  for (uint8_t i = 0; i < 4; ++i) {
    CanAcc[i] = acc[i];
    CanMask[i] = msk[i];
  }
  (void)StoreCanAccMask(CanAcc, CanMask);
  return 0;
}

void GetCanAccMask(uint32_t* code, uint32_t* mask) {
  *code = ((uint32_t)CanAcc[0] << 24) | ((uint32_t)CanAcc[1] << 16) | ((uint32_t)CanAcc[2] << 8) | CanAcc[3];
  *mask = ((uint32_t)CanMask[0] << 24) | ((uint32_t)CanMask[1] << 16) | ((uint32_t)CanMask[2] << 8) | CanMask[3];
}

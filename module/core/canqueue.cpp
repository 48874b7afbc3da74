#include "canqueue.h"

#include "canchip.h"
#include "canpio.h"
#include "mainloop.h"
#include "target.h"

CanRecord CanTxQueue[CAN_QUEUE_SLOTS];
CanRecord CanRxQueue[CAN_QUEUE_SLOTS];
volatile uint16_t TxHead, TxTail, RxHead, RxTail;
volatile uint16_t bTxIdle = 1;
volatile uint8_t CanErrFlags;
uint8_t bSingleRx;
volatile uint32_t TxWatchCount;

static uint16_t NextSlot(uint16_t index) { return (uint16_t)((index + 1u) & CAN_QUEUE_MASK); }

// The controller can take a record: operating mode (in reset mode ports 16-23 are the
// acceptance filter) and the transmit buffer released.
static int CanTxBufferFree(void) {
  if (InPortB(CAN_MOD) & MOD_RM) return 0;
  return (InPortB(CAN_SR) & SR_TBS) != 0;
}

void HandOverCanRecord(const uint8_t* bytes, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) OutPortB((uint16_t)(CAN_BUF + i), bytes[i]);
  OutPortB(CAN_CMR, CMR_TR);
  TxWatchCount = 0;
}

// Hands the record at TxTail over, with as many data bytes as its DLC gives.
// Called with interrupts disabled.
static void HandOverTxRecord(void) {
  const CanRecord* r = &CanTxQueue[TxTail];
  HandOverCanRecord(r->b, CanRecordLength(r->b[0], r->b[0] & CANREC_DLC));
  TxTail = NextSlot(TxTail);
}

int16_t SendCanMsg(uint8_t extended, uint32_t id, uint8_t remote, uint8_t length, const uint8_t* data) {
  CanRecord r = {{0}};
  uint8_t dlc = length > CAN_MAX_DATA ? 0 : length;
  uint8_t head;
  r.b[0] = (uint8_t)((extended ? CANREC_EXTENDED : 0) | (remote ? CANREC_REMOTE : 0) | dlc);
  if (extended) {
    id &= CAN_EXT_ID_MASK;
    r.b[1] = (uint8_t)(id >> 21);
    r.b[2] = (uint8_t)(id >> 13);
    r.b[3] = (uint8_t)(id >> 5);
    r.b[4] = (uint8_t)(id << 3);
    head = CANREC_EXT_HEAD;
  } else {
    id &= CAN_STD_ID_MASK;
    r.b[1] = (uint8_t)(id >> 3);
    r.b[2] = (uint8_t)(id << 5);
    head = CANREC_STD_HEAD;
  }
  for (uint8_t i = 0; i < dlc; ++i) r.b[head + i] = data[i];
  return QueueCanRecord(&r);
}

int16_t QueueCanRecord(const CanRecord* record) {
  if (QueueCanRecordBytes(record->b, CAN_RECORD_SIZE) != 0) return CanErrTxFull;
  StartCanTx();
  return 0;
}

int16_t QueueCanRecordBytes(const uint8_t* bytes, uint8_t n) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t next = NextSlot(TxHead);
  if (next == TxTail) {
    RestoreFlags(f);
    return CanErrTxFull;
  }
  uint8_t* slot = CanTxQueue[TxHead].b;
  for (uint8_t i = 0; i < n && i < CAN_RECORD_SIZE; ++i) slot[i] = bytes[i];
  TxHead = next;
  RestoreFlags(f);
  return 0;
}

int16_t StartCanTx(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  if (bTxIdle && TxHead != TxTail && CanTxBufferFree()) {
    HandOverTxRecord();
    bTxIdle = 0;
  }
  RestoreFlags(f);
  return 0;
}

void CanTxIsr(void) {
  if (TxHead == TxTail) {
    bTxIdle = 1;
    TxWatchCount = CAN_TX_WATCH_LIMIT;
    return;
  }
  // In reset mode the record waits for the set-up that ends it; with the buffer still
  // locked this interrupt is a stale one and the frame in flight brings its own.
  if (CanTxBufferFree()) HandOverTxRecord();
}

void CanRxIsr(void) {
  ActivityLEDOn();
  RxLedCount = 0;
  CanRecord* slot = &CanRxQueue[RxHead];
  for (uint8_t i = 0; i < CAN_RECORD_SIZE; ++i) slot->b[i] = InPortB((uint16_t)(CAN_BUF + i));
  uint16_t next = NextSlot(RxHead);
  if (bSingleRx) {
    if (RxHead == RxTail) RxHead = next;
  } else if (next == RxTail) {
    CanErrFlags |= CAN_ERR_RX_OVERFLOW;
    ErrorLEDOn();
  } else {
    RxHead = next;
  }
  OutPortB(CAN_CMR, CMR_RRB);
}

int16_t TakeCanRecord(CanRecord* record) {
  CpuFlags f = SaveFlags();
  DisableInts();
  if (RxHead == RxTail) {
    RestoreFlags(f);
    return CanErrRxEmpty;
  }
  *record = CanRxQueue[RxTail];
  RxTail = NextSlot(RxTail);
  RestoreFlags(f);
  return 0;
}

// A record with a DLC above 8 is taken and refused.
int16_t ReadCanMsg(uint8_t* extended, uint32_t* id, uint8_t* remote, uint8_t* length, uint8_t* data) {
  CanRecord r;
  int16_t rc = TakeCanRecord(&r);
  if (rc != 0) return rc;
  uint8_t dlc = r.b[0] & CANREC_DLC;
  if (dlc > CAN_MAX_DATA) return CanErrDlc;
  uint8_t head;
  *extended = (r.b[0] & CANREC_EXTENDED) ? 1 : 0;
  *remote = (r.b[0] & CANREC_REMOTE) ? 1 : 0;
  *length = dlc;
  if (*extended) {
    *id = ((uint32_t)r.b[1] << 21) | ((uint32_t)r.b[2] << 13) | ((uint32_t)r.b[3] << 5) | (r.b[4] >> 3);
    head = CANREC_EXT_HEAD;
  } else {
    *id = ((uint32_t)r.b[1] << 3) | (r.b[2] >> 5);
    head = CANREC_STD_HEAD;
  }
  for (uint8_t i = 0; i < CAN_MAX_DATA; ++i) data[i] = r.b[head + i];
  return 0;
}

uint16_t GetCanRxCount(void) { return (uint16_t)((RxHead - RxTail) & CAN_QUEUE_MASK); }

uint16_t GetCanStatus(void) { return InPortB(CAN_SR); }

// The bodies of the clears; each runs inside the caller's protected step.
static void EmptyTxQueue(void) {
  TxTail = 0;
  TxHead = 0;
  bTxIdle = 1;
}

static void EmptyRxQueue(void) {
  RxTail = 0;
  RxHead = 0;
}

void ClearCanTxQueue(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  EmptyTxQueue();
  RestoreFlags(f);
}

void ClearCanRxQueue(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  EmptyRxQueue();
  RestoreFlags(f);
}

void ClearCanRxQueueMasked(void) {
  uint8_t installed = bCanIsrInstalled;
  if (installed) MaskCanInterrupt();
  EmptyRxQueue();
  if (installed) UnmaskCanInterrupt();
}

void ClearCanTxQueueMasked(void) {
  uint8_t installed = bCanIsrInstalled;
  if (installed) MaskCanInterrupt();
  EmptyTxQueue();
  TxWatchCount = CAN_TX_WATCH_LIMIT;
  if (installed) UnmaskCanInterrupt();
}

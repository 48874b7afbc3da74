// CAN frame queues and frame services: the transmit and receive queues of CanRecord
// between the controller's interrupt and the rest of the firmware, the frame services
// the variants and host commands use, and the receive and transmit halves of CanIsr.
#ifndef Q4T_CANQUEUE_H
#define Q4T_CANQUEUE_H

#include <stdint.h>

// One frame in the controller's own 13-byte buffer layout.
#define CAN_RECORD_SIZE 13
typedef struct {
  uint8_t b[CAN_RECORD_SIZE];
} CanRecord;

// Frame information byte (record byte 0).
#define CANREC_EXTENDED 0x80u
#define CANREC_REMOTE 0x40u
#define CANREC_DLC 0x0Fu
// Bytes before the data: information byte and 2 (standard) or 4 (extended) identifier bytes.
#define CANREC_STD_HEAD 3
#define CANREC_EXT_HEAD 5
#define CAN_MAX_DATA 8
#define CAN_STD_ID_MASK 0x000007FFul
#define CAN_EXT_ID_MASK 0x1FFFFFFFul

// The one length rule of a record: its head, then `data` bytes, at most a whole record.
static inline uint8_t CanRecordLength(uint8_t info, uint8_t data) {
  uint8_t n = (uint8_t)(((info & CANREC_EXTENDED) ? CANREC_EXT_HEAD : CANREC_STD_HEAD) + data);
  return n > CAN_RECORD_SIZE ? CAN_RECORD_SIZE : n;
}

// 4096 slots each, 4095 usable; 12-bit head (next to write) and tail (next to read).
#define CAN_QUEUE_SLOTS 4096u
#define CAN_QUEUE_MASK 0x0FFFu

// CanErrFlags bits.
#define CAN_ERR_RX_OVERFLOW 0x01u  // a received frame was dropped: receive queue full
#define CAN_ERR_TX_OVERFLOW 0x02u  // a record of the "F" command was refused: transmit queue full

// Transmit watch count: the value it is given when the chain goes idle, and its limit.
#define CAN_TX_WATCH_LIMIT 30000ul

// Result codes.
#define CanErrTxFull 19
#define CanErrRxEmpty 21
#define CanErrDlc 31

extern CanRecord CanTxQueue[CAN_QUEUE_SLOTS];
extern CanRecord CanRxQueue[CAN_QUEUE_SLOTS];
extern volatile uint16_t TxHead, TxTail, RxHead, RxTail;
// 1 when no frame this firmware handed to the controller awaits its transmit interrupt.
extern volatile uint16_t bTxIdle;
extern volatile uint8_t CanErrFlags;
// Non-zero: single-frame receive mode (loaded from the configuration store).
extern uint8_t bSingleRx;
// 0 at each hand-over; CAN_TX_WATCH_LIMIT when a transmit interrupt finds the queue
// empty, at InstallCanIsr and at ClearCanTxQueueMasked; the service loop counts it up to
// the limit. Nothing acts on it.
extern volatile uint32_t TxWatchCount;

int16_t SendCanMsg(uint8_t extended, uint32_t id, uint8_t remote, uint8_t length, const uint8_t* data);
int16_t ReadCanMsg(uint8_t* extended, uint32_t* id, uint8_t* remote, uint8_t* length, uint8_t* data);
int16_t QueueCanRecord(const CanRecord* record);
// Queues the first n bytes of a record (at most 13); the slot's other bytes keep what
// they held. It does not start the transmitter: StartCanTx in the service loop or the
// transmit interrupt hands the record over. 0 or CanErrTxFull.
int16_t QueueCanRecordBytes(const uint8_t* bytes, uint8_t n);
// Takes the oldest received record whole; CanErrRxEmpty when there is none.
int16_t TakeCanRecord(CanRecord* record);
int16_t StartCanTx(void);
// Writes n record bytes to the controller's transmit buffer and requests their
// transmission: a hand-over. The caller has interrupts disabled and has found the
// controller in operating mode with its transmit buffer released.
void HandOverCanRecord(const uint8_t* bytes, uint8_t n);
void CanRxIsr(void);
void CanTxIsr(void);
uint16_t GetCanRxCount(void);
uint16_t GetCanStatus(void);
void ClearCanTxQueue(void);
void ClearCanRxQueue(void);
void ClearCanTxQueueMasked(void);
void ClearCanRxQueueMasked(void);

#endif

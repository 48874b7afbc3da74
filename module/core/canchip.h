// The CAN controller driver: an SJA1000-compatible controller in PeliCAN mode with a
// 16 MHz clock on I/O ports 00h-1Fh, its interrupt on INT0 (type 12). Set-up with
// read-back, bit rate (table or raw timing), the single acceptance filter, and the
// interrupt entry CanIsr with its installation and removal. The board lines (reset,
// LEDs, PIO29) are in canpio.h; the queue halves of the interrupt in canqueue.h.
//
// Beyond the plain sequence of each routine, the driver keeps three promises:
// - CanIsr serves the controller again, before it unmasks INT0, while the interrupt
//   register reads non-zero (at most CAN_ISR_ROUNDS rounds): INT0 is edge-triggered, and
//   an event that comes while the controller's INT output is already active makes no new
//   edge, so it would otherwise never be served. When the rounds run out (a backlog of
//   short frames that keep coming), INT may stay active with no edge to come: the
//   service loop then serves the controller itself (ServeCanBacklog) until the register
//   reads zero.
// - No record is handed to the controller while it is in reset mode (there, ports 16-23
//   are the acceptance filter) or while its transmit buffer is locked: the record stays
//   queued and goes out once the controller can take it.
// - Entering reset mode cuts a frame in flight without a transmit interrupt; when
//   SetCanBaud or SetCanAccMask leave reset mode with the buffer free, they mark the
//   transmitter idle and start the next queued record.
#ifndef Q4T_CANCHIP_H
#define Q4T_CANCHIP_H

#include <stdint.h>

// ---- controller registers (PeliCAN mode; port = register address)
#define CAN_MOD 0x00u    // mode
#define CAN_CMR 0x01u    // command (write only)
#define CAN_SR 0x02u     // status
#define CAN_IR 0x03u     // interrupt; reading clears every bit but the receive bit
#define CAN_IER 0x04u    // interrupt enable
#define CAN_BTR0 0x06u   // bus timing 0 (reset mode only)
#define CAN_BTR1 0x07u   // bus timing 1 (reset mode only)
#define CAN_OCR 0x08u    // output control
#define CAN_EWLR 0x0Du   // error warning limit
#define CAN_RXERR 0x0Eu  // receive error counter
#define CAN_TXERR 0x0Fu  // transmit error counter
#define CAN_BUF 0x10u    // operating mode: 13-byte transmit buffer (write) / receive window (read)
#define CAN_ACR0 0x10u   // reset mode: acceptance code ACR0-ACR3 at 16-19
#define CAN_AMR0 0x14u   // reset mode: acceptance mask AMR0-AMR3 at 20-23
#define CAN_CDR 0x1Fu    // clock divider

#define MOD_RM 0x01u              // reset mode
#define MOD_AFM 0x08u             // single acceptance filter
#define MOD_SETUP (MOD_RM | MOD_AFM)
#define CMR_TR 0x01u              // transmission request
#define CMR_AT 0x02u              // abort transmission
#define CMR_RRB 0x04u             // release receive buffer
#define CMR_CDO 0x08u             // clear data overrun
#define CMR_SETUP (CMR_AT | CMR_RRB | CMR_CDO)
#define SR_TBS 0x04u              // transmit buffer released
#define SR_TCS 0x08u              // transmission complete
#define SR_ES 0x40u               // error status
#define SR_BS 0x80u               // bus status (bus-off)
#define IR_RI 0x01u               // receive
#define IR_TI 0x02u               // transmit
#define IR_ERRORS 0xECu           // error warning, data overrun, error passive, arbitration lost, bus error
#define IER_ALL 0xFFu
#define OCR_SETUP 0x1Au           // normal output mode, TX0 push-pull, TX1 floating
#define EWLR_SETUP 0x60u          // 96
#define CDR_SETUP 0xC1u           // PeliCAN, comparator bypass, clock output at oscillator / 4

// ---- the driver's use of the interrupt controller
#define INT0_CTL_MASKED 0x0008u   // masked, priority 0
#define INT0_CTL_UNMASKED 0x0005u // unmasked, priority 5, edge-triggered

// Rounds of CanIsr while the interrupt register reads non-zero: more than the receive
// FIFO holds messages (64 bytes, at least 3 a message). Frames that keep coming beyond
// that are left to the service loop (ServeCanBacklog).
#define CAN_ISR_ROUNDS 24
// Status reads SetCanBaud waits at most for the end of a transmission.
#define CAN_TX_END_POLLS 501

// ---- bit rates for the 16 MHz clock
#define CAN_BAUD_TABLE_RATES 12
#define CAN_BAUD_RAW 12           // index of raw timing
#define CAN_BAUD_INDEXES 14       // indexes 0-13 are accepted; 12 and 13 mean raw timing
extern const uint32_t CanBaudTable[CAN_BAUD_TABLE_RATES + 1];
extern const uint8_t Btr0Table[CAN_BAUD_TABLE_RATES];
extern const uint8_t Btr1Table[CAN_BAUD_TABLE_RATES];

// ---- result codes
#define CanErrResetMode 5
#define CanErrInit 8
#define CanErrAcr 9
#define CanErrAmr 10
#define CanErrBtr 11

// ---- settings in use (RAM copies; the configuration store loads them at start)
extern uint8_t CanBaudIndex;
extern uint8_t CanBtr0, CanBtr1;
extern uint8_t CanAcc[4];   // ACR0-ACR3, ACR0 = bits 31-24 of the code
extern uint8_t CanMask[4];  // AMR0-AMR3
extern volatile uint8_t bCanIsrInstalled;
// 1 when CanIsr's rounds ran out with events possibly still pending.
extern volatile uint8_t bCanBacklog;

// INT0 masked (with a specific end of interrupt for type 12), and unmasked again.
void MaskCanInterrupt(void);
void UnmaskCanInterrupt(void);

// The rate of an index as the table gives it; 0 for 12, 13 and anything above.
uint32_t CanBaudOfIndex(uint16_t index);

int16_t InitCanChip(void);
int16_t ReinitCanChip(void);
void InstallCanIsr(void);
void RestoreCanIsr(void);
void ResetCanDriver(void);
void CanIsr(void);
// The service loop's part of the interrupt: when CanIsr's rounds ran out, serves the
// controller in the same rounds with interrupts disabled; nothing otherwise.
void ServeCanBacklog(void);
int16_t SetCanBaud(uint32_t rate, uint8_t btr0, uint8_t btr1);
void GetCanBaud(uint32_t* index, uint8_t* btr0, uint8_t* btr1);
int16_t SetCanAccMask(uint32_t code, uint32_t mask);
void GetCanAccMask(uint32_t* code, uint32_t* mask);

#endif

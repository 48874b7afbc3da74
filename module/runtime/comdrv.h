// Interrupt-driven driver for the processor's on-chip asynchronous serial ports.
//
// One driver, instantiated per port from a table of port constants: the code works on a
// ComPort record (the port's constants and its variables), and each port has its named
// operations, thin wrappers over that code (COM_PORT_ENTRIES below). This part is shared
// by the module's and the controller's libraries; each edition instantiates its ports with
// its own records and wrappers: the module's port 1 in com.h, the controller's port 0 and
// its own edition of port 1 in the controller's runtime. The driver reads the edition's
// library globals TimeTicks, IntVect and __BaudDiv__ (libglobals.h).
//
// Per-port variables are fields of the port's record; for port 1, the record Com_1:
//   InV410Buf_1 = Com_1.InV410Buf, InBufSize_1 = Com_1.InBufSize, err_1 = Com_1.err,
//   LossCnt_1_1 = Com_1.LossCnt_1, status1_1 = Com_1.status1, and so on.
//
// Beyond the plain reading of its interface the driver:
// - refuses to transmit or receive on a port that is not installed (a failed InstallCom,
//   or after RestoreCom): ToCom, ToComBufn, ToComStr, ReadCom and WaitTransmitOver return
//   ComErrNotInstalled without touching the rings, IsCom answers 0;
// - reads the OS tick count as one consistent 32-bit value (ReadTicks);
// - bounds the wait of WaitTransmitOver for the transmit ring to drain, in ticks, from the
//   ring's content and the byte time (twice that, plus two ticks), and then reports
//   ComErrTimeout; called with interrupts disabled and bytes queued, nothing can drain the
//   ring, and it reports ComErrTimeout at once;
// - refuses rates whose divisor would not fit the 16-bit divisor register;
// - clears the receive overflow flag in the same protected step as the byte ReadCom takes.
#ifndef Q4T_COMDRV_H
#define Q4T_COMDRV_H

#include <stdint.h>

#include "target.h"

// ---- result codes
enum {
  ComOk = 0,
  ComErrDataBits = -2,    // data bits not 7 or 8
  ComErrParity = -3,      // parity not 0 (none), 1 (even) or 2 (odd)
  ComErrTimeout = -5,     // transmit ring still full after the time-out; transmitter not drained
  ComErrNoData = -6,      // no byte after the bounded polls
  ComErrOverflow = -7,    // a received byte met a full receive ring
  ComErrBaudrate = -13,   // rate outside 2 to 230400, or its divisor does not fit 16 bits
  ComErrNoMemory = -20,   // the heap had no room for a ring
  ComErrNotInstalled = -21  // the port is not installed: nothing was read or queued
};

// ---- registers of an on-chip serial port (offsets are per port, see ComPortConst)
// Control register (16 bits).
#define COM_CTL_FORMAT_MASK 0x001Fu  // bits 4-0: frame mode, parity enable, even parity
#define COM_CTL_KEEP_MASK 0xFFE0u    // bits 15-5, kept when the format changes
#define COM_CTL_RX_ENABLE 0x0020u
#define COM_CTL_TX_ENABLE 0x0040u
#define COM_CTL_RX_INT 0x0080u
#define COM_CTL_TX_INT 0x0100u
#define COM_CTL_RX_STATUS_INT 0x1000u
// Written at install: receiver and transmitter on, receive and receive-status interrupts on.
#define COM_CTL_INSTALL (COM_CTL_RX_STATUS_INT | COM_CTL_RX_INT | COM_CTL_TX_ENABLE | COM_CTL_RX_ENABLE)
// Set whenever bytes are queued: transmitter on and transmit interrupt on.
#define COM_CTL_TX_START (COM_CTL_TX_INT | COM_CTL_TX_ENABLE)

// Frame formats for bits 4-0 (always one stop bit).
#define COM_FMT_7N1 0x04u  // mode 4: 7 data bits
#define COM_FMT_7E1 0x19u  // mode 1, parity on, even
#define COM_FMT_7O1 0x09u  // mode 1, parity on, odd
#define COM_FMT_8N1 0x01u  // mode 1: 8 data bits
#define COM_FMT_8E1 0x1Bu  // mode 3, parity on, even
#define COM_FMT_8O1 0x0Bu  // mode 3, parity on, odd

// Status register (16 bits).
#define COM_STS_TX_EMPTY 0x0004u       // holding and shift register empty
#define COM_STS_PARITY_ERR 0x0008u
#define COM_STS_OVERRUN 0x0010u
#define COM_STS_FRAMING_ERR 0x0020u
#define COM_STS_THR_EMPTY 0x0040u      // transmit holding register empty
#define COM_STS_RX_READY 0x0080u
#define COM_STS_BREAK 0x0600u          // either break bit
#define COM_STS_ERRORS 0x0638u         // errors and breaks
#define COM_STS_CLEAR_ERRORS 0xF9C7u   // status AND this, written back, clears COM_STS_ERRORS

// With 7 data bits only the low 7 bits of a received byte are data.
#define COM_DATA7_MASK 0x7Fu

// Interrupt control value while installed (the end-of-interrupt register is PCB_EOI).
#define COM_INT_CTL_INSTALLED 0x0013u  // unmasked, priority 3

// Rates.
#define COM_BAUD_MIN 2ul
#define COM_BAUD_MAX 230400ul
#define COM_DIVISOR_MAX 0xFFFFul

// The OS tick period that the drain bound counts in; a longer tick only lengthens the bound.
#define COM_TICK_US 1000ul

// ---- port constants
typedef struct {
  uint16_t CtlReg, StsReg, TdReg, RdReg, BaudReg;
  uint16_t IntCtlReg;     // the port's interrupt control register
  uint8_t IntType;        // interrupt type (and so its vector entry), also the value written to the EOI register
} ComPortConst;

extern const ComPortConst ComPort1Const;  // FF10h-FF18h, FF42h, type 11h, entry 0000:0044
extern const ComPortConst ComPort0Const;  // FF80h-FF88h, FF44h, type 14h, entry 0000:0050

// Load values of the per-port settings.
#define COM1_IN_BUF_SIZE 1024
#define COM1_OUT_BUF_SIZE 1024
#define COM1_TIMEOUT 10  // OS ticks
#define COM0_IN_BUF_SIZE 256
#define COM0_OUT_BUF_SIZE 256
#define COM0_TIMEOUT 5

// The receive hook: takes the byte in the low 8 bits, its result is ignored. It runs inside
// the interrupt handler with interrupts disabled and must not be null.
typedef int16_t (*ComInputHook)(uint16_t byte);

// ---- per-port state
typedef struct {
  const ComPortConst* Port;
  FarRoutine Isr;            // the port's interrupt handler (Serial_Isr_1)
  ComInputHook DoInputData;  // receive hook
  int16_t InBufSize;         // ring sizes for the next install, 2 to 32767
  int16_t OutBufSize;
  uint16_t ComTimeout;       // ToCom time-out in OS ticks
  // Edition steps: the format routine InstallCom runs (null: ComSetDataFormat), and a step
  // it runs once the receiver is emptied, before the rings are allocated (null: none).
  int16_t (*SetFormat)(int16_t data_bits, int16_t parity, int16_t stop_bits);
  void (*InstallStep)(void);

  uint8_t* InV410Buf;        // receive ring storage; null while not installed
  uint8_t* OutV410Buf;       // transmit ring storage; null while not installed
  volatile uint16_t InBeginIdx, InEndIdx;    // receive ring: read and write index
  volatile uint16_t OutBeginIdx, OutEndIdx;  // transmit ring: read and write index
  volatile uint8_t err;      // receive overflow flag
  uint16_t ComData7;         // 1: 7 data bits, received bytes are masked to 7 bits
  volatile uint32_t Rcnt;        // bytes handed to the receive hook
  volatile uint32_t LossCnt_1;   // interrupts whose error bits were exactly the overrun
  volatile uint32_t LossCnt_2;   // interrupts with a break bit
  volatile uint16_t status1;     // error and break bits of the latest interrupt
  volatile uint16_t bGetBreak;   // set by the first break, never cleared

  uint16_t SavedCtl, SavedBaud, SavedIntCtl;  // as InstallCom found them
  uint32_t SavedVector;      // the vector table entry as InstallCom found it (seg << 16 | off)
  uint16_t bInstalled;       // install completed (the vector entry points at Isr), not restored since
  uint16_t Divisor;          // last divisor written, for the drain bound
  uint16_t FrameBits;        // bits per frame of the current format
} ComPort;

// A record with the load values of a port: not installed, counters 0.
ComPort ComPortAtLoad(const ComPortConst* port, FarRoutine isr, ComInputHook hook, int16_t in_size, int16_t out_size,
                      uint16_t timeout, int16_t (*set_format)(int16_t, int16_t, int16_t), void (*install_step)(void));

// ---- the driver, for any port
int16_t ComInstall(ComPort* p, uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t ComRestore(ComPort* p);
int16_t ComSetBaudrate(ComPort* p, uint32_t baud);
int16_t ComSetDataFormat(ComPort* p, int16_t data_bits, int16_t parity, int16_t stop_bits);
// The port's frame as data bits and parity, with received bytes masked to 7 bits when
// `data7` is set (for formats an edition builds on top of the hardware's).
int16_t ComSetFrame(ComPort* p, int16_t data_bits, int16_t parity, uint16_t data7);
void ComSetBufferSize(ComPort* p, int16_t in_size, int16_t out_size);
void ComSetTimeout(ComPort* p, uint16_t ticks);
void ComInstallInputData(ComPort* p, ComInputHook hook);
int16_t ComClear(ComPort* p);
int16_t ComClearTxBuffer(ComPort* p);
int16_t ComIsCom(ComPort* p);
int16_t ComRead(ComPort* p);
int16_t ComPutByte(ComPort* p, uint16_t byte);
int16_t ComPutBuf(ComPort* p, const void* buf, uint16_t count);
int16_t ComPutStr(ComPort* p, const char* s);
int16_t ComTxFree(ComPort* p);
int16_t ComRxFree(ComPort* p);
int16_t ComPutInputData(ComPort* p, uint16_t byte);
int16_t ComIsTxBufEmpty(ComPort* p);
int16_t ComIsTxEmpty(ComPort* p);
int16_t ComWaitTransmitOver(ComPort* p);
void ComIsr(ComPort* p);

// The steps of the handler, for editions that put their own between them. All run inside
// the handler with interrupts disabled.
// Reads the status once, counts and clears errors and breaks; returns the status read.
uint16_t ComIsrStatus(ComPort* p);
// With receive data ready in `s`: the byte read (masked when 7 data bits, counted), or -1
// when none came or it came with a break.
int16_t ComIsrReceive(ComPort* p, uint16_t s);
// With the holding register empty in `s`: the next byte of the transmit ring, through
// `modify` when not null; the transmit interrupt off once the ring is empty.
void ComIsrTransmit(ComPort* p, uint16_t s, uint8_t (*modify)(uint8_t));
void ComIsrEnd(ComPort* p);
// The transmit interrupt enable, in the control register: on (with the transmitter) and off.
void ComTxIntOn(ComPort* p);
void ComTxIntOff(ComPort* p);

// Unsigned a / b as 16 bits; 0 when b is 0. For b below 65536 the quotient must fit 16 bits.
uint16_t LongDiv(uint32_t a, uint32_t b);

// ---- the named operations of a port, suffix n, over its record
// Declarations; the receive hook's setter is named by each port (COM0's is
// _InstallComInputData).
#define COM_PORT_DECLS(n)                                                                       \
  int16_t InstallCom_##n(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits); \
  int16_t RestoreCom_##n(void);                                                                 \
  int16_t SetBaudrate_##n(uint32_t baud);                                                       \
  int16_t SetDataFormat_##n(int16_t data_bits, int16_t parity, int16_t stop_bits);              \
  void SetComPortBufferSize_##n(int16_t in_size, int16_t out_size);                             \
  void SetComTimeout_##n(uint16_t ticks);                                                       \
  int16_t ClearCom_##n(void);                                                                   \
  int16_t ClearTxBuffer_##n(void);                                                              \
  int16_t IsCom_##n(void);                                                                      \
  int16_t ReadCom_##n(void);                                                                    \
  int16_t ToCom_##n(uint16_t byte);                                                             \
  int16_t ToComBufn_##n(const void* buf, uint16_t count);                                       \
  int16_t ToComStr_##n(const char* s);                                                          \
  int16_t GetTxBufferFreeSize_##n(void);                                                        \
  int16_t GetInputBufFreeSize_##n(void);                                                        \
  int16_t PutInputData_##n(uint16_t byte);                                                      \
  int16_t IsTxBufEmpty_##n(void);                                                               \
  int16_t IsTxEmpty_##n(void);                                                                  \
  int16_t WaitTransmitOver_##n(void);                                                           \
  void Serial_Isr_##n(void)

// The operations every edition of a port has as they are.
#define COM_PORT_ENTRIES(n, rec)                                                                 \
  int16_t RestoreCom_##n(void) { return ComRestore(&rec); }                                      \
  int16_t SetBaudrate_##n(uint32_t baud) { return ComSetBaudrate(&rec, baud); }                  \
  void SetComTimeout_##n(uint16_t ticks) { ComSetTimeout(&rec, ticks); }                         \
  int16_t ClearCom_##n(void) { return ComClear(&rec); }                                          \
  int16_t ClearTxBuffer_##n(void) { return ComClearTxBuffer(&rec); }                             \
  int16_t IsCom_##n(void) { return ComIsCom(&rec); }                                             \
  int16_t ToCom_##n(uint16_t byte) { return ComPutByte(&rec, byte); }                            \
  int16_t ToComBufn_##n(const void* buf, uint16_t count) { return ComPutBuf(&rec, buf, count); } \
  int16_t ToComStr_##n(const char* s) { return ComPutStr(&rec, s); }                             \
  int16_t GetTxBufferFreeSize_##n(void) { return ComTxFree(&rec); }                              \
  int16_t GetInputBufFreeSize_##n(void) { return ComRxFree(&rec); }                              \
  int16_t IsTxBufEmpty_##n(void) { return ComIsTxBufEmpty(&rec); }                               \
  int16_t IsTxEmpty_##n(void) { return ComIsTxEmpty(&rec); }                                     \
  int16_t WaitTransmitOver_##n(void) { return ComWaitTransmitOver(&rec); }

// The operations a port without additions has as they are (an edition with additions
// writes its own).
#define COM_PORT_PLAIN_ENTRIES(n, rec)                                                              \
  int16_t InstallCom_##n(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {    \
    return ComInstall(&rec, baud, data_bits, parity, stop_bits);                                   \
  }                                                                                                \
  int16_t SetDataFormat_##n(int16_t data_bits, int16_t parity, int16_t stop_bits) {                \
    return ComSetDataFormat(&rec, data_bits, parity, stop_bits);                                   \
  }                                                                                                \
  void SetComPortBufferSize_##n(int16_t in_size, int16_t out_size) {                               \
    ComSetBufferSize(&rec, in_size, out_size);                                                     \
  }                                                                                                \
  int16_t PutInputData_##n(uint16_t byte) { return ComPutInputData(&rec, byte); }                  \
  void Serial_Isr_##n(void) { ComIsr(&rec); }

#endif

// The driver of the controller's 16550-type UARTs: COM2 (300h, INT4), COM3 (40h, INT6) and
// COM4 (120h, INT5).
//
// One driver body over a UartPort record (the port's constants and its variables), and
// each port's named operations, thin wrappers over it. COM2 is the body without flow
// control; COM3 and COM4 add the RTS/CTS handshake and XON/XOFF. The globals of a port are
// fields of its record: ComBase_3 = Com_3.ComBase, InInIdx_3 = Com_3.InInIdx,
// fCtsControlMode_3 = Com_3.fCtsControlMode, COM2's _DoInputData = Com_2.DoInputData, and so on.
//
// The handler runs in two stages: the first, with interrupts disabled, empties the
// receiver, writes the end of interrupt and masks the port's input; the second runs with
// interrupts enabled and serves the identification register until nothing is pending, so
// other interrupts nest, and then unmasks the input.
//
// No operation puts bytes into the transmit ring: a writer stores them under the ring's
// discipline and writes 0Fh to IER; the handler then sends them, up to 16 per transmitter
// interrupt, pausing on a received XOFF and, with the CTS gate on, while CTS is low.
//
// Beyond the plain reading of the interfaces the driver:
// - refuses rates 2 to 14, whose divisor 921600 / rate does not fit 16 bits, with
//   ComErrUartBaudrate;
// - RestoreCom after no successful InstallCom frees what is held and touches no register
//   or vector;
// - IsCom and ReadCom on a port that is not installed answer 0 and ComErrNoData;
// - ReadCom clears the overflow flag in the same protected step as the byte it takes.
#ifndef Q4T_CTL_UART_H
#define Q4T_CTL_UART_H

#include <stdint.h>

#include "comdrv.h"
#include "target.h"

enum {
  ComErrStopBits = -4,       // stop bits not 1 or 2
  ComErrUartBaudrate = -16,  // rate outside 2 to 921600, or its divisor does not fit 16 bits
  ComErrTriggerLevel = -17,  // trigger level not 1, 4, 8 or 14
};

// ---- UART registers (offsets from the base) and bits
#define UART_RBR 0  // receive buffer (read), transmit holding (write); DLL with DLAB
#define UART_THR 0
#define UART_DLL 0
#define UART_IER 1
#define UART_IIR 2  // interrupt identification (read)
#define UART_FCR 2  // FIFO control (write)
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6

#define UART_IER_NO_THRE 0x0Du  // received data, line status and modem status interrupts
#define UART_IER_ALL 0x0Fu      // and the transmitter holding register empty
#define UART_IIR_ID 0x07u       // bits 0-2 of the identification
#define UART_IIR_MODEM 0x00u
#define UART_IIR_NONE 0x01u
#define UART_IIR_THRE 0x02u
#define UART_IIR_RX 0x04u       // also the character time-out (bit 3)
#define UART_IIR_LINE 0x06u
#define UART_FCR_TX_RESET 0x04u
#define UART_FCR_OPEN 0x87u     // FIFOs on and emptied, trigger level 8
#define UART_FCR_KEEP 0x0Fu     // ComFcr bits kept when the trigger level changes
#define UART_FCR_OPEN_KEEP 0x81u
#define UART_LCR_DLAB 0x80u
#define UART_MCR_OPEN 0x0Bu     // DTR, RTS, OUT2
#define UART_MCR_RTS 0x02u
#define UART_LSR_DR 0x01u
#define UART_LSR_BI 0x10u
#define UART_MSR_DCTS 0x01u
#define UART_MSR_CTS 0x10u

#define UART_CLOCK_BASE 921600ul
#define UART_BAUD_MIN 2ul
#define UART_TX_BURST 16        // bytes written per transmitter interrupt, control character included
#define UART_INT_CTL_ON 5u      // unmasked, priority 5
#define UART_INT_CTL_MASKED 8u  // masked while the handler's second stage runs
#define UART_RTS_HANDSHAKE 3u   // fRtsControlMode: RTS follows the receive ring's fill
#define UART_CTS_GATE 0x01u     // fCtsControlMode bit 0: CTS gates the transmitter

// ---- port constants
typedef struct {
  uint16_t ComBase;       // UART base
  uint16_t IntCtlReg;     // the interrupt input's control register
  uint8_t IntType;        // interrupt type, also the end-of-interrupt value
  uint8_t TriggerEntry;   // the port's entry of TriggerLevel
  uint8_t FlowControl;    // 1: RTS/CTS and XON/XOFF (COM3, COM4)
} UartConst;

extern const UartConst Uart2Const, Uart3Const, Uart4Const;

// ---- per-port state
typedef struct {
  const UartConst* Port;
  uint16_t ComBase;
  FarRoutine Isr;
  volatile int16_t InInIdx, InOutIdx;    // receive ring: write (hook) and read index
  volatile uint8_t ComErr;               // a received byte found the receive ring full
  uint8_t* InData;                       // receive ring storage; null while not allocated
  uint8_t* OutData;                      // transmit ring storage
  int16_t InBufSize, OutBufSize;
  volatile int16_t OutInIdx, OutOutIdx;  // transmit ring: write and read (handler) index
  uint16_t fCtsControlMode, fRtsControlMode;
  volatile uint16_t CurCTS;              // MSR AND 10h as last seen
  volatile uint16_t CurRTS;              // 1 while the driver holds RTS on
  volatile uint16_t bCtsChanged;
  int16_t SizeToXoff, SizeToXon;
  volatile uint8_t ReceiveXoff, NeedXoff, SendXoff, bUseXonXoff;
  uint8_t ComFcr;                        // FIFO control value without the reset bits
  ComInputHook DoInputData;
  volatile uint32_t ComInCount, ComOutCount;
  volatile uint16_t bGetBreak;

  uint8_t SavedLcr, SavedIer;
  uint16_t SavedDivisor, SavedIntCtl;
  uint32_t SavedVector;
  uint16_t bInstalled;                   // install completed, not restored since
} UartPort;

UartPort UartPortAtLoad(const UartConst* port, FarRoutine isr, ComInputHook hook);

// ---- the driver, for any UART port
int16_t UartInstall(UartPort* p, uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t UartRestore(UartPort* p);
int16_t UartSetBaudrate(UartPort* p, uint32_t baud);
int16_t UartSetDataFormat(UartPort* p, int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t UartSetTriggerLevel(UartPort* p, int16_t level);
void UartSetBufferSize(UartPort* p, int16_t in_size, int16_t out_size);
void UartInstallInputData(UartPort* p, ComInputHook hook);
int16_t UartIsCom(UartPort* p);
int16_t UartRead(UartPort* p);
int16_t UartRxFree(UartPort* p);
int16_t UartTxFree(UartPort* p);
void UartClearTxBuffer(UartPort* p);
int16_t UartPutInputData(UartPort* p, uint16_t byte);
void UartSetXonXoffControlMode(UartPort* p, uint16_t mode);
void UartCheckXonXoff(UartPort* p);
void UartCheckInputBufSize(UartPort* p);
void UartIsr(UartPort* p);

// ---- the named operations of a port, suffix n, over its record
#define UART_PORT_DECLS(n)                                                                     \
  int16_t InstallCom_##n(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits); \
  int16_t RestoreCom_##n(void);                                                                \
  int16_t SetBaudrate_##n(uint32_t baud);                                                      \
  int16_t SetDataFormat_##n(int16_t data_bits, int16_t parity, int16_t stop_bits);             \
  int16_t SetComFifoTriggerLevel_##n(int16_t level);                                           \
  void SetComPortBufferSize_##n(int16_t in_size, int16_t out_size);                            \
  void InstallComInputData_##n(ComInputHook hook);                                             \
  int16_t IsCom_##n(void);                                                                     \
  int16_t ReadCom_##n(void);                                                                   \
  int16_t GetTxBufferFreeSize_##n(void);                                                       \
  void ClearTxBuffer_##n(void);                                                                \
  int16_t PutInputData_##n(uint16_t byte);                                                     \
  void Serial_Isr_##n(void)

#define UART_PORT_ENTRIES(n, rec)                                                                                      \
  int16_t InstallCom_##n(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {                       \
    return UartInstall(&rec, baud, data_bits, parity, stop_bits);                                                     \
  }                                                                                                                   \
  int16_t RestoreCom_##n(void) { return UartRestore(&rec); }                                                          \
  int16_t SetBaudrate_##n(uint32_t baud) { return UartSetBaudrate(&rec, baud); }                                      \
  int16_t SetDataFormat_##n(int16_t data_bits, int16_t parity, int16_t stop_bits) {                                   \
    return UartSetDataFormat(&rec, data_bits, parity, stop_bits);                                                     \
  }                                                                                                                   \
  int16_t SetComFifoTriggerLevel_##n(int16_t level) { return UartSetTriggerLevel(&rec, level); }                      \
  void SetComPortBufferSize_##n(int16_t in_size, int16_t out_size) { UartSetBufferSize(&rec, in_size, out_size); }    \
  void InstallComInputData_##n(ComInputHook hook) { UartInstallInputData(&rec, hook); }                              \
  int16_t IsCom_##n(void) { return UartIsCom(&rec); }                                                                 \
  int16_t ReadCom_##n(void) { return UartRead(&rec); }                                                                \
  int16_t GetTxBufferFreeSize_##n(void) { return UartTxFree(&rec); }                                                  \
  void ClearTxBuffer_##n(void) { UartClearTxBuffer(&rec); }                                                           \
  int16_t PutInputData_##n(uint16_t byte) { return UartPutInputData(&rec, byte); }                                    \
  void Serial_Isr_##n(void) { UartIsr(&rec); }

// COM3's and COM4's flow control.
#define UART_FLOW_DECLS(n)                           \
  int16_t GetInputBufFreeSize_##n(void);             \
  void SetXonXoffControlMode_##n(uint16_t mode);     \
  void CheckXonXoff_##n(void);                       \
  void CheckInputBufSize_##n(void)

#define UART_FLOW_ENTRIES(n, rec)                                                             \
  int16_t GetInputBufFreeSize_##n(void) { return UartRxFree(&rec); }                          \
  void SetXonXoffControlMode_##n(uint16_t mode) { UartSetXonXoffControlMode(&rec, mode); }    \
  void CheckXonXoff_##n(void) { UartCheckXonXoff(&rec); }                                     \
  void CheckInputBufSize_##n(void) { UartCheckInputBufSize(&rec); }

// ---- COM2
extern UartPort Com_2;
UART_PORT_DECLS(2);
int16_t GetInputBufFreeSize(void);  // COM2's, without a suffix

// ---- COM3 and COM4
extern UartPort Com_3, Com_4;
UART_PORT_DECLS(3);
UART_FLOW_DECLS(3);
UART_PORT_DECLS(4);
UART_FLOW_DECLS(4);

#endif

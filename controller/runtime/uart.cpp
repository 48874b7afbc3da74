// The driver of the 16550-type UARTs, and the records and named operations of COM2 to COM4.
#include "uart.h"

#include "comports.h"
#include "libglobals.h"
#include "pcb.h"

//                                base   control  type  TriggerLevel  flow control
const UartConst Uart2Const = {0x300, 0xFF40, 0x10, 1, 0};  // INT4
// The final 1 makes UartSetBufferSize rescale the XOFF and XON marks and UartInstall reset the
// handshake state; COM2 has 0 and skips both.
const UartConst Uart3Const = {0x040, 0xFF36, 0x0B, 2, 1};  // INT6
const UartConst Uart4Const = {0x120, 0xFF34, 0x0A, 3, 1};  // INT5

namespace {

// Data bits 5 to 8, parity none, even, odd, mark, space, stop bits 1 and 2.
const uint8_t kLcrData[4] = {0x00, 0x01, 0x02, 0x03};
const uint8_t kLcrParity[5] = {0x00, 0x18, 0x08, 0x28, 0x38};
// With 5 data bits a 16550 takes the second code as 1.5 stop bits, not 2.
const uint8_t kLcrStop[2] = {0x00, 0x04};

uint16_t Reg(const UartPort* p, uint16_t off) { return (uint16_t)(p->ComBase + off); }
void WriteIer(const UartPort* p, uint8_t v) { OutPortB(Reg(p, UART_IER), v); }
FarPtr PortVector(const UartPort* p) { return VectorEntry(p->Port->IntType); }

int16_t NextIdx(int16_t idx, int16_t size) { return (int16_t)(idx + 1) >= size ? 0 : (int16_t)(idx + 1); }
bool TxEmpty(const UartPort* p) { return p->OutInIdx == p->OutOutIdx; }

// One entry stays unused so that equal indexes can only mean empty. With size 1024, read 0 and
// write 0 give -1 + 1024 = 1023 free; read 5 and write 4 give 0, a full ring.
int16_t FreeSpace(int16_t read, int16_t write, int16_t size) {
  int16_t n = (int16_t)(read - write - 1);
  if (n < 0) n = (int16_t)(n + size);
  return n;
}

// A byte taken from the receiver, in either stage of the handler.
void TakeByte(UartPort* p) {
  // The count includes XON and XOFF characters, which are acted on below and never reach the hook
  // while flow control is on.
  ++p->ComInCount;
  uint8_t b = InPortB(Reg(p, UART_RBR));
  if (p->bUseXonXoff && b == COM_XOFF) {
    p->ReceiveXoff = 1;
    WriteIer(p, UART_IER_NO_THRE);
  } else if (p->bUseXonXoff && b == COM_XON) {
    p->ReceiveXoff = 0;
    // Enabling the transmit interrupt while the transmitter is empty raises it at once on a 16550,
    // and that restarts the sending.
    if (!TxEmpty(p)) WriteIer(p, UART_IER_ALL);
  } else {
    p->DoInputData(b);
  }
}

// With the RTS handshake: RTS drops once the free receive space is a quarter or less.
void RtsDropTest(UartPort* p) {
  if (p->fRtsControlMode != UART_RTS_HANDSHAKE || !p->CurRTS) return;
  // With a 1024-byte ring RTS drops at 256 free bytes. UartCheckInputBufSize raises it again only
  // above SizeToXon, so the line does not toggle on each byte.
  if (UartRxFree(p) > p->InBufSize / 4) return;
  p->CurRTS = 0;
  OutPortB(Reg(p, UART_MCR), (uint8_t)(InPortB(Reg(p, UART_MCR)) & ~UART_MCR_RTS));
}

// After received bytes: XON/XOFF lets a pending XOFF out, or else RTS follows the fill.
void AfterReceive(UartPort* p) {
  if (p->bUseXonXoff) {
    if (p->NeedXoff) WriteIer(p, UART_IER_ALL);
  } else {
    RtsDropTest(p);
  }
}

void OnModemStatus(UartPort* p) {
  uint8_t msr = InPortB(Reg(p, UART_MSR));
  // Reading the modem status register clears its change bits, so a CTS change has to be recorded
  // during this one read.
  if (!(msr & UART_MSR_DCTS)) return;
  p->bCtsChanged = 1;
  p->CurCTS = (uint16_t)(msr & UART_MSR_CTS);
  if (p->CurCTS && (p->fCtsControlMode & UART_CTS_GATE) && !TxEmpty(p)) WriteIer(p, UART_IER_ALL);
}

// Control characters take precedence: a pending XOFF first, then a due XON, and only then the
// peer's pause and the CTS gate. XON and XOFF therefore still go out while the peer has paused
// this port or CTS is low.
void OnTransmitterEmpty(UartPort* p) {
  int16_t count = 0;
  if (p->bUseXonXoff) {
    uint8_t c = 0;
    if (p->NeedXoff) {
      c = COM_XOFF;
      p->SendXoff = 1;
      p->NeedXoff = 0;
    } else if (p->SendXoff && UartRxFree(p) > p->SizeToXon) {
      c = COM_XON;
      p->SendXoff = 0;
    } else if (p->ReceiveXoff) {
      return;
    }
    if (c) {
      OutPortB(Reg(p, UART_THR), c);
      // The control character takes one place of the burst below.
      count = 1;
      if (p->ReceiveXoff || TxEmpty(p)) {
        WriteIer(p, UART_IER_NO_THRE);
        return;
      }
    }
  }
  if ((p->fCtsControlMode & UART_CTS_GATE) && !p->CurCTS) {
    WriteIer(p, UART_IER_NO_THRE);  // until CTS rises
    return;
  }
  if (TxEmpty(p)) {
    // With nothing left to send the interrupt is turned off; turning it on again later raises a
    // fresh one that resumes the sending.
    WriteIer(p, UART_IER_NO_THRE);
    return;
  }
  while (!TxEmpty(p) && count < UART_TX_BURST) {
    OutPortB(Reg(p, UART_THR), p->OutData[p->OutOutIdx]);
    p->OutOutIdx = NextIdx(p->OutOutIdx, p->OutBufSize);
    ++p->ComOutCount;
    ++count;
  }
}

// A ring of `size` bytes in place of the one held; a size of 0 leaves the pointer as it is.
int16_t AllocRing(uint8_t** ring, int16_t size) {
  // The old ring is freed before the new one is requested, so after a failure the pointer is null
  // and the old contents are gone.
  if (size == 0) return ComOk;
  if (*ring) HeapFree(*ring);
  *ring = (uint8_t*)HeapAlloc((size_t)size);
  return *ring ? ComOk : ComErrNoMemory;
}

}  // namespace

UartPort UartPortAtLoad(const UartConst* port, FarRoutine isr, ComInputHook hook) {
  UartPort p = UartPort();
  p.Port = port;
  p.ComBase = port->ComBase;
  p.Isr = isr;
  p.DoInputData = hook;
  // These values match UartSetBufferSize with 1024 bytes: 1024 / 4 = 256 and 1024 / 2 = 512. The
  // rings themselves are allocated in UartInstall.
  p.InBufSize = p.OutBufSize = 1024;
  p.SizeToXoff = 256;
  p.SizeToXon = 512;
  return p;
}

int16_t UartSetBaudrate(UartPort* p, uint32_t baud) {
  if (baud < UART_BAUD_MIN || baud > UART_CLOCK_BASE) return ComErrUartBaudrate;
  // Rates below 15 would need a divisor above 65535.
  if (UART_CLOCK_BASE / baud > 0xFFFFul) return ComErrUartBaudrate;
  uint16_t div = LongDiv(UART_CLOCK_BASE, baud);
  // While DLAB is set, the data and interrupt-enable offsets reach the divisor instead, so the
  // handler must not run until it is cleared.
  DisableInts();
  OutPortB(Reg(p, UART_LCR), (uint8_t)(InPortB(Reg(p, UART_LCR)) | UART_LCR_DLAB));
  OutPortW(Reg(p, UART_DLL), div);
  OutPortB(Reg(p, UART_LCR), (uint8_t)(InPortB(Reg(p, UART_LCR)) & ~UART_LCR_DLAB));
  EnableInts();
  return ComOk;
}

int16_t UartSetDataFormat(UartPort* p, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  if (data_bits < 5 || data_bits > 8) return ComErrDataBits;
  if (parity < 0 || parity > 4) return ComErrParity;
  if (stop_bits < 1 || stop_bits > 2) return ComErrStopBits;
  // The whole register is written, which also clears DLAB and the break bit. For example 7 data
  // bits, even parity and 1 stop bit give 02h + 18h + 00h = 1Ah.
  OutPortB(Reg(p, UART_LCR), (uint8_t)(kLcrData[data_bits - 5] + kLcrParity[parity] + kLcrStop[stop_bits - 1]));
  return ComOk;
}

int16_t UartSetTriggerLevel(UartPort* p, int16_t level) {
  uint8_t bits;
  switch (level) {
    case 1: bits = 0x00; break;
    case 4: bits = 0x40; break;
    case 8: bits = 0x80; break;
    case 14: bits = 0xC0; break;
    default: return ComErrTriggerLevel;
  }
  // The FIFO control register cannot be read back, so ComFcr keeps its value for UartClearTxBuffer
  // to reuse.
  p->ComFcr = (uint8_t)((p->ComFcr & UART_FCR_KEEP) | bits);
  OutPortB(Reg(p, UART_FCR), p->ComFcr);
  TriggerLevel[p->Port->TriggerEntry] = (uint16_t)level;
  return ComOk;
}

// Call this before UartInstall: the rings are not reallocated here, but the index arithmetic uses
// the new sizes at once.
void UartSetBufferSize(UartPort* p, int16_t in_size, int16_t out_size) {
  p->InBufSize = in_size;
  p->OutBufSize = out_size;
  if (p->Port->FlowControl) {
    p->SizeToXoff = (int16_t)(in_size / 4);
    p->SizeToXon = (int16_t)(in_size / 2);
  }
}

// The handler calls the hook without testing it, so it must not be null. It runs in interrupt
// context, with interrupts disabled in the first stage of UartIsr and enabled in the second.
void UartInstallInputData(UartPort* p, ComInputHook hook) {
  CpuFlags f = SaveFlags();
  DisableInts();
  p->DoInputData = hook;
  RestoreFlags(f);
}

// Every early return comes before the vector is replaced. A second install without UartRestore
// between them would save this driver's own handler as the old vector.
int16_t UartInstall(UartPort* p, uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  p->SavedLcr = InPortB(Reg(p, UART_LCR));
  // This is read before DLAB is set, because the same offset then shows the divisor's high byte.
  p->SavedIer = InPortB(Reg(p, UART_IER));
  OutPortB(Reg(p, UART_LCR), UART_LCR_DLAB);
  p->SavedDivisor = InPortW(Reg(p, UART_DLL));
  int16_t r = UartSetBaudrate(p, baud);
  if (r != ComOk) return r;
  r = UartSetDataFormat(p, data_bits, parity, stop_bits);
  if (r != ComOk) return r;
  p->ComErr = 0;
  r = AllocRing(&p->InData, p->InBufSize);
  if (r != ComOk) return r;
  r = AllocRing(&p->OutData, p->OutBufSize);
  if (r != ComOk) return r;

  CpuFlags f = SaveFlags();
  DisableInts();
  p->ComFcr = UART_FCR_OPEN_KEEP;
  OutPortB(Reg(p, UART_FCR), UART_FCR_OPEN);
  TriggerLevel[p->Port->TriggerEntry] = 8;
  OutPortB(Reg(p, UART_MCR), UART_MCR_OPEN);
  if (p->Port->FlowControl) {
    p->CurRTS = 1;
    // The CTS level is read here because OnModemStatus updates it only when the line changes.
    p->CurCTS = (uint16_t)(InPortB(Reg(p, UART_MSR)) & UART_MSR_CTS);
    p->bCtsChanged = 0;
    p->fRtsControlMode = 0;
    p->fCtsControlMode = 0;
    p->bUseXonXoff = 0;
  }
  WriteIer(p, UART_IER_NO_THRE);
  p->InInIdx = p->InOutIdx = 0;
  p->OutInIdx = p->OutOutIdx = 0;
  p->SavedVector = PeekL(PortVector(p));
  PokeL(PortVector(p), CodeAddr(p->Isr));
  RestoreFlags(f);

  p->SavedIntCtl = InPortW(p->Port->IntCtlReg);
  // The interrupt input is opened last, once the registers, ring indexes and vector are ready.
  OutPortB(p->Port->IntCtlReg, UART_INT_CTL_ON);
  p->bInstalled = 1;
  return ComOk;
}

int16_t UartRestore(UartPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  if (p->bInstalled) {
    PokeL(PortVector(p), p->SavedVector);
    OutPortB(Reg(p, UART_LCR), UART_LCR_DLAB);
    OutPortW(Reg(p, UART_DLL), p->SavedDivisor);
    // DLAB must be clear before the next write, or the saved interrupt enables would land in the
    // divisor.
    OutPortB(Reg(p, UART_LCR), (uint8_t)(p->SavedLcr & ~UART_LCR_DLAB));
    WriteIer(p, p->SavedIer);
    OutPortW(p->Port->IntCtlReg, p->SavedIntCtl);
    p->bInstalled = 0;
  }
  RestoreFlags(f);
  // The rings are freed even when the port is not installed, which also covers one left by a
  // failed UartInstall. Clearing the pointers makes a repeated call harmless.
  if (p->InData) {
    HeapFree(p->InData);
    p->InData = 0;
  }
  if (p->OutData) {
    HeapFree(p->OutData);
    p->OutData = 0;
  }
  return ComOk;
}

int16_t UartPutInputData(UartPort* p, uint16_t byte) {
  int16_t next = NextIdx(p->InInIdx, p->InBufSize);
  // A byte that finds the ring full is dropped. ComErr then makes UartIsCom report overflow, even
  // with data waiting, until UartRead takes a byte.
  if (next == p->InOutIdx || !p->InData) {
    p->ComErr = 1;
    return ComErrOverflow;
  }
  p->InData[p->InInIdx] = (uint8_t)byte;
  p->InInIdx = next;
  // This only requests the XOFF; AfterReceive enables the transmit interrupt and
  // OnTransmitterEmpty sends it.
  if (p->bUseXonXoff && UartRxFree(p) < p->SizeToXoff && !p->SendXoff && !p->NeedXoff) p->NeedXoff = 1;
  return ComOk;
}

int16_t UartIsCom(UartPort* p) {
  if (!p->bInstalled) return 0;
  if (p->ComErr) return ComErrOverflow;
  return p->InInIdx != p->InOutIdx ? 1 : 0;
}

int16_t UartRead(UartPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  if (!p->bInstalled || p->InInIdx == p->InOutIdx) {
    RestoreFlags(f);
    return ComErrNoData;
  }
  uint8_t b = p->InData[p->InOutIdx];
  p->InOutIdx = NextIdx(p->InOutIdx, p->InBufSize);
  p->ComErr = 0;
  RestoreFlags(f);
  // Taking a byte may have freed enough space to let the peer resume, by XON or by RTS depending
  // on the mode.
  if (p->bUseXonXoff) {
    if (p->SendXoff) UartCheckXonXoff(p);
  } else if (p->fRtsControlMode == UART_RTS_HANDSHAKE && !p->CurRTS) {
    UartCheckInputBufSize(p);
  }
  return b;
}

int16_t UartRxFree(UartPort* p) { return FreeSpace(p->InOutIdx, p->InInIdx, p->InBufSize); }

int16_t UartTxFree(UartPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  int16_t n = FreeSpace(p->OutOutIdx, p->OutInIdx, p->OutBufSize);
  RestoreFlags(f);
  return n;
}

void UartClearTxBuffer(UartPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  p->OutInIdx = p->OutOutIdx = 0;
  // The reset bit clears itself in the UART, so it is added for this write only and not kept in
  // ComFcr.
  OutPortB(Reg(p, UART_FCR), (uint8_t)(p->ComFcr | UART_FCR_TX_RESET));
  RestoreFlags(f);
}

void UartSetXonXoffControlMode(UartPort* p, uint16_t mode) { p->bUseXonXoff = (uint8_t)mode; }

void UartCheckXonXoff(UartPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  // The XON is not written here: enabling the transmit interrupt lets OnTransmitterEmpty send it.
  if (UartRxFree(p) > p->SizeToXon) WriteIer(p, UART_IER_ALL);
  RestoreFlags(f);
}

void UartCheckInputBufSize(UartPort* p) {
  if (UartRxFree(p) <= p->SizeToXon) return;
  CpuFlags f = SaveFlags();
  DisableInts();
  p->CurRTS = 1;
  OutPortB(Reg(p, UART_MCR), (uint8_t)(InPortB(Reg(p, UART_MCR)) | UART_MCR_RTS));
  RestoreFlags(f);
}

void UartIsr(UartPort* p) {
  // Stage 1, interrupts disabled: empty the receiver.
  for (;;) {
    uint8_t lsr = InPortB(Reg(p, UART_LSR));
    if (lsr & UART_LSR_BI) {
      p->bGetBreak = 1;
      if (lsr & UART_LSR_DR) InPortB(Reg(p, UART_RBR));  // the break's zero byte
    } else if (lsr & UART_LSR_DR) {
      TakeByte(p);
    } else {
      break;
    }
  }
  AfterReceive(p);
  OutPortW(PCB_EOI, p->Port->IntType);
  // The input is masked before interrupts are enabled, so this handler cannot be re-entered for
  // the same port while other interrupts are served.
  OutPortW(p->Port->IntCtlReg, UART_INT_CTL_MASKED);
  EnableInts();

  // Stage 2, interrupts enabled with this input masked: whatever else is pending.
  for (;;) {
    uint8_t id = (uint8_t)(InPortB(Reg(p, UART_IIR)) & UART_IIR_ID);
    if (id == UART_IIR_NONE) break;
    switch (id) {
      case UART_IIR_MODEM: OnModemStatus(p); break;
      case UART_IIR_THRE: OnTransmitterEmpty(p); break;
      case UART_IIR_RX:
        while (InPortB(Reg(p, UART_LSR)) & UART_LSR_DR) TakeByte(p);
        AfterReceive(p);
        break;
      // Reading the line status clears this condition; without the read the loop would keep
      // finding it pending.
      case UART_IIR_LINE: InPortB(Reg(p, UART_LSR)); break;
      default: break;
    }
  }
  OutPortW(p->Port->IntCtlReg, UART_INT_CTL_ON);
}

// ---- COM2, COM3, COM4

UartPort Com_2 = UartPortAtLoad(&Uart2Const, Serial_Isr_2, PutInputData_2);
UartPort Com_3 = UartPortAtLoad(&Uart3Const, Serial_Isr_3, PutInputData_3);
UartPort Com_4 = UartPortAtLoad(&Uart4Const, Serial_Isr_4, PutInputData_4);

UART_PORT_ENTRIES(2, Com_2)
int16_t GetInputBufFreeSize(void) { return UartRxFree(&Com_2); }

// COM3 and COM4 also get the flow-control entries, matching the 1 in their constant records.
UART_PORT_ENTRIES(3, Com_3)
UART_FLOW_ENTRIES(3, Com_3)
UART_PORT_ENTRIES(4, Com_4)
UART_FLOW_ENTRIES(4, Com_4)

// The per-port serial driver, shared by both library editions.
#include "comdrv.h"

#include <string.h>

#include "libglobals.h"
#include "pcb.h"

// control, status, transmit data, receive data, divisor, interrupt control, type, vector entry
const ComPortConst ComPort1Const = {0xFF10, 0xFF12, 0xFF14, 0xFF16, 0xFF18, PCB_SP1_INT_CTL, INT_TYPE_SP1};
const ComPortConst ComPort0Const = {0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF88, 0xFF44, 0x14};

namespace {

// Bounds of the polled waits, in polls.
const uint16_t kReadPolls = 65534;
const uint16_t kTxEmptyTests = 32761;

// Bits 4-0 of the control register, by [8 data bits][parity].
const uint16_t kFormatBits[2][3] = {
    {COM_FMT_7N1, COM_FMT_7E1, COM_FMT_7O1},
    {COM_FMT_8N1, COM_FMT_8E1, COM_FMT_8O1},
};

// With 1024 slots, index 1023 goes to 0. The comparison is signed, so sizes must stay within
// 32767.
uint16_t NextIdx(uint16_t idx, int16_t size) { return (int16_t)(idx + 1) >= size ? 0 : (uint16_t)(idx + 1); }

// A read-modify-write of a register the handler also changes, so code outside the handler must
// call this with interrupts disabled.
void CtlOr(const ComPortConst* k, uint16_t bits) { OutPortW(k->CtlReg, (uint16_t)(InPortW(k->CtlReg) | bits)); }
void CtlAnd(const ComPortConst* k, uint16_t bits) { OutPortW(k->CtlReg, (uint16_t)(InPortW(k->CtlReg) & bits)); }

FarPtr PortVector(const ComPort* p) { return VectorEntry(p->Port->IntType); }

// Rings held and install completed; read with interrupts disabled or from the handler.
bool RxReady(const ComPort* p) { return p->bInstalled && p->InV410Buf; }
bool TxReady(const ComPort* p) { return p->bInstalled && p->OutV410Buf; }

// One slot stays unused so that equal indexes can only mean an empty ring. Size 1024, begin 10,
// end 1000: 10 - 1000 - 1 = -991, plus 1024 gives 33 free; an empty ring gives 1023.
int16_t TxFreeUnprotected(const ComPort* p) {
  int16_t n = (int16_t)(p->OutBeginIdx - p->OutEndIdx - 1);
  if (n < 0) n = (int16_t)(n + p->OutBufSize);
  return n;
}

int16_t TxUsedUnprotected(const ComPort* p) {
  int16_t n = (int16_t)(p->OutEndIdx - p->OutBeginIdx);
  if (n < 0) n = (int16_t)(n + p->OutBufSize);
  return n;
}

// How long draining `bytes` bytes may take, in ticks: twice their time at the current rate
// and format (the clock the divisor was computed from may be wrong) plus two ticks.
uint32_t DrainTicks(const ComPort* p, uint32_t bytes) {
  uint32_t base_khz = __BaudDiv__ / 1000;
  if (base_khz == 0) base_khz = 1;
  // FrameBits is at most 11 and Divisor at most 65535, so the product fits 32 bits. The added 1
  // rounds up and keeps the next line from dividing by 0.
  uint32_t byte_us = (uint32_t)p->FrameBits * p->Divisor * 1000ul / base_khz + 1;
  uint32_t total_us = bytes > 0xFFFFFFFFul / byte_us ? 0xFFFFFFFFul : bytes * byte_us;
  // At 87 us a byte, 100 bytes take 8700 us, which becomes 9 ticks here and a bound of 20.
  uint32_t ticks = total_us / COM_TICK_US + 1;
  return ticks > 0x7FFFFFFFul ? 0xFFFFFFFFul : 2 * ticks + 2;
}

// One protected attempt to queue a byte.
int16_t TryQueue(ComPort* p, uint8_t b) {
  CpuFlags f = SaveFlags();
  DisableInts();
  int16_t r = ComErrNotInstalled;
  if (TxReady(p)) {
    uint16_t next = NextIdx(p->OutEndIdx, p->OutBufSize);
    r = ComErrTimeout;
    if (next != p->OutBeginIdx) {
      p->OutV410Buf[p->OutEndIdx] = b;
      p->OutEndIdx = next;
      // ComIsrTransmit switches this interrupt off when the ring runs empty, so queueing has to
      // switch it on again or the byte would stay in the ring.
      ComTxIntOn(p);
      r = ComOk;
    }
  }
  RestoreFlags(f);
  return r;
}

}  // namespace

ComPort ComPortAtLoad(const ComPortConst* port, FarRoutine isr, ComInputHook hook, int16_t in_size, int16_t out_size,
                      uint16_t timeout, int16_t (*set_format)(int16_t, int16_t, int16_t), void (*install_step)(void)) {
  ComPort p = ComPort();
  p.Port = port;
  p.Isr = isr;
  p.DoInputData = hook;
  p.InBufSize = in_size;
  p.OutBufSize = out_size;
  p.ComTimeout = timeout;
  p.SetFormat = set_format;
  p.InstallStep = install_step;
  return p;
}

uint16_t LongDiv(uint32_t a, uint32_t b) {
  if (b == 0) return 0;
  if (b < 65536ul) return (uint16_t)(a / b);  // one 32-by-16 division
  uint16_t n = 0;
  // With b at least 65536 the quotient fits 16 bits. 200000 / 70000 subtracts twice and gives 2.
  while (a >= b) {
    a -= b;
    ++n;
  }
  return n;
}

// Rounds to the nearest divisor: were __BaudDiv__ 2500000, 115200 would give 2557600 / 115200 =
// 22, where plain division gives 21. A refused rate leaves the register and Divisor as they were.
int16_t ComSetBaudrate(ComPort* p, uint32_t baud) {
  if (baud < COM_BAUD_MIN || baud > COM_BAUD_MAX) return ComErrBaudrate;
  // The rounded divisor; one that does not fit the register (very low rates) or is 0 is
  // refused.
  uint32_t q = (__BaudDiv__ + baud / 2) / baud;
  if (q == 0 || q > COM_DIVISOR_MAX) return ComErrBaudrate;
  uint16_t div = (uint16_t)q;
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(p->Port->BaudReg, div);
  p->Divisor = div;
  RestoreFlags(f);
  return ComOk;
}

int16_t ComSetFrame(ComPort* p, int16_t data_bits, int16_t parity, uint16_t data7) {
  int16_t r = ComOk;
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t keep = (uint16_t)(InPortW(p->Port->CtlReg) & COM_CTL_KEEP_MASK);
  if (data_bits != 7 && data_bits != 8) {
    r = ComErrDataBits;
  } else if (parity < 0 || parity > 2) {
    r = ComErrParity;
  } else {
    p->ComData7 = data7;
    p->FrameBits = (uint16_t)(2 + data_bits + (parity ? 1 : 0));
    OutPortW(p->Port->CtlReg, (uint16_t)(keep | kFormatBits[data_bits - 7][parity]));
  }
  RestoreFlags(f);
  return r;
}

int16_t ComSetDataFormat(ComPort* p, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  (void)stop_bits;  // the port always sends one stop bit
  return ComSetFrame(p, data_bits, parity, data_bits == 7 ? 1 : 0);
}

int16_t ComInstall(ComPort* p, uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  const ComPortConst* k = p->Port;
  p->err = 0;
  // These are the values ComRestore writes back. Run ComRestore before installing again, as
  // CmdSetHostLink does; otherwise the driver's own settings are saved as the originals.
  p->SavedCtl = InPortW(k->CtlReg);
  p->SavedBaud = InPortW(k->BaudReg);
  p->SavedIntCtl = InPortW(k->IntCtlReg);
  OutPortW(k->CtlReg, COM_CTL_INSTALL);
  int16_t r = p->SetFormat ? p->SetFormat(data_bits, parity, stop_bits)
                           : ComSetDataFormat(p, data_bits, parity, stop_bits);
  if (r != ComOk) return r;
  r = ComSetBaudrate(p, baud);
  if (r != ComOk) return r;

  // Unlike the sections built on SaveFlags, this one ends with interrupts enabled, whatever state
  // the caller had.
  DisableInts();
  InPortB(k->RdReg);  // a byte waiting there is discarded
  OutPortW(k->StsReg, 0);
  if (p->InstallStep) p->InstallStep();
  if (p->InBufSize != 0) {
    if (p->InV410Buf) HeapFree(p->InV410Buf);
    p->InV410Buf = (uint8_t*)HeapAlloc((size_t)p->InBufSize);
    if (!p->InV410Buf) {
      EnableInts();
      return ComErrNoMemory;
    }
  }
  if (p->OutBufSize != 0) {
    if (p->OutV410Buf) HeapFree(p->OutV410Buf);
    p->OutV410Buf = (uint8_t*)HeapAlloc((size_t)p->OutBufSize);
    // The receive ring is still allocated on this path; ComRestore frees it.
    if (!p->OutV410Buf) {
      EnableInts();
      return ComErrNoMemory;
    }
  }
  p->InBeginIdx = p->InEndIdx = 0;
  p->OutBeginIdx = p->OutEndIdx = 0;
  p->SavedVector = PeekL(PortVector(p));
  PokeL(PortVector(p), CodeAddr(p->Isr));
  OutPortW(k->IntCtlReg, COM_INT_CTL_INSTALLED);
  // Set only once rings, indexes and vector are in place, because RxReady and TxReady let the
  // handler and the callers use the rings from here on.
  p->bInstalled = 1;
  EnableInts();
  return ComOk;
}

int16_t ComRestore(ComPort* p) {
  const ComPortConst* k = p->Port;
  DisableInts();
  uint16_t hooked = p->bInstalled;  // the entry points at Isr since the last install
  p->bInstalled = 0;
  if (p->InV410Buf) {
    HeapFree(p->InV410Buf);
    p->InV410Buf = 0;
  }
  if (p->OutV410Buf) {
    HeapFree(p->OutV410Buf);
    p->OutV410Buf = 0;
  }
  // If the install failed before taking the vector, SavedVector is not the current entry, and
  // writing it would replace another handler's address. A second ComRestore skips this for the
  // same reason.
  if (hooked) PokeL(PortVector(p), p->SavedVector);
  OutPortW(k->CtlReg, p->SavedCtl);
  OutPortW(k->BaudReg, p->SavedBaud);
  InPortB(k->RdReg);
  OutPortW(k->StsReg, 0);
  OutPortW(k->IntCtlReg, p->SavedIntCtl);
  EnableInts();
  return ComOk;
}

// Call this while the port is closed: the index arithmetic uses the new sizes at once, while rings
// already allocated keep their old length.
void ComSetBufferSize(ComPort* p, int16_t in_size, int16_t out_size) {
  p->InBufSize = in_size;
  p->OutBufSize = out_size;
}

void ComSetTimeout(ComPort* p, uint16_t ticks) { p->ComTimeout = ticks; }

void ComInstallInputData(ComPort* p, ComInputHook hook) {
  CpuFlags f = SaveFlags();
  DisableInts();
  p->DoInputData = hook;
  RestoreFlags(f);
}

int16_t ComClear(ComPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  p->err = 0;
  p->InBeginIdx = p->InEndIdx = 0;
  RestoreFlags(f);
  return ComOk;
}

// Bytes already handed to the transmitter still go out. The transmit interrupt may stay on; its
// next run finds the ring empty and switches it off.
int16_t ComClearTxBuffer(ComPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  p->OutBeginIdx = p->OutEndIdx = 0;
  RestoreFlags(f);
  return ComOk;
}

int16_t ComTxFree(ComPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  int16_t n = TxFreeUnprotected(p);
  RestoreFlags(f);
  return n;
}

int16_t ComRxFree(ComPort* p) {
  int16_t n = (int16_t)(p->InBeginIdx - p->InEndIdx - 1);
  if (n < 0) n = (int16_t)(n + p->InBufSize);
  return n;
}

int16_t ComIsCom(ComPort* p) {
  if (!RxReady(p)) return 0;
  if (p->err) return ComErrOverflow;
  return p->InBeginIdx != p->InEndIdx ? 1 : 0;
}

int16_t ComRead(ComPort* p) {
  for (uint16_t i = 0; i < kReadPolls; ++i) {
    CpuFlags f = SaveFlags();
    DisableInts();
    if (!RxReady(p)) {
      RestoreFlags(f);
      return ComErrNotInstalled;
    }
    // The overflow code counts as data too: err is set only when the ring is full, so there is a
    // byte to take.
    if (ComIsCom(p) != 0) {
      uint8_t b = p->InV410Buf[p->InBeginIdx];
      p->InBeginIdx = NextIdx(p->InBeginIdx, p->InBufSize);
      p->err = 0;
      RestoreFlags(f);
      return b;
    }
    RestoreFlags(f);
  }
  return ComErrNoData;
}

// A full ring keeps its old bytes and refuses the new one: with size 1024, the 1024th unread byte
// is lost and err is set. It has no protection of its own, so a caller outside the handler must
// disable interrupts.
int16_t ComPutInputData(ComPort* p, uint16_t byte) {
  if (!RxReady(p)) return ComErrNotInstalled;
  uint16_t next = NextIdx(p->InEndIdx, p->InBufSize);
  if (next == p->InBeginIdx) {
    p->err = 1;
    return ComErrOverflow;
  }
  p->InV410Buf[p->InEndIdx] = (uint8_t)byte;
  p->InEndIdx = next;
  return ComOk;
}

// Tries at least once, even with a time-out of 0. The unsigned difference survives a tick wrap:
// from 0xFFFFFFFE to 8 is 10 ticks. If the ring may be full, call it with interrupts enabled,
// since the wait needs both the ring and the ticks to move.
int16_t ComPutByte(ComPort* p, uint16_t byte) {
  uint32_t start = ReadTicks();
  for (;;) {
    int16_t r = TryQueue(p, (uint8_t)byte);
    if (r != ComErrTimeout) return r;
    if (ReadTicks() - start >= p->ComTimeout) return ComErrTimeout;
  }
}

int16_t ComPutBuf(ComPort* p, const void* buf, uint16_t count) {
  if (count == 0 || !buf) return ComOk;
  const uint8_t* src = (const uint8_t*)buf;
  CpuFlags f = SaveFlags();
  DisableInts();
  if (!TxReady(p)) {
    RestoreFlags(f);
    return ComErrNotInstalled;
  }
  // Restarting an empty ring at 0 lets the copy below go in as one piece.
  if (p->OutBeginIdx == p->OutEndIdx) p->OutBeginIdx = p->OutEndIdx = 0;
  if ((int32_t)count > TxFreeUnprotected(p)) {
    RestoreFlags(f);
    // The time-out applies to each byte separately, and an error leaves the bytes before it
    // queued.
    for (uint16_t i = 0; i < count; ++i) {
      int16_t r = ComPutByte(p, src[i]);
      if (r != ComOk) return r;
    }
    return ComOk;
  }
  // It fits before the end of the ring whenever the free space lies between end and begin.
  uint16_t end = p->OutEndIdx, size = (uint16_t)p->OutBufSize;
  // Size 1024, end 1000: 24 bytes fit exactly and end wraps to 0, while 50 bytes are split into 24
  // at the end and 26 at the start, leaving end at 26.
  if ((uint16_t)(size - end) >= count) {
    memcpy(p->OutV410Buf + end, src, count);
    end = (uint16_t)(end + count);
    if (end == size) end = 0;
  } else {
    uint16_t first = (uint16_t)(size - end);
    memcpy(p->OutV410Buf + end, src, first);
    memcpy(p->OutV410Buf, src + first, (size_t)(count - first));
    end = (uint16_t)(count - first);
  }
  p->OutEndIdx = end;
  ComTxIntOn(p);
  RestoreFlags(f);
  return ComOk;
}

int16_t ComPutStr(ComPort* p, const char* s) {
  if (!s) return ComOk;
  return ComPutBuf(p, s, (uint16_t)strlen(s));
}

int16_t ComIsTxBufEmpty(ComPort* p) { return p->OutBeginIdx == p->OutEndIdx ? 1 : 0; }

// Looks at the hardware only, so bytes may still wait in the ring. The result when empty is the
// status bit, 4, not 1.
int16_t ComIsTxEmpty(ComPort* p) { return (int16_t)(InPortW(p->Port->StsReg) & COM_STS_TX_EMPTY); }

int16_t ComWaitTransmitOver(ComPort* p) {
  CpuFlags f = SaveFlags();
  DisableInts();
  bool ready = TxReady(p);
  uint32_t queued = (uint32_t)TxUsedUnprotected(p);
  RestoreFlags(f);
  if (!ready) return ComErrNotInstalled;
  // With interrupts disabled nothing drains the ring and no tick passes.
  if (queued != 0 && !(f & CPU_FLAG_IF)) return ComErrTimeout;
  uint32_t start = ReadTicks(), limit = DrainTicks(p, queued);
  while (!ComIsTxBufEmpty(p)) {
    if (ReadTicks() - start > limit) return ComErrTimeout;
  }
  // An empty ring is not enough: the last bytes can still be in the holding and shift registers,
  // and a caller that closes the port or restarts next would cut them off.
  for (uint16_t i = 0; i < kTxEmptyTests; ++i)
    if (ComIsTxEmpty(p)) return ComOk;
  return ComErrTimeout;
}

void ComTxIntOn(ComPort* p) { CtlOr(p->Port, COM_CTL_TX_START); }
void ComTxIntOff(ComPort* p) { CtlAnd(p->Port, (uint16_t)~COM_CTL_TX_INT); }

uint16_t ComIsrStatus(ComPort* p) {
  const ComPortConst* k = p->Port;
  uint16_t s = InPortW(k->StsReg);
  uint16_t e = (uint16_t)(s & COM_STS_ERRORS);
  p->status1 = e;
  if (e) {
    if (e == COM_STS_OVERRUN) ++p->LossCnt_1;
    if (e & COM_STS_BREAK) {
      ++p->LossCnt_2;
      p->bGetBreak = 1;
    }
    OutPortW(k->StsReg, (uint16_t)(s & COM_STS_CLEAR_ERRORS));
  }
  // This is the status from before the clearing, so ComIsrReceive can still see a break and drop
  // its byte.
  return s;
}

int16_t ComIsrReceive(ComPort* p, uint16_t s) {
  if (!(s & COM_STS_RX_READY)) return -1;
  // The register is read before the break test so that a dropped byte does not stay in it. Results
  // of 0 to 255 cannot be confused with -1.
  uint8_t b = InPortB(p->Port->RdReg);
  if (s & COM_STS_BREAK) return -1;  // the byte read with a break is dropped
  if (p->ComData7) b = (uint8_t)(b & COM_DATA7_MASK);
  ++p->Rcnt;
  return b;
}

void ComIsrTransmit(ComPort* p, uint16_t s, uint8_t (*modify)(uint8_t)) {
  if (!(s & COM_STS_THR_EMPTY)) return;
  if (TxReady(p) && p->OutBeginIdx != p->OutEndIdx) {
    uint8_t b = p->OutV410Buf[p->OutBeginIdx];
    OutPortB(p->Port->TdReg, modify ? modify(b) : b);
    p->OutBeginIdx = NextIdx(p->OutBeginIdx, p->OutBufSize);
    if (p->OutBeginIdx == p->OutEndIdx) ComTxIntOff(p);
  } else {
    // With nothing to send, the holding register stays empty and would keep requesting interrupts.
    ComTxIntOff(p);
  }
}

void ComIsrEnd(ComPort* p) { OutPortW(PCB_EOI, p->Port->IntType); }

// Runs with interrupts disabled from entry to exit; one byte in and one out at most.
void ComIsr(ComPort* p) {
  uint16_t s = ComIsrStatus(p);
  int16_t b = ComIsrReceive(p, s);
  // The hook's result is ignored, so with the standard hook a full ring shows only through err,
  // which ComIsCom reports.
  if (b >= 0) p->DoInputData((uint16_t)b);
  ComIsrTransmit(p, s, 0);
  ComIsrEnd(p);
}

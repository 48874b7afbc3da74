// COM1: the shared serial driver on the processor's serial port 1, with XON/XOFF flow
// control and frames of 7 data bits and 2 stop bits that the hardware lacks.
//
// The emulated 7-bit formats send 8-bit frames whose bit 7 a modifier computes: with the
// hardware's own parity bit (always 1 over those 8 bits) or its stop bit after it, the
// line carries start, 7 data, the parity asked for (or none), and two stop bits.
#include "comports.h"

uint16_t _Stop2_1 = 0;
int16_t SizeToXoff_1 = COM1_IN_BUF_SIZE / 4;
int16_t SizeToXon_1 = COM1_IN_BUF_SIZE / 2;
volatile uint8_t ReceiveXoff_1 = 0;
volatile uint8_t NeedXoff_1 = 0;
volatile uint8_t SendXoff_1 = 0;
volatile uint8_t bUseXonXoff_1 = 0;

ComPort Com_1 = ComPortAtLoad(&ComPort1Const, Serial_Isr_1, PutInputData_1, COM1_IN_BUF_SIZE, COM1_OUT_BUF_SIZE,
                              COM1_TIMEOUT, SetDataFormat_1, SetTriggerLevel0);

namespace {

// The parity of bits 6-0: 1 when an odd number of them is set.
uint8_t Parity7(uint8_t b) {
  uint8_t p = 0;
  for (uint8_t m = 0x01; m != 0x80; m = (uint8_t)(m << 1))
    if (b & m) p ^= 1;
  return p;
}

// The emulated 7-data, 2-stop formats by parity (none, even, odd): the modifier, and the
// parity the hardware sends after the 8 bits (0 none, 1 even, 2 odd).
struct Stop2Format {
  uint16_t selector;
  int16_t hw_parity;
};
const Stop2Format kStop2Formats[3] = {{3, 0}, {1, 2}, {2, 1}};

}  // namespace

uint8_t ModifyData_None(uint8_t b) { return b; }
uint8_t ModifyData_Even(uint8_t b) { return (uint8_t)((b & 0x7F) | (Parity7(b) << 7)); }
uint8_t ModifyData_Odd(uint8_t b) { return (uint8_t)((b & 0x7F) | ((Parity7(b) ^ 1) << 7)); }
uint8_t ModifyData_Mark(uint8_t b) { return (uint8_t)(b | 0x80); }

// Entry 0 passes a byte as it is, so every sent byte goes through _Modify_Data[_Stop2_1].
const ComModifier _Modify_Data[4] = {ModifyData_None, ModifyData_Even, ModifyData_Odd, ModifyData_Mark};

COM_PORT_ENTRIES(1, Com_1)

int16_t InstallCom_1(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  return ComInstall(&Com_1, baud, data_bits, parity, stop_bits);
}

void InstallComInputData_1(ComInputHook hook) { ComInstallInputData(&Com_1, hook); }

int16_t SetDataFormat_1(int16_t data_bits, int16_t parity, int16_t stop_bits) {
  int16_t hw_bits = data_bits, hw_parity = parity;
  CpuFlags f = SaveFlags();
  DisableInts();
  if (data_bits == 7 && stop_bits == 2) {
    // A bad parity stays as asked, and the frame step refuses it.
    if (parity >= 0 && parity <= 2) {
      _Stop2_1 = kStop2Formats[parity].selector;
      hw_bits = 8;
      hw_parity = kStop2Formats[parity].hw_parity;
    }
  } else {
    _Stop2_1 = 0;
  }
  int16_t r = ComSetFrame(&Com_1, hw_bits, hw_parity, data_bits == 7 ? 1 : 0);
  RestoreFlags(f);
  return r;
}

void SetComPortBufferSize_1(int16_t in_size, int16_t out_size) {
  ComSetBufferSize(&Com_1, in_size, out_size);
  SizeToXoff_1 = (int16_t)(in_size / 4);
  SizeToXon_1 = (int16_t)(in_size / 2);
}

void SetXonXoffControlMode_1(uint16_t mode) { bUseXonXoff_1 = (uint8_t)mode; }

int16_t PutInputData_1(uint16_t byte) {
  int16_t r = ComPutInputData(&Com_1, byte);
  if (r == ComOk && bUseXonXoff_1 && ComRxFree(&Com_1) < SizeToXoff_1 && !SendXoff_1 && !NeedXoff_1) NeedXoff_1 = 1;
  return r;
}

void CheckXonXoff_1(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  if (ComRxFree(&Com_1) > SizeToXon_1) ComTxIntOn(&Com_1);
  RestoreFlags(f);
}

int16_t ReadCom_1(void) {
  int16_t r = ComReadInstalled(&Com_1);
  if (r >= 0 && bUseXonXoff_1 && SendXoff_1) CheckXonXoff_1();
  return r;
}

namespace {

// Flow control's turn in the handler: true when it has used this interrupt (a control
// character written, or the transmitter held), so no data byte goes out.
bool FlowControlTurn(uint16_t s) {
  uint8_t c;
  if (NeedXoff_1) {
    c = COM_XOFF;
  } else if (SendXoff_1 && ComRxFree(&Com_1) > SizeToXon_1) {
    c = COM_XON;
  } else if (ReceiveXoff_1) {
    ComTxIntOff(&Com_1);
    return true;
  } else {
    return false;
  }
  if (!(s & COM_STS_THR_EMPTY)) return true;
  OutPortB(Com_1.Port->TdReg, _Modify_Data[_Stop2_1](c));
  if (c == COM_XOFF) {
    SendXoff_1 = 1;
    NeedXoff_1 = 0;
  } else {
    SendXoff_1 = 0;
  }
  if (ReceiveXoff_1 || ComIsTxBufEmpty(&Com_1)) ComTxIntOff(&Com_1);
  return true;
}

}  // namespace

// Runs with interrupts disabled throughout; at most one byte in and one out (a control
// character or data).
void Serial_Isr_1(void) {
  uint16_t s = ComIsrStatus(&Com_1);
  int16_t b = ComIsrReceive(&Com_1, s);
  if (b >= 0) {
    if (bUseXonXoff_1 && b == COM_XOFF) {
      ReceiveXoff_1 = 1;
      ComTxIntOff(&Com_1);
    } else if (bUseXonXoff_1 && b == COM_XON) {
      ReceiveXoff_1 = 0;
      if (!ComIsTxBufEmpty(&Com_1)) ComTxIntOn(&Com_1);
    } else {
      Com_1.DoInputData((uint16_t)b);
    }
  }
  if (!bUseXonXoff_1 || !FlowControlTurn(s)) ComIsrTransmit(&Com_1, s, _Modify_Data[_Stop2_1]);
  ComIsrEnd(&Com_1);
}

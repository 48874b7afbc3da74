// The module edition's serial port 1.
#include "com.h"

// ---- port 1

ComPort Com_1 = ComPortAtLoad(&ComPort1Const, Serial_Isr_1, PutInputData_1, COM1_IN_BUF_SIZE, COM1_OUT_BUF_SIZE,
                              COM1_TIMEOUT);

int16_t InstallCom_1(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  return ComInstall(&Com_1, baud, data_bits, parity, stop_bits);
}
int16_t RestoreCom_1(void) { return ComRestore(&Com_1); }
int16_t SetBaudrate_1(uint32_t baud) { return ComSetBaudrate(&Com_1, baud); }
int16_t SetDataFormat_1(int16_t data_bits, int16_t parity, int16_t stop_bits) {
  return ComSetDataFormat(&Com_1, data_bits, parity, stop_bits);
}
void SetComPortBufferSize_1(int16_t in_size, int16_t out_size) { ComSetBufferSize(&Com_1, in_size, out_size); }
void SetComTimeout_1(uint16_t ticks) { ComSetTimeout(&Com_1, ticks); }
void InstallComInputData_1(ComInputHook hook) { ComInstallInputData(&Com_1, hook); }
int16_t ClearCom_1(void) { return ComClear(&Com_1); }
int16_t ClearTxBuffer_1(void) { return ComClearTxBuffer(&Com_1); }
int16_t IsCom_1(void) { return ComIsCom(&Com_1); }
int16_t ReadCom_1(void) { return ComRead(&Com_1); }
int16_t ToCom_1(uint16_t byte) { return ComPutByte(&Com_1, byte); }
int16_t ToComBufn_1(const void* buf, uint16_t count) { return ComPutBuf(&Com_1, buf, count); }
int16_t ToComStr_1(const char* s) { return ComPutStr(&Com_1, s); }
int16_t GetTxBufferFreeSize_1(void) { return ComTxFree(&Com_1); }
int16_t GetInputBufFreeSize_1(void) { return ComRxFree(&Com_1); }
int16_t PutInputData_1(uint16_t byte) { return ComPutInputData(&Com_1, byte); }
int16_t IsTxBufEmpty_1(void) { return ComIsTxBufEmpty(&Com_1); }
int16_t IsTxEmpty_1(void) { return ComIsTxEmpty(&Com_1); }
int16_t WaitTransmitOver_1(void) { return ComWaitTransmitOver(&Com_1); }
void Serial_Isr_1(void) { ComIsr(&Com_1); }

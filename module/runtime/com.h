// The module edition's serial port 1, the host link: the shared driver (comdrv.h) on
// processor serial port 1 with its record Com_1 and its named operations.
#ifndef Q4T_COM_H
#define Q4T_COM_H

#include "comdrv.h"

// ---- port 1: the host link
extern ComPort Com_1;

int16_t InstallCom_1(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t RestoreCom_1(void);
int16_t SetBaudrate_1(uint32_t baud);
int16_t SetDataFormat_1(int16_t data_bits, int16_t parity, int16_t stop_bits);
void SetComPortBufferSize_1(int16_t in_size, int16_t out_size);
void SetComTimeout_1(uint16_t ticks);
void InstallComInputData_1(ComInputHook hook);
int16_t ClearCom_1(void);
int16_t ClearTxBuffer_1(void);
int16_t IsCom_1(void);
int16_t ReadCom_1(void);
int16_t ToCom_1(uint16_t byte);
int16_t ToComBufn_1(const void* buf, uint16_t count);
int16_t ToComStr_1(const char* s);
int16_t GetTxBufferFreeSize_1(void);
int16_t GetInputBufFreeSize_1(void);
int16_t PutInputData_1(uint16_t byte);
int16_t IsTxBufEmpty_1(void);
int16_t IsTxEmpty_1(void);
int16_t WaitTransmitOver_1(void);
void Serial_Isr_1(void);

#endif

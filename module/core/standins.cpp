#include "standins.h"

#include "target.h"

// ---- stand-in until the serial driver and the host command receiver land
int16_t InstallCom_1(uint32_t, int16_t, int16_t, int16_t) { return 0; }
int16_t ClearCom_1(void) { return 0; }
int16_t RestoreCom_1(void) { return 0; }
void ReceiveHostCommand(void) {}
uint32_t IdleLimit;
uint32_t IdleCount;

// ---- stand-in until the CAN controller driver and the frame queues land
const uint32_t CanBaudTable[CAN_BAUD_ENTRIES] = {5000,   10000,  20000,  25000,  50000,  100000, 125000,
                                                 200000, 250000, 500000, 800000, 1000000, 0};
uint8_t CanBaudIndex, CanBtr0, CanBtr1;
uint8_t CanAcc[4], CanMask[4];
uint8_t bSingleRx;
volatile uint16_t RxHead, TxHead, RxTail, TxTail;
int16_t InitCanChip(void) { return 0; }
int16_t SetCanBaud(uint32_t, uint8_t, uint8_t) { return 0; }
int16_t SetCanAccMask(uint32_t, uint32_t) { return 0; }
void ResetCanDriver(void) {}
int16_t StartCanTx(void) { return 0; }
uint16_t GetCanStatus(void) { return InPortB(2); }

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void) {}
uint8_t bQuiet;

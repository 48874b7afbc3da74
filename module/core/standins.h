// Stand-ins for capabilities that are not built yet. Each block goes away when the
// capability lands: delete it here and in standins.cpp, and include the real header in
// main.cpp instead. A stand-in does nothing and reports success.
#ifndef Q4T_STANDINS_H
#define Q4T_STANDINS_H

#include <stdint.h>

// ---- stand-in until the serial driver and the host command receiver land
int16_t InstallCom_1(uint32_t baud, int16_t data_bits, int16_t parity, int16_t stop_bits);
int16_t ClearCom_1(void);
int16_t RestoreCom_1(void);
void ReceiveHostCommand(void);
extern uint32_t IdleLimit;
extern uint32_t IdleCount;

// ---- stand-in until the CAN controller driver and the frame queues land
#define CAN_BAUD_ENTRIES 13
#define CAN_SR_ES 0x40u  // status register bit 6: error status
#define CAN_SR_BS 0x80u  // status register bit 7: bus status (bus-off)
extern const uint32_t CanBaudTable[CAN_BAUD_ENTRIES];
extern uint8_t CanBaudIndex, CanBtr0, CanBtr1;
extern uint8_t CanAcc[4], CanMask[4];
extern uint8_t bSingleRx;
extern volatile uint16_t RxHead, TxHead, RxTail, TxTail;
int16_t InitCanChip(void);
int16_t SetCanBaud(uint32_t rate, uint8_t btr0, uint8_t btr1);
int16_t SetCanAccMask(uint32_t code, uint32_t mask);
void ResetCanDriver(void);
int16_t StartCanTx(void);
// The controller's status register (port 2) in the low byte.
uint16_t GetCanStatus(void);

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void);
extern uint8_t bQuiet;

#endif

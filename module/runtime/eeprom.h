// Driver of the 2 KB two-wire serial EEPROM (8 blocks of 256 bytes) on three PIO lines of
// group 0. The bus is moved in software: every level change is one bus step. Writes
// end with the device's internal write cycle still running; the next operation (or
// EE_WriteProtect) waits it out by acknowledge polling.
//
// Every result tells success from failure: a transfer fails when the device does not
// answer its select byte in three polls, and also when it leaves the address byte, the
// read select or a data byte unacknowledged. Multi-byte writes go out in transfers that
// never cross a 16-byte write page, so the device cannot wrap inside a page.
#ifndef Q4T_EEPROM_H
#define Q4T_EEPROM_H

#include <stdint.h>

// PIO group 0 lines (data register bits).
#define EE_SCL 0x0004u  // PIO2: bus clock, 1 = high
#define EE_WP 0x0008u   // PIO3: write protect, 1 = writes refused
#define EE_SDA 0x0010u  // PIO4: bus data, 1 = high; switched between output and input

// Select bytes: A0h + 2 x block for writing, one more for reading.
#define EE_WRITE_SELECT 0xA0u
#define EE_READ_BIT 0x01u
#define EE_BLOCK_SIZE 256u
#define EE_PAGE_SIZE 16u
#define EE_BLOCKS 8u  // 2048 bytes in all

#define EE_POLL_TRIES 300u  // tries of one poll: start, select byte, acknowledge bit
#define EE_POLLS 3u         // polls per operation before it gives up
#define EE_PULSE_DELAY 1u   // iterations of the delay loop inside a slow clock pulse

// EE_Ack values: SDA as sampled in the acknowledge bit.
#define EE_ACKED 0x00u
#define EE_NOT_ACKED EE_SDA

#define EEErrNoAck (-1)

// The clock pulse for every bit the master sends; EE_SclPulseSlow at load.
extern void (*EE_ClockPulse)(void);
extern uint16_t EE_Ack;           // last EE_ReadAck: EE_ACKED or EE_NOT_ACKED
extern uint16_t EE_Tries;         // unanswered tries of the last EE_Poll, 0 to 300
extern uint16_t EE_WritePending;  // a write cycle may still run

// ---- device operations (only the low 8 bits of an address and of a value are sent)
void EE_WriteEnable(void);
void EE_WriteProtect(void);
int16_t EE_RandomRead(uint16_t block, uint16_t address);
int16_t EE_MultiRead(uint16_t block, uint16_t address, uint16_t count, uint8_t* buffer);
int16_t EE_WriteByte(uint16_t block, uint16_t address, uint16_t value);
int16_t EE_MultiWrite(uint16_t block, uint16_t address, uint16_t count, const uint8_t* data);
uint8_t EE_CurrentRead(uint16_t block);

// ---- bus steps
void EE_SclHigh(void);
void EE_SclLow(void);
void EE_SclPulseSlow(void);
void EE_SclPulse(void);
void EE_SdaDir(int16_t input);
void EE_SdaOut(int16_t high);
uint16_t EE_SdaIn(void);
void EE_Start(void);
void EE_Stop(void);
void EE_ReadAck(void);
void EE_SendAck(void);
void EE_SendByte(uint8_t value);
uint8_t EE_RecvByte(void);
uint16_t EE_Poll(uint8_t select);

#endif

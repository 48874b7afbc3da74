// The configuration store: ModuleConfig, bytes 0-15 of EEPROM block 7, loaded into the
// RAM copies at every start; the stores of the settings that outlive a restart; and the
// guarded EEPROM access that user code gets to blocks 0-6.
//
// Every access is bracketed by EE_WriteEnable and EE_WriteProtect.
//
// A read that fails at start is never taken as data: what could not be read gets its
// default in RAM, and the store is held for the rest of the start-up (bConfigHeld), so
// neither defaults nor the settings applied at start overwrite a stored configuration
// that a transient fault hid. The defaults are written back only when byte 0 was read
// and is above 13 (a blank or foreign store).
#ifndef Q4T_CONFIG_H
#define Q4T_CONFIG_H

#include <stdint.h>

// ModuleConfig layout in its block.
#define CONFIG_BLOCK 7u
#define CFG_BAUD_INDEX 0u      // 0-11 a CanBaudTable rate, 12 raw timing (13 read as 12)
#define CFG_BTR0 1u
#define CFG_BTR1 2u
#define CFG_ACC 3u             // ACR0-ACR3, ACR0 the most significant byte of the code
#define CFG_MASK 7u            // AMR0-AMR3, AMR0 the most significant byte of the mask
#define CFG_FILTER_BYTES 4u
#define CFG_HOST_BAUD_INDEX 11u
#define CFG_HOST_DATA_BITS 12u
#define CFG_HOST_PARITY 13u
#define CFG_QUIET 14u
#define CFG_SINGLE_RX 15u

#define CFG_MAX_BAUD_INDEX 13u  // above it the store is blank or foreign: defaults
#define CFG_DEFAULT_BAUD_INDEX 12u
#define CFG_DEFAULT_BTR 0x00u
#define CFG_DEFAULT_ACC 0x00u
#define CFG_DEFAULT_MASK 0xFFu  // accept all

// Guarded user access: blocks 0-6, i.e. below the first byte of block 7.
#define USER_EE_LAST_BLOCK 6u
#define USER_EE_LIMIT 0x700u
#define EEErrUserRange 111
#define EEErrUserWrite 112

// Non-zero while the start-up must not write the store: a read of LoadModuleConfig failed.
extern uint8_t bConfigHeld;

// Fills CanBaudIndex, CanBtr0, CanBtr1, CanAcc, CanMask, bQuiet and bSingleRx.
void LoadModuleConfig(void);
// Ends the hold once the start-up has applied the stored bit rate and filter; later
// stores (the settings commands, UserInit) write again.
void ReleaseConfigStore(void);

// Stores of what is applied; each returns 0 or EEErrNoAck and writes nothing while held.
int16_t StoreCanBaud(uint8_t index, uint8_t btr0, uint8_t btr1);                   // bytes 0-2
int16_t StoreCanAccMask(const uint8_t acc[4], const uint8_t mask[4]);              // bytes 3-10
int16_t StoreHostLink(uint8_t baud_index, uint8_t data_bits, uint8_t parity);      // bytes 11-13
int16_t StoreModeFlags(uint8_t quiet, uint8_t single_rx);                          // bytes 14-15

// Guarded access for user code: 0, EEErrUserRange (outside blocks 0-6, or a read
// failed) or EEErrUserWrite (a write failed). The address is a byte address in the
// block, of which the low 8 bits are sent; a multi-byte access may run on into the
// next block as long as it ends before block 7.
int16_t UserEE_ReadByte(uint16_t block, uint16_t address, uint8_t* value);
int16_t UserEE_MultiRead(uint16_t block, uint16_t address, uint8_t* buffer, uint16_t count);
int16_t UserEE_WriteByte(uint16_t block, uint16_t address, uint8_t value);
int16_t UserEE_MultiWrite(uint16_t block, uint16_t address, const uint8_t* data, uint16_t count);

#endif

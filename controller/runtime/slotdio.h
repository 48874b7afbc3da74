// The controller library's slot digital I/O: output bits, input bits and the configuration
// word of the digital I/O modules in the backplane slots, each reached through its slot's
// I/O window (SlotAddr). Outputs go to the ports as given; inputs and the configuration
// word are complemented between the port and the caller. The recording output routines
// pass NOT v to ShowLED8/16/32, so the LED entry gets NOT v and the digital-output entry v.
#ifndef Q4T_CTL_SLOTDIO_H
#define Q4T_CTL_SLOTDIO_H

#include <stdint.h>

#include "target.h"

// Window offsets from the slot's base.
#define DIO_OUT_LOW 0u    // outputs 0-7 (8 bits) or 0-15 (16 bits)
#define DIO_OUT_HIGH 2u   // outputs 16-31
#define DIO_IN_LOW 1u     // inputs 0-7 or 0-15, complemented
#define DIO_IN_HIGH 3u    // inputs 16-31, complemented
#define UDIO_OUT 1u       // outputs 0-15 of a configurable module, not complemented
#define UDIO_CONFIG 5u    // configuration word, complemented both ways

void DO_32(int16_t slot, uint32_t value);
void DIO_DO_16(int16_t slot, uint16_t value);
void DO_16(int16_t slot, uint16_t value);
void DO_8(int16_t slot, uint8_t value);
void DIO_DO_8(int16_t slot, uint8_t value);
uint32_t DI_32(int16_t slot);
uint16_t DI_16(int16_t slot);
uint8_t DI_8(int16_t slot);
void UDIO_DO16(int16_t slot, uint16_t value);
uint16_t UDIO_ReadConfig_16(int16_t slot);
void UDIO_WriteConfig_16(int16_t slot, uint16_t value);

#endif

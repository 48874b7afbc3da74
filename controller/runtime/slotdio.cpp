/*
 * Reads and writes the digital I/O modules by adding a register offset to the slot's base port.
 * The recording output routines also pass the complemented value to the ShowLED routines, which
 * update the OS's per-slot records after the port is written.
 */
#include "slotdio.h"

#include "backplane.h"

// The mask keeps the index inside the table, so a slot out of range wraps: 8 uses slot 0 and -1
// uses slot 7.
static uint16_t Base(int16_t slot) { return SlotAddr[(uint16_t)slot & SLOT_MASK]; }

// Low half first.
void DO_32(int16_t slot, uint32_t value) {
  uint16_t base = Base(slot);
  OutPortW((uint16_t)(base + DIO_OUT_LOW), (uint16_t)value);
  OutPortW((uint16_t)(base + DIO_OUT_HIGH), (uint16_t)(value >> 16));
  ShowLED32(slot, ~value);
}

// The record's bits 16-31 get 0 in the LED entry (FFFFh in the digital-output entry).
void DIO_DO_16(int16_t slot, uint16_t value) {
  OutPortW((uint16_t)(Base(slot) + DIO_OUT_LOW), value);
  ShowLED32(slot, (uint32_t)(uint16_t)~value);
}

void DO_16(int16_t slot, uint16_t value) {
  OutPortW((uint16_t)(Base(slot) + DIO_OUT_LOW), value);
  ShowLED16(slot, (uint16_t)~value);
}

// Unlike DIO_DO_8, this leaves the OS records as they were.
void DO_8(int16_t slot, uint8_t value) { OutPortB((uint16_t)(Base(slot) + DIO_OUT_LOW), value); }

void DIO_DO_8(int16_t slot, uint8_t value) {
  OutPortB((uint16_t)(Base(slot) + DIO_OUT_LOW), value);
  ShowLED8(slot, (uint8_t)~value);
}

uint32_t DI_32(int16_t slot) {
  uint16_t base = Base(slot);
  uint32_t lo = InPortW((uint16_t)(base + DIO_IN_LOW));
  uint32_t hi = InPortW((uint16_t)(base + DIO_IN_HIGH));
  // Port words FFFEh (low) and FFFFh (high) give 00000001h: input 0 is on.
  return ~(lo | (hi << 16));
}

uint16_t DI_16(int16_t slot) { return (uint16_t)~InPortW((uint16_t)(Base(slot) + DIO_IN_LOW)); }
uint8_t DI_8(int16_t slot) { return (uint8_t)~InPortB((uint16_t)(Base(slot) + DIO_IN_LOW)); }

void UDIO_DO16(int16_t slot, uint16_t value) { OutPortW((uint16_t)(Base(slot) + UDIO_OUT), value); }

uint16_t UDIO_ReadConfig_16(int16_t slot) { return (uint16_t)~InPortW((uint16_t)(Base(slot) + UDIO_CONFIG)); }
void UDIO_WriteConfig_16(int16_t slot, uint16_t value) {
  OutPortW((uint16_t)(Base(slot) + UDIO_CONFIG), (uint16_t)~value);
}

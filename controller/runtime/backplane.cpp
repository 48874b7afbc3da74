#include "backplane.h"

FarPtr BA56912 = MkFp(OS_DATA_SEG, OS_SHADOW_OFF);
uint16_t SlotAddr[SLOT_COUNT] = {0x80, 0xA0, 0xC0, 0xE0, 0x140, 0x160, 0x180, 0x1A0};
FarPtr ModuleType = MkFp(OS_DATA_SEG, OS_MODULE_TYPE_OFF);
FarPtr NameOfModule = MkFp(OS_DATA_SEG, OS_MODULE_NAME_OFF);
FarPtr LedData32 = MkFp(OS_DATA_SEG, OS_LED_OFF);
int16_t __LastQ4tSlot = 0;
int16_t __InChangeSlot = 0;
int16_t NumberOfSlot = 4;

// ---- latch A through its shadow

// Writes the shadow and then latch A with its low byte; the caller has interrupts disabled.
static void WriteLatchA(uint16_t shadow) {
  PokeW(BA56912, shadow);
  OutPortB(BP_LATCH_A, (uint8_t)shadow);
}

// Slot s becomes the only selected slot. The latch that deselects the other group is
// written first, so two slots are never selected at once.
void ChangeToSlot(int16_t slot) {
  if (slot < SLOT_MIN || slot > SLOT_MAX) return;
  CpuFlags f = SaveFlags();
  DisableInts();
  __LastQ4tSlot = slot;
  __InChangeSlot = 1;
  uint16_t lines = (uint16_t)(PeekW(BA56912) & LA_LINES_MASK);
  if (slot < 4) {
    OutPortB(BP_LATCH_B, LB_INT_LINES);
    WriteLatchA((uint16_t)(lines | (1u << slot)));
  } else {
    WriteLatchA(lines);
    OutPortB(BP_LATCH_B, (uint8_t)((1u << slot) | LB_INT_LINES));
  }
  __InChangeSlot = 0;
  RestoreFlags(f);
}

static void SetLatchABit(int bit, int16_t flag) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t shadow = PeekW(BA56912);
  if (flag) shadow = (uint16_t)(shadow | (1u << bit));
  else shadow = (uint16_t)(shadow & ~(1u << bit));
  WriteLatchA(shadow);
  RestoreFlags(f);
}

void SetA9(int16_t flag) { SetLatchABit(LA_A9_BIT, flag); }
void SetA12(int16_t flag) { SetLatchABit(LA_A12_BIT, flag); }
void SetB1A5(int16_t flag) { SetLatchABit(LA_B1A5_BIT, flag); }
void SetB1A6(int16_t flag) { SetLatchABit(LA_B1A6_BIT, flag); }

uint16_t GetB1A5A6(void) {
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t v = (uint16_t)(PeekW(BA56912) & LA_B1A5A6_MASK);
  RestoreFlags(f);
  return v;
}

// Keeps bits 0-5 of the shadow and takes bits 6 and up from the value.
static void ReplaceB1A5A6(uint16_t high) {
  CpuFlags f = SaveFlags();
  DisableInts();
  WriteLatchA((uint16_t)((PeekW(BA56912) & LA_KEEP_BELOW_B1A5) | high));
  RestoreFlags(f);
}

void RestoreB1A5A6(uint16_t value) { ReplaceB1A5A6(value); }
void SetB1A5A6(uint16_t value) { ReplaceB1A5A6((uint16_t)((value & 3u) << LA_B1A5_BIT)); }

// ---- latch B: the slot interrupt lines, keeping the select bit of a slot 4-7

static uint8_t SelectBitsB(void) { return (uint8_t)((1u << __LastQ4tSlot) & LB_SELECT_MASK); }

// Only the four line bits of the mask are taken: the others would flip slot select bits.
void ClrSlotInt(uint16_t mask) {
  uint8_t on = (uint8_t)(SelectBitsB() | LB_INT_LINES);
  OutPortB(BP_LATCH_B, (uint8_t)(on ^ (mask & LB_INT_LINES)));
  OutPortB(BP_LATCH_B, on);
}

void ClrAllSlotInt(void) {
  OutPortB(BP_LATCH_B, SelectBitsB());
  OutPortB(BP_LATCH_B, (uint8_t)(SelectBitsB() | LB_INT_LINES));
}

void DisableNMI(void) { OutPortB(BP_LATCH_B, SelectBitsB()); }
void EnableNMI(void) { OutPortB(BP_LATCH_B, (uint8_t)(SelectBitsB() | LB_INT_LINES)); }

// ---- inputs

uint16_t GetSlotInt(void) { return (uint16_t)(InPortB(BP_SLOT_INT) & SI_LINES_MASK); }

int16_t GetNumberOfSlot(void) {
  NumberOfSlot = (InPortB(BP_SLOT_INT) & SI_CODE_MASK) == SI_CODE_EIGHT_SLOTS ? 8 : 4;
  return NumberOfSlot;
}

uint16_t GetNetId(void) { return (uint16_t)(~InPortB(BP_NET_ID) & 0xFFu); }

// ---- per-slot records: v into the LED entry, NOT v into the digital-output entry, over
// the low 8, 16 or 32 bits; the entries' other bits stay as they were.

static FarPtr Entry(FarPtr record, int16_t slot) { return FpAdd(record, (uint16_t)(4u * ((uint16_t)slot & SLOT_MASK))); }

void ShowLED8(int16_t slot, uint8_t value) {
  PokeB(Entry(LedData32, slot), value);
  if (DIOData32) PokeB(Entry(DIOData32, slot), (uint8_t)~value);
}

void ShowLED16(int16_t slot, uint16_t value) {
  PokeW(Entry(LedData32, slot), value);
  if (DIOData32) PokeW(Entry(DIOData32, slot), (uint16_t)~value);
}

void ShowLED32(int16_t slot, uint32_t value) {
  PokeL(Entry(LedData32, slot), value);
  if (DIOData32) PokeL(Entry(DIOData32, slot), ~value);
}

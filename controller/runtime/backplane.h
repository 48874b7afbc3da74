// The controller library's backplane access: slot selection (the slot whose module COM0
// reaches), the lines A9, A12, B1A5 and B1A6, the four slot interrupt lines, the slot-count
// and network-identifier inputs, and the OS's per-slot LED and digital-output records.
#ifndef Q4T_CTL_BACKPLANE_H
#define Q4T_CTL_BACKPLANE_H

#include <stdint.h>

#include "libsetup.h"
#include "target.h"

// Backplane registers (8-bit I/O ports).
#define BP_LATCH_A 0x0000u   // write-only: select slots 0-3 (bits 0-3), A9, A12, B1A5, B1A6
#define BP_NET_ID 0x0100u    // read: NOT the network identifier
#define BP_SLOT_INT 0x01C0u  // read: slot interrupt lines (bits 0-3), backplane code (bits 4-7)
#define BP_LATCH_B 0x01E0u   // write-only: slot interrupt lines (bits 0-3), select slots 4-7

// Latch A bits (its value lives in the OS shadow word, whose bits 8-15 are no part of it).
#define LA_LINES_MASK 0x00F0u
#define LA_A9_BIT 4
#define LA_A12_BIT 5
#define LA_B1A5_BIT 6
#define LA_B1A6_BIT 7
#define LA_B1A5A6_MASK 0x00C0u
#define LA_KEEP_BELOW_B1A5 0x003Fu

// Latch B bits.
#define LB_INT_LINES 0x0Fu
#define LB_SELECT_MASK 0xF0u

// Slot interrupt input.
#define SI_LINES_MASK 0x0Fu
#define SI_CODE_MASK 0xF0u
#define SI_CODE_EIGHT_SLOTS 0x50u

#define OS_SHADOW_OFF 0x007Eu
#define OS_MODULE_TYPE_OFF 0x0038u
#define OS_MODULE_NAME_OFF 0x0030u
#define OS_LED_OFF 0x004Cu

#define SLOT_MIN 0
#define SLOT_MAX 7
#define SLOT_MASK 7u

extern FarPtr BA56912;  // the shadow of latch A
extern uint16_t SlotAddr[SLOT_COUNT];
extern FarPtr ModuleType;
extern FarPtr NameOfModule;
extern FarPtr LedData32;  // 8 entries of 32 bits
extern int16_t __LastQ4tSlot;
extern int16_t __InChangeSlot;
extern int16_t NumberOfSlot;

void ChangeToSlot(int16_t slot);
void SetA9(int16_t flag);
void SetA12(int16_t flag);
void SetB1A5(int16_t flag);
void SetB1A6(int16_t flag);
uint16_t GetB1A5A6(void);
void RestoreB1A5A6(uint16_t value);
void SetB1A5A6(uint16_t value);
void ClrSlotInt(uint16_t mask);
void ClrAllSlotInt(void);
void DisableNMI(void);
void EnableNMI(void);
uint16_t GetSlotInt(void);
int16_t GetNumberOfSlot(void);
uint16_t GetNetId(void);
void ShowLED8(int16_t slot, uint8_t value);
void ShowLED16(int16_t slot, uint16_t value);
void ShowLED32(int16_t slot, uint32_t value);

#endif

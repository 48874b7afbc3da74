#include "canpio.h"

#include "pcb.h"
#include "target.h"

static void SetBits(uint16_t reg, uint16_t bits) {
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(reg, (uint16_t)(InPortW(reg) | bits));
  RestoreFlags(f);
}

static void ClearBits(uint16_t reg, uint16_t bits) {
  CpuFlags f = SaveFlags();
  DisableInts();
  OutPortW(reg, (uint16_t)(InPortW(reg) & ~bits));
  RestoreFlags(f);
}

void ErrorLEDOn(void) { ClearBits(PCB_PIO_DATA1, PIO1_ERROR_LED); }
void ErrorLEDOff(void) { SetBits(PCB_PIO_DATA1, PIO1_ERROR_LED); }
void ActivityLEDOn(void) { ClearBits(PCB_PIO_DATA1, PIO1_ACTIVITY_LED); }
void ActivityLEDOff(void) { SetBits(PCB_PIO_DATA1, PIO1_ACTIVITY_LED); }
void SetPio29(void) { SetBits(PCB_PIO_DATA1, PIO1_BOARD_LINE); }
void ClearPio29(void) { ClearBits(PCB_PIO_DATA1, PIO1_BOARD_LINE); }

// The reset pulse is two consecutive data writes, with no delay between them.
void ResetCanChip(void) {
  SetBits(PCB_PIO_MODE1, PIO1_CAN_RESET);
  ClearBits(PCB_PIO_DIR1, PIO1_CAN_RESET);
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t v = InPortW(PCB_PIO_DATA1);
  OutPortW(PCB_PIO_DATA1, (uint16_t)(v & ~PIO1_CAN_RESET));
  OutPortW(PCB_PIO_DATA1, (uint16_t)(v | PIO1_CAN_RESET));
  RestoreFlags(f);
}

void InitCanPio(void) {
  SetBits(PCB_PIO_MODE1, PIO1_INIT_LINES);
  ClearBits(PCB_PIO_DIR1, PIO1_INIT_LINES);
  ErrorLEDOff();
  ActivityLEDOff();
  SetPio29();
  ResetCanChip();
}

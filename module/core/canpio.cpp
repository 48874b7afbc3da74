/*
 * Switches the board lines through bits of the PIO group 1 registers. InitCanPio sets their mode
 * and direction, gives them their starting levels and ends with the controller's reset pulse.
 */
#include "canpio.h"

#include "pcb.h"
#include "syslib.h"
#include "target.h"

void ErrorLEDOn(void) { PortClearBits(PCB_PIO_DATA1, PIO1_ERROR_LED); }
void ErrorLEDOff(void) { PortSetBits(PCB_PIO_DATA1, PIO1_ERROR_LED); }
void ActivityLEDOn(void) { PortClearBits(PCB_PIO_DATA1, PIO1_ACTIVITY_LED); }
void ActivityLEDOff(void) { PortSetBits(PCB_PIO_DATA1, PIO1_ACTIVITY_LED); }
void SetPio29(void) { PortSetBits(PCB_PIO_DATA1, PIO1_BOARD_LINE); }
void ClearPio29(void) { PortClearBits(PCB_PIO_DATA1, PIO1_BOARD_LINE); }

// The reset pulse is two consecutive data writes, with no delay between them.
void ResetCanChip(void) {
  PortSetBits(PCB_PIO_MODE1, PIO1_CAN_RESET);
  PortClearBits(PCB_PIO_DIR1, PIO1_CAN_RESET);
  // Both writes come from one read, so an LED switched by CanIsr in between would be undone;
  // interrupts stay off until the reset line is high again.
  CpuFlags f = SaveFlags();
  DisableInts();
  uint16_t v = InPortW(PCB_PIO_DATA1);
  OutPortW(PCB_PIO_DATA1, (uint16_t)(v & ~PIO1_CAN_RESET));
  OutPortW(PCB_PIO_DATA1, (uint16_t)(v | PIO1_CAN_RESET));
  RestoreFlags(f);
}

void InitCanPio(void) {
  PortSetBits(PCB_PIO_MODE1, PIO1_INIT_LINES);
  PortClearBits(PCB_PIO_DIR1, PIO1_INIT_LINES);
  ErrorLEDOff();
  ActivityLEDOff();
  SetPio29();
  ResetCanChip();
}

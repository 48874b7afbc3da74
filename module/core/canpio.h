// The board lines of the CAN interface, all on PIO group 1: the controller's reset,
// the two LEDs and PIO29. Every switch is one protected read-modify-write of the data
// register, because the CAN interrupt switches LEDs on while the loop switches them off.
#ifndef Q4T_CANPIO_H
#define Q4T_CANPIO_H

#include <stdint.h>

#define PIO1_CAN_RESET 0x0004u    // PIO18: controller hardware reset, active low
#define PIO1_ERROR_LED 0x0200u    // PIO25: error LED, lit when low
#define PIO1_ACTIVITY_LED 0x0400u // PIO26: activity LED, lit when low
#define PIO1_BOARD_LINE 0x2000u   // PIO29: board line, high during set-up, low afterwards
#define PIO1_INIT_LINES (PIO1_ERROR_LED | PIO1_ACTIVITY_LED | PIO1_BOARD_LINE)

void InitCanPio(void);
void ResetCanChip(void);
void ErrorLEDOn(void);
void ErrorLEDOff(void);
void ActivityLEDOn(void);
void ActivityLEDOff(void);
void SetPio29(void);
void ClearPio29(void);

#endif

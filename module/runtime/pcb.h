// The processor's peripheral block registers that the system code uses (I/O addresses).
#ifndef Q4T_PCB_H
#define Q4T_PCB_H

// Interrupt controller
#define PCB_EOI 0xFF22u            // end of interrupt: write the type for a specific EOI
#define PCB_INT0_CTL 0xFF38u       // INT0 control: bits 2-0 priority, bit 3 mask, bit 4 level mode
#define PCB_SP1_INT_CTL 0xFF42u    // serial port 1 interrupt control
#define INT_TYPE_INT0 0x0Cu
#define INT_TYPE_SP1 0x11u

// PIO group 0 (lines 0-15) and group 1 (lines 16-31): a line is an output when its
// mode bit is 1 and its direction bit 0.
#define PCB_PIO_MODE0 0xFF70u
#define PCB_PIO_DIR0 0xFF72u
#define PCB_PIO_DATA0 0xFF74u
#define PCB_PIO_MODE1 0xFF76u
#define PCB_PIO_DIR1 0xFF78u
#define PCB_PIO_DATA1 0xFF7Au
#define PIO0_WDT_PULSE 0x0200u     // PIO9: the board's watchdog pulse line

// Watchdog: the bytes AAh then 55h restart its count.
#define PCB_WDT_CON 0xFFE6u
#define WDT_RESTART_1 0xAAu
#define WDT_RESTART_2 0x55u

// System configuration: bits 8 and 10 switch off the drive of clock outputs A and B.
#define PCB_SYS_CONFIG 0xFFF0u
#define SYSCFG_CLKOUTA_OFF 0x0100u
#define SYSCFG_CLKOUTB_OFF 0x0400u

// Processor release level: this value marks the 80 MHz processor.
#define PCB_RELEASE_LEVEL 0xFFF4u
#define RELEASE_80MHZ 0x85D9u

#endif

// Bit-timing calculator: bus timing register values (BTR0, BTR1) for an arbitrary
// CAN bit rate, for the controller's 16 MHz oscillator (8 MHz system clock, one time
// quantum = prescaler x 125 ns). The pair it returns is meant for SetCanBaud with a
// rate that matches no table rate (raw timing). Pure computation: it never touches
// the controller or the configuration store. Offered to variant modules.
#ifndef Q4T_BITTIMING_H
#define Q4T_BITTIMING_H

#include <stdint.h>

// Result code: rate below the lowest rate, tolerance not above 0, or no timing found
// within the tolerance.
#define CanErrNoTiming 30

// Bus timing register fields as the calculator encodes them.
// BTR0: bits 7-6 SJW - 1, bits 5-0 prescaler - 1.
#define BTR0_SJW_SHIFT 6
#define BTR0_BRP_MASK 0x3Fu
// BTR1: bit 7 sampling mode (0 = single sampling), bits 6-4 TSEG2 - 1, bits 3-0 TSEG1 - 1.
#define BTR1_SAM 0x80u
#define BTR1_TSEG2_SHIFT 4
#define BTR1_TSEG1_MASK 0x0Fu

// Finds a timing for `rate` bit/s whose achieved rate lies strictly within the
// relative `tolerance` (0.01 = 1 %), preferring, in search order, a smaller error and
// then a later sample point. On success writes the achieved rate, BTR0 and BTR1 and
// returns 0; otherwise returns CanErrNoTiming and writes nothing.
int16_t CalcCanBitTiming(uint32_t rate, uint32_t* achieved, uint8_t* btr0, uint8_t* btr1,
                         float tolerance);

#endif

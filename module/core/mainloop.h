// Start-up and the service loop: what the rest of the core shares with them.
#ifndef Q4T_MAINLOOP_H
#define Q4T_MAINLOOP_H

#include <stdint.h>

#include "target.h"

// Service-loop passes since the last received frame; the receive interrupt sets it to 0.
extern volatile uint16_t RxLedCount;
// The processor's reset entry, FFFF:0000, which RestartModule calls.
#define RESET_ENTRY_SEG 0xFFFFu
#define RESET_ENTRY_OFF 0x0000u
extern FarCode RebootVector;

// Passes whose RxLedCount is at most this leave the activity LED alone.
#define ACTIVITY_LED_PASSES 100u
// Passes of the error-LED counter before the controller's status is tested.
#define ERROR_LED_PASSES 50000u

// Host link as the core opens it at start, whatever the stored link settings say.
#define HOST_BAUD 114900UL
#define HOST_DATA_BITS 8
#define HOST_PARITY 0
#define HOST_STOP_BITS 1
#define HOST_IDLE_LIMIT 60000UL

// Gives back the vectors the runtime's services took, closes the host link, resets the
// CAN driver and restarts the processor; never returns.
void RestartModule(void);

#endif

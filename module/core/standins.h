// Stand-ins for capabilities that are not built yet. Each block goes away when the
// capability lands: delete it here and in standins.cpp, and include the real header in
// main.cpp instead. A stand-in does nothing and reports success.
#ifndef Q4T_STANDINS_H
#define Q4T_STANDINS_H

#include <stdint.h>

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void);
extern uint8_t bQuiet;

#endif

#include "standins.h"

#include "target.h"

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void) {}
uint8_t bQuiet;

#include "standins.h"

#include "target.h"

// ---- stand-in until the configuration store lands
void LoadModuleConfig(void) {}
int16_t StoreCanBaud(uint8_t, uint8_t, uint8_t) { return 0; }
int16_t StoreCanAccMask(const uint8_t*, const uint8_t*) { return 0; }

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void) {}

#include "standins.h"

#include "target.h"

// ---- stand-in until the configuration store lands
void LoadModuleConfig(void) {}
int16_t StoreCanBaud(uint8_t, uint8_t, uint8_t) { return 0; }
int16_t StoreCanAccMask(const uint8_t*, const uint8_t*) { return 0; }

// ---- stand-in until the serial driver and the host command receiver land
int16_t InstallCom_1(uint32_t, int16_t, int16_t, int16_t) { return 0; }
int16_t ClearCom_1(void) { return 0; }
int16_t RestoreCom_1(void) { return 0; }
void ReceiveHostCommand(void) {}
uint32_t IdleLimit;
uint32_t IdleCount;

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void) {}

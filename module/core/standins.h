// Stand-ins for capabilities that are not built yet. Each block goes away when the
// capability lands: delete it here and in standins.cpp, and include the real header in
// main.cpp instead. A stand-in does nothing and reports success.
#ifndef Q4T_STANDINS_H
#define Q4T_STANDINS_H

#include <stdint.h>

// ---- stand-in until the configuration store lands
void LoadModuleConfig(void);
// The bit rate (index, BTR0, BTR1) and the filter (ACR0-3, AMR0-3) into ModuleConfig.
int16_t StoreCanBaud(uint8_t index, uint8_t btr0, uint8_t btr1);
int16_t StoreCanAccMask(const uint8_t acc[4], const uint8_t mask[4]);

// ---- stand-in until the host command interpreter lands
void ExecuteHostCommand(void);

#endif

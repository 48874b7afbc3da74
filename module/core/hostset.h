// Host settings, identification and restart commands ("P", "#", "$", "R").
#ifndef Q4T_HOSTSET_H
#define Q4T_HOSTSET_H

#include <stdint.h>

extern uint8_t UserIdFlag;
extern uint32_t UserId;
extern uint8_t HostBaudIndex, HostDataBits, HostParity;
extern const uint32_t HostBaudTable[8];

// Each returns 1 when the command has sent its own reply (or deliberately none), 0 when
// the generic reply ends it.
uint8_t CmdSettings(void);
uint8_t CmdQuery(void);
uint8_t CmdGetModuleName(void);
uint8_t CmdReboot(void);

// Sends the module name "!00Q4TCAN" on the host link, without a CR, whatever quiet mode
// says; the result of ToComStr_1.
int16_t SendModuleName(void);

#endif

// The module edition's serial port 1, the host link: the shared driver (comdrv.h) on
// processor serial port 1 with its record Com_1 and its named operations.
#ifndef Q4T_COM_H
#define Q4T_COM_H

#include "comdrv.h"

extern ComPort Com_1;

COM_PORT_DECLS(1);
void InstallComInputData_1(ComInputHook hook);

#endif

// The module edition's serial port 1.
#include "com.h"

// Binds the shared driver to one port record: the interrupt handler passes received bytes through
// the hook into the ring that ReadCom_1 empties.
ComPort Com_1 = ComPortAtLoad(&ComPort1Const, Serial_Isr_1, PutInputData_1, COM1_IN_BUF_SIZE, COM1_OUT_BUF_SIZE,
                              COM1_TIMEOUT, 0, 0);

COM_PORT_ENTRIES(1, Com_1)
COM_PORT_PLAIN_ENTRIES(1, Com_1)
void InstallComInputData_1(ComInputHook hook) { ComInstallInputData(&Com_1, hook); }
int16_t ReadCom_1(void) { return ComRead(&Com_1); }

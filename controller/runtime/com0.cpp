// COM0: the shared serial driver on the processor's serial port 0, which the backplane
// routes to the selected slot.
#include "comports.h"

ComPort Com_0 = ComPortAtLoad(&ComPort0Const, Serial_Isr_0, PutInputData_0, COM0_IN_BUF_SIZE, COM0_OUT_BUF_SIZE,
                              COM0_TIMEOUT, 0, SetTriggerLevel0);

COM_PORT_ENTRIES(0, Com_0)
COM_PORT_PLAIN_ENTRIES(0, Com_0)
void _InstallComInputData(ComInputHook hook) { ComInstallInputData(&Com_0, hook); }
int16_t ReadCom_0(void) { return ComReadInstalled(&Com_0); }

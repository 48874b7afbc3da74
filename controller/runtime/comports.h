// The controller library's serial ports COM0 to COM4 and the dispatch by port number.
//
// COM0 and COM1 are the processor's serial ports 0 and 1, each the shared per-port driver
// (comdrv.h) with its record: Com_0 (FF80h-FF88h, FF44h, type 14h, rings 256/256, send
// time-out 5 ticks) and Com_1 (FF10h-FF18h, FF42h, type 11h, rings 1024/1024, 10 ticks).
// Their InstallCom also sets TriggerLevel[0] to 1 once the receiver is emptied. COM1 adds
// XON/XOFF flow control and frames of 7 data bits and 2 stop bits, built from 8-bit frames
// whose bit 7 a byte modifier (_Modify_Data) computes.
//
// COM2 to COM4 are the 16550-type UARTs (uart.h).
//
// Beyond the plain reading of the interfaces: ReadCom_0 and ReadCom_1 on a port that is
// not installed return ComErrNoData (IsCom_0 and IsCom_1 answer 0), never a read of
// freed ring storage.
#ifndef Q4T_CTL_COMPORTS_H
#define Q4T_CTL_COMPORTS_H

#include <stdint.h>

#include "comdrv.h"
#include "target.h"

enum { ComErrPort = -1 };  // a port number outside 0 to 4

#define COM_PORTS 5
#define COM_XON 0x11u
#define COM_XOFF 0x13u

// The receive trigger levels: entry 0 for COM0 and COM1, 1 to 3 for COM2 to COM4.
extern uint16_t TriggerLevel[4];

// ---- COM0 (its constants and ring sizes are the driver's port 0 ones, comdrv.h)
extern ComPort Com_0;
COM_PORT_DECLS(0);
void _InstallComInputData(ComInputHook hook);

// ---- COM1
extern ComPort Com_1;
COM_PORT_DECLS(1);
void InstallComInputData_1(ComInputHook hook);
void SetXonXoffControlMode_1(uint16_t mode);
void CheckXonXoff_1(void);

extern uint16_t _Stop2_1;     // index into _Modify_Data of the modifier of sent bytes; 0: off
extern int16_t SizeToXoff_1;  // an XOFF is requested below this much free receive space
extern int16_t SizeToXon_1;   // the XON goes out above this much
extern volatile uint8_t ReceiveXoff_1;  // the peer has paused this port
extern volatile uint8_t NeedXoff_1;     // an XOFF waits to be sent
extern volatile uint8_t SendXoff_1;     // this port's XOFF is out, its XON not yet
extern volatile uint8_t bUseXonXoff_1;  // flow control on

typedef uint8_t (*ComModifier)(uint8_t b);
extern const ComModifier _Modify_Data[4];
uint8_t ModifyData_None(uint8_t b);
uint8_t ModifyData_Even(uint8_t b);  // bit 7 makes the 8 bits even
uint8_t ModifyData_Odd(uint8_t b);   // bit 7 makes them odd
uint8_t ModifyData_Mark(uint8_t b);  // bit 7 set

// ---- dispatch
extern int16_t (*const IsCom_[COM_PORTS])(void);
extern int16_t (*const ReadCom_[COM_PORTS])(void);
int16_t Chk_Port(int16_t port);
int16_t IsCom(int16_t port);
int16_t ReadCom(int16_t port);

// For the controller's editions of ReadCom: ComRead, with ComErrNoData for a port that is
// not installed.
int16_t ComReadInstalled(ComPort* p);
// The install step of COM0 and COM1.
void SetTriggerLevel0(void);

#endif

// The dispatch by port number over COM0 to COM4, and what the ports share.
#include "comports.h"
#include "uart.h"

uint16_t TriggerLevel[4] = {1, 1, 8, 8};

int16_t (*const IsCom_[COM_PORTS])(void) = {IsCom_0, IsCom_1, IsCom_2, IsCom_3, IsCom_4};
int16_t (*const ReadCom_[COM_PORTS])(void) = {ReadCom_0, ReadCom_1, ReadCom_2, ReadCom_3, ReadCom_4};

int16_t Chk_Port(int16_t port) { return port < 0 || port >= COM_PORTS ? ComErrPort : 0; }

int16_t IsCom(int16_t port) {
  // The check must come first because the port number indexes the table directly: -1 or 5 would
  // call through memory outside it.
  if (Chk_Port(port) != 0) return ComErrPort;
  return IsCom_[port]();
}

int16_t ReadCom(int16_t port) {
  if (Chk_Port(port) != 0) return ComErrPort;
  return ReadCom_[port]();
}

// Only this one error is translated; a byte and every other result of ComRead pass through
// unchanged.
int16_t ComReadInstalled(ComPort* p) {
  int16_t r = ComRead(p);
  return r == ComErrNotInstalled ? (int16_t)ComErrNoData : r;
}

void SetTriggerLevel0(void) { TriggerLevel[0] = 1; }

// The maker libraries' test side: every call is logged (operation, arguments, bytes put
// on the line, result, time), the next result of an operation can be forced (the call
// then does nothing but log and return it), and the libraries' state can be read and
// reset. Platform code, not included by the programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "panelworld.h"

namespace panel::maker {

struct Call {
  std::string op;             // "Open_Com", "Close_Com", "Send_Cmd", "Receive_Cmd", "ChangeSlotToQ4T", "Q4TCANInit", "SendCmdBufn"
  std::vector<int64_t> args;  // the numeric arguments in order (buffers as their bytes below)
  std::string bytes;          // what the call put on the line, or the line delivered by Receive_Cmd
  int64_t result = 0;
  bool forced = false;
  Micros at = 0;
};

// The latest calls (a long run keeps the last 100000 or so).
const std::vector<Call>& Calls();
// The calls of one operation.
std::vector<Call> CallsOf(const std::string& op);
void ClearCalls();
// Forces the result of the next call of `op` (queued: several forces apply in order).
void ForceNext(const std::string& op, int64_t result);
// Closes every port, empties the rings, forgets the forces, the log and the selection.
void Reset();

bool PortIsOpen(int port);
int SelectedSlot();                  // -1 before any selection
uint64_t DroppedBytes(int port);     // bytes that found the receive ring full
// The bytes put on a port's line since the last Reset, in order (the latest 64 KiB or so).
std::string LineBytes(int port);

// The backplane port of the line whose CAN library is linked (Q4TCAN_Lumo 0, Q4TCAN 1).
int LinePort();

// Logging and forcing for the libraries themselves.
void Log(Call c);
// A forced result for c.op: logged with c, taken into c.result; false when none.
bool LogForced(Call& c);
void SetSelectedSlot(int slot);
void ResetLog();

}  // namespace panel::maker

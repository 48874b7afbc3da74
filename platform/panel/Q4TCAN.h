// Q4TCAN (Tarvo builds) and Q4TCAN_Lumo (Lumo builds): the CAN-module library of the
// panel controllers (stand-in). One source, built twice: Q4TCAN talks on Sivra port 1,
// Q4TCAN_Lumo on Sivra port 0 (the line's backplane port), so neither call takes a port.
// The port must have been opened with Sivra's Open_Com.
//
// Meanings of ours:
// - Q4TCANInit(bitRate, btr0, btr1, accCode, accMask, quiet, singleRx) sets the module in
//   the routed slot up with HostLink settings commands, each sent after the reply to the
//   one before (commands sent back to back would merge in the module's receiver):
//   1. "P00" + the single-frame digit: quiet mode off first, since a module with a blank
//      EEPROM starts quiet and would not answer what follows. Its ">" comes only when
//      quiet mode was off already; none within Q4TCAN_QUIET_WAIT_MS is no error.
//   2. "P1" + the rate index + "0000" for a rate of the module's table (5000, 10000,
//      20000, 25000, 50000, 100000, 125000, 200000, 250000, 500000, 800000, 1000000
//      bit/s), else "P1C" + btr0 + btr1 (the raw pair, two hex digits each).
//   3. "P2" + accCode + accMask, eight hex digits each.
//   4. Only when quiet is not 0: "P01" + the single-frame digit.
//   Every command ends with CR. A reply is a line that is exactly ">" (done) or "?" and
//   two hex digits (refused, the result is that code, 1 to 255); other lines (a variant's
//   text lines) are skipped. No reply within Q4TCAN_REPLY_WAIT_MS is Q4TCANErrNoReply (a
//   module that restarts instead of answering, a slot without a module).
//   Returns 0 when all are done, Q4TCANErrNotOpen when the port is not open.
//   The waits are the panel controller's clock (virtual time): the rest of the
//   installation runs on while the call waits.
// - SendCmdBufn(channel, buffer, length): channel must be 0 (the one module link), else
//   Q4TCANErrArgument; puts the bytes on the link unchanged, nothing added; 0 when sent,
//   Q4TCANErrNotOpen on a closed port.
#pragma once
#include <cstdint>

#include "wintypes.h"

enum Q4TCANErr : int32_t {
  Q4TCANErrNotOpen = -1,   // the line's port is not open
  Q4TCANErrNoReply = -2,   // no reply within the time-out
  Q4TCANErrArgument = -3,  // bad argument
};

#define Q4TCAN_QUIET_WAIT_MS 50
#define Q4TCAN_REPLY_WAIT_MS 500

int32_t Q4TCANInit(DWORD bitRate, BYTE btr0, BYTE btr1, DWORD accCode, DWORD accMask, BYTE quiet, BYTE singleRx);
int SendCmdBufn(BYTE channel, const BYTE* buffer, WORD length);

// Sivra: the panel controller's serial-port library (stand-in). Ports 0 to 3 exist; on a
// panel controller the line's backplane port (0 on Lumo, 1 on Tarvo) leads to the slot
// that TarvoSDK's ChangeSlotToQ4T selects; the other ports lead nowhere.
//
// Meanings of ours (the maker's documentation is not at hand):
// - Results: 0 success, else one of the SivraErr codes below (DWORD).
// - Open_Com(port, baud, dataBits, parity, lineOption): baud 1200 to 115200, dataBits 7
//   or 8, parity 0 none, 1 even, 2 odd, else SivraErrFormat; lineOption 0 or 1 (recorded;
//   it selects nothing on our backplane), else SivraErrArgument. A port already open gives
//   SivraErrOpen (the programs then close and open again). Opening empties the port's
//   receive ring. One stop bit.
// - Close_Com(port): 0 when it closed the port or the port was already closed.
// - Send_Cmd(port, text, option): the text as one command line: trailing CR and LF are
//   dropped and one CR (0Dh) is sent in their place ("_A1000\n" goes out as 5F 41 31 30
//   30 30 0D). A closed port gives SivraErrNotOpen and sends nothing. option is unused.
// - Receive_Cmd(port, line, waitMs, option, delivered): never waits (waitMs and option
//   are recorded only, so a dialog polling every 5 ms is never held). If the receive ring
//   holds a complete line (up to a CR), the bytes before the CR are stored in `line`,
//   at most 55 of them, and 0-terminated, so 56 bytes always suffice; the rest of a longer
//   line up to its CR is dropped; an LF at the start of a line is dropped (a module's text
//   lines end with CR LF); *delivered (when not NULL) is the count stored; result 0.
//   Without a complete line: SivraErrNoLine, the partial line stays in the ring.
// - The receive ring holds 1024 bytes; bytes arriving at a full ring are dropped (and
//   counted, see panelmaker.h).
#pragma once
#include "wintypes.h"

enum SivraErr : DWORD {
  SivraErrPort = 1,      // no such port
  SivraErrOpen = 2,      // port already open
  SivraErrNotOpen = 3,   // port not open
  SivraErrFormat = 4,    // baud rate or frame format not supported
  SivraErrNoLine = 5,    // no complete line received yet
  SivraErrArgument = 6,  // bad argument
};

#define SIVRA_PORTS 4
#define SIVRA_LINE_MAX 56  // a delivered line with its terminating 0, at most

DWORD Open_Com(BYTE port, DWORD baud, int dataBits, int parity, int lineOption);
DWORD Close_Com(BYTE port);
DWORD Send_Cmd(BYTE port, const char* text, int option);
DWORD Receive_Cmd(BYTE port, char* line, DWORD waitMs, int option, DWORD* delivered);

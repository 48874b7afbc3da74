// The panel line a program is built for (PANEL_LINE_LUMO or PANEL_LINE_TARVO, set by the
// build) and the program (PANEL_PROGRAM_LINEMON, PANEL_PROGRAM_PKT_SEND or
// PANEL_PROGRAM_TIMERCTL): the serial port the dialogs pass to Sivra and the last
// argument of Open_Com.
#pragma once

#if defined(PANEL_LINE_LUMO) == defined(PANEL_LINE_TARVO)
#error "build for exactly one panel line: PANEL_LINE_LUMO or PANEL_LINE_TARVO"
#endif

#if defined(PANEL_LINE_LUMO)
#define PANEL_COM_PORT 0
#define PANEL_OPEN_LAST 0
#else
#define PANEL_COM_PORT 1
#define PANEL_OPEN_LAST 1
#endif

#if defined(PANEL_PROGRAM_LINEMON) + defined(PANEL_PROGRAM_PKT_SEND) + defined(PANEL_PROGRAM_TIMERCTL) != 1
#error "build exactly one program: PANEL_PROGRAM_LINEMON, PANEL_PROGRAM_PKT_SEND or PANEL_PROGRAM_TIMERCTL"
#endif

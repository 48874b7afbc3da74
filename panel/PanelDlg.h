// The dialog class of the program being built.
#pragma once
#include "PanelLine.h"

#if defined(PANEL_PROGRAM_LINEMON)
#include "LineMonDlg.h"
typedef CLineMonDlg CPanelDlg;
#elif defined(PANEL_PROGRAM_PKT_SEND)
#include "PktSendDlg.h"
typedef CPktSendDlg CPanelDlg;
#else
#include "TimerCtlDlg.h"
typedef CTimerCtlDlg CPanelDlg;
#endif

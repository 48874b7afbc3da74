// Resource ids of the dialog programs. The Tarvo line monitor numbers its controls
// otherwise; every other program and line uses the first table.
#pragma once
#include "PanelLine.h"

#define IDD_MAIN_DIALOG 102
#define IDI_APP_ICON 128

#if defined(PANEL_LINE_TARVO) && defined(PANEL_PROGRAM_LINEMON)
#define IDC_SLOT 1000
#define IDC_RECEIVE 1001
#define IDC_BAUD 1002
#define IDC_CONFIGURE 1003
#define IDC_START 1004
#define IDC_STOP 1005
#define IDC_EXIT 1006
#else
#define IDC_SLOT 1000
#define IDC_BAUD 1001
#define IDC_CONFIGURE 1002
#define IDC_START 1003
#define IDC_SEND1 1003
#define IDC_SEND 1003
#define IDC_STOP 1004
#define IDC_SEND2 1004
#define IDC_EXIT 1005
#define IDC_RECEIVE 1006
#endif

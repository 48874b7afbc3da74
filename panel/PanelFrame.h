// What the three dialogs share: the upper row that configures the module (slot box,
// bit-rate combo box, "Configure") and the dialog's start.
#pragma once
#include "stdafx.h"

#define PANEL_BAUD_COUNT 8

// The bit rate of each entry of the bit-rate combo box, by list index.
extern const DWORD PanelBaudRates[PANEL_BAUD_COUNT];

// After the base initialisation: the icon as the big and then the small icon, the dialog
// centred on the screen.
void PanelShowDialog(CWnd& dlg, HICON icon);

// "Configure": opens the serial link (closing and opening again when it was open), routes
// it to the slot typed in the slot box and sets the module up for the chosen bit rate;
// every failure is shown in a message box owned by `dlg`.
void PanelConfigure(CWnd& dlg, CEdit& slotEdit, CComboBox& baudCombo);

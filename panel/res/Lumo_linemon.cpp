// Resources of Lumo_linemon.
#include "panelres.h"

// Windows takes the tab order from the order of the entries: slot box, bit-rate box, "Configure",
// "Start", "Stop", "Exit", receive box; the labels have no WS_TABSTOP.
static const DLGITEMDATA items[] = {
    PANEL_LABEL(L"Slot", 14, 11, 16, 8),
    PANEL_LABEL(L"Baud Rate", 61, 11, 35, 8),
    PANEL_EDIT(IDC_SLOT, 11, 19, 35, 12),
    PANEL_COMBO(IDC_BAUD, 59, 19, 51, 75),
    PANEL_BUTTON(IDC_CONFIGURE, L"Configure", 117, 18, 39, 13),
    PANEL_BUTTON(IDC_START, L"Start", 7, 42, 39, 13),
    PANEL_BUTTON(IDC_STOP, L"Stop", 62, 42, 39, 13),
    PANEL_BUTTON(IDC_EXIT, L"Exit", 117, 42, 39, 13),
    PANEL_EDIT(IDC_RECEIVE, 7, 62, 150, 14),
};

// In dialog units: the receive box ends at 62 + 14 = 76, so a height of 89 leaves 13 below it.
PANEL_RESOURCES(L"Lumo_linemon", items, 167, 89);

// Resources of Lumo_timerctl.
#include "panelres.h"

// The labels come after the two boxes here, which leaves the tab order alone because they have no
// WS_TABSTOP.
static const DLGITEMDATA items[] = {
    PANEL_EDIT(IDC_SLOT, 11, 19, 35, 12),
    PANEL_COMBO(IDC_BAUD, 59, 19, 51, 62),
    PANEL_LABEL(L"Slot", 14, 11, 16, 8),
    PANEL_LABEL(L"Baud Rate", 61, 11, 35, 8),
    PANEL_BUTTON(IDC_CONFIGURE, L"Configure", 117, 19, 39, 13),
    PANEL_BUTTON(IDC_SEND, L"Send", 7, 42, 39, 13),
    PANEL_BUTTON(IDC_STOP, L"Stop", 62, 42, 39, 13),
    PANEL_BUTTON(IDC_EXIT, L"Exit", 117, 42, 39, 13),
};

// The lowest buttons end at 42 + 13 = 55, so a height of 68 leaves 13 units below them.
PANEL_RESOURCES(L"Lumo_timerctl", items, 167, 68);

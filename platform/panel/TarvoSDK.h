// TarvoSDK: the panel controller's backplane library (stand-in), as far as the dialog
// programs use it.
//
// Meaning of ours: ChangeSlotToQ4T(slot) routes the backplane serial line to the module
// in slot 0 to 7 and returns 0; the selection holds until changed, whether or not a port
// is open, and sends nothing on the line. A slot of 8 or more is ignored (result -1, the
// selection stays).
#pragma once
#include "wintypes.h"

int ChangeSlotToQ4T(BYTE slot);

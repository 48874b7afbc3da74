// TarvoSDK: the backplane slot router.
#include "TarvoSDK.h"

#include "panelmaker.h"

using namespace panel::maker;

// Logs each slot selection, refuses slots above 7 with -1, and passes the others on to the world.
int ChangeSlotToQ4T(BYTE slot) {
  Call c{"ChangeSlotToQ4T", {slot}, "", 0, false, 0};
  if (LogForced(c)) return int(c.result);
  if (slot > 7) {
    c.result = -1;
    Log(c);
    return -1;
  }
  SetSelectedSlot(slot);
  panel::TheWorld().SelectSlot(slot);
  Log(c);
  return 0;
}

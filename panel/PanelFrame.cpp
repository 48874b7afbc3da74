#include "PanelFrame.h"

#include "PanelLine.h"

const DWORD PanelBaudRates[PANEL_BAUD_COUNT] = {10000, 20000, 50000, 125000, 250000, 500000, 800000, 1000000};

void PanelShowDialog(CWnd& dlg, HICON icon) {
  dlg.SetIcon(icon, TRUE);
  dlg.SetIcon(icon, FALSE);
  dlg.CenterWindow();
}

// The slot box's first 9 characters as a number, the standard decimal conversion (blanks
// and a sign first, up to the first non-digit, 0 without digits); its low 8 bits.
static BYTE SlotOfBox(CEdit& slotEdit) {
  wchar_t wideSlot[10];
  char narrowSlot[10];
  slotEdit.GetWindowText(wideSlot, 10);
  WideCharToMultiByte(CP_ACP, 0, wideSlot, -1, narrowSlot, sizeof narrowSlot, NULL, NULL);
  return (BYTE)atoi(narrowSlot);
}

void PanelConfigure(CWnd& dlg, CEdit& slotEdit, CComboBox& baudCombo) {
  wchar_t text[100];
  DWORD opened = Open_Com(PANEL_COM_PORT, 115200, 8, 0, PANEL_OPEN_LAST);
  if (LOWORD(opened) != 0) {
    // Open already (an earlier "Configure"): close and open again.
    if (Close_Com(PANEL_COM_PORT) != 0) {
      dlg.MessageBox(L"Close com Err");
      return;
    }
    opened = Open_Com(PANEL_COM_PORT, 115200, 8, 0, PANEL_OPEN_LAST);
    if (LOWORD(opened) != 0) {
      wsprintf(text, L"Open Com Error, Error Code=%d", (int)LOWORD(opened));
      dlg.MessageBox(text, L"Error", MB_OK);
      return;
    }
  }

  ChangeSlotToQ4T(SlotOfBox(slotEdit));

  // Without a chosen entry (at start, or after typing into the box's edit field) there
  // is no rate to set: the module stays as it is until one is chosen.
  int index = baudCombo.GetCurSel();
  if (index < 0 || index >= PANEL_BAUD_COUNT) return;

  int32_t result = Q4TCANInit(PanelBaudRates[index], 0, 0, 0, 0xFFFFFFFF, 0, 0);
  if (result == 0) return;
  wsprintf(text, L"Q4TCAN Initialize Error, Error Code=%d", (int)result);
  dlg.MessageBox(text, L"Error", MB_OK);
  if (Close_Com(PANEL_COM_PORT) != 0) dlg.MessageBox(L"Close com Err");
}

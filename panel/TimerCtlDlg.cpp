// The timer control's own handlers: "Send" starts the module's periodic frame (once
// every 1000 ms), "Stop" stops it, each with one user command line; the destroy handling
// closes the link.
#include "TimerCtlDlg.h"

#include "PanelLine.h"

#define COMMAND_BUFFER_SIZE 100

static void SendUserCommand(const char* command) {
  char buffer[COMMAND_BUFFER_SIZE];
  snprintf(buffer, sizeof buffer, "%s", command);
  Send_Cmd(PANEL_COM_PORT, buffer, 0);
}

void CTimerCtlDlg::OnSend() { SendUserCommand("_A1000\n"); }

void CTimerCtlDlg::OnStop() { SendUserCommand("_B\n"); }

// The same as the packet sender's.
void CTimerCtlDlg::OnDestroy() {
  CDialog::OnDestroy();
  Close_Com(PANEL_COM_PORT);
}

// The line monitor's own handlers: "Start" and "Stop" run and stop the window timer that
// polls the serial link every 5 ms; each poll shows the line received, if any, as the
// whole text of the receive box; the destroy handling stops the timer and closes the link.
#include "LineMonDlg.h"

#include "PanelLine.h"

#define RECEIVE_TIMER_ID 123
#define RECEIVE_TIMER_PERIOD_MS 5
#define RECEIVE_LINE_SIZE 56  // a received line with its terminating 0
#define RECEIVE_TEXT_SIZE 100

// Starting the timer again while it runs restarts the same one.
void CLineMonDlg::OnStart() { SetTimer(RECEIVE_TIMER_ID, RECEIVE_TIMER_PERIOD_MS, NULL); }

void CLineMonDlg::OnStop() { KillTimer(RECEIVE_TIMER_ID); }

// One poll; the timer's id is not examined, the dialog has one timer.
void CLineMonDlg::OnTimer(UINT_PTR nIDEvent) {
  char line[RECEIVE_LINE_SIZE];
  DWORD delivered;
  wchar_t text[RECEIVE_TEXT_SIZE];
  DWORD result = Receive_Cmd(PANEL_COM_PORT, line, 200, 0, &delivered);
  if (LOWORD(result) == 0) {
    // The library promises a terminated line within the buffer; the last byte is made
    // the terminator all the same, so nothing past the buffer is ever read or shown.
    line[RECEIVE_LINE_SIZE - 1] = 0;
    MultiByteToWideChar(CP_ACP, 0, line, -1, text, RECEIVE_TEXT_SIZE);
    m_receiveEdit.SetWindowText(text);
  }
  CDialog::OnTimer(nIDEvent);
}

void CLineMonDlg::OnDestroy() {
  CDialog::OnDestroy();
  KillTimer(RECEIVE_TIMER_ID);
  Close_Com(PANEL_COM_PORT);
}

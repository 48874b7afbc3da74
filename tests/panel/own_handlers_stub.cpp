// The dialogs' own handlers as do-nothing stand-ins, for the frame's tests while the
// dialogs' own sources are not part of the build: the frame never calls them.
#include "PanelDlg.h"

#if defined(PANEL_PROGRAM_LINEMON)
void CLineMonDlg::OnStart() {}
void CLineMonDlg::OnStop() {}
void CLineMonDlg::OnTimer(UINT_PTR nIDEvent) { CDialog::OnTimer(nIDEvent); }
void CLineMonDlg::OnDestroy() { CDialog::OnDestroy(); }
#elif defined(PANEL_PROGRAM_PKT_SEND)
void CPktSendDlg::OnSend1() {}
void CPktSendDlg::OnSend2() {}
void CPktSendDlg::OnDestroy() { CDialog::OnDestroy(); }
#else
void CTimerCtlDlg::OnSend() {}
void CTimerCtlDlg::OnStop() {}
void CTimerCtlDlg::OnDestroy() { CDialog::OnDestroy(); }
#endif

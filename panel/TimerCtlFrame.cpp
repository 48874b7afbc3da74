// The timer control dialog's frame: construction, message map, binding, start,
// "Configure" and "Exit". Its own buttons and destroy handling are in TimerCtlDlg.cpp.
#include "TimerCtlDlg.h"

#include "PanelFrame.h"

CTimerCtlDlg::CTimerCtlDlg(CWnd* pParent) : CDialog(CTimerCtlDlg::IDD, pParent) {
  m_icon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
}

BEGIN_MESSAGE_MAP(CTimerCtlDlg, CDialog)
  ON_BN_CLICKED(IDC_CONFIGURE, OnConfigure)
  ON_BN_CLICKED(IDC_EXIT, OnExit)
  ON_BN_CLICKED(IDC_SEND, OnSend)
  ON_BN_CLICKED(IDC_STOP, OnStop)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CTimerCtlDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SLOT, m_slotEdit);
  DDX_Control(pDX, IDC_BAUD, m_baudCombo);
}

BOOL CTimerCtlDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  PanelShowDialog(*this, m_icon);
  return TRUE;
}

void CTimerCtlDlg::OnConfigure() { PanelConfigure(*this, m_slotEdit, m_baudCombo); }

// Ends the dialog; the window's destruction then runs OnDestroy, once.
void CTimerCtlDlg::OnExit() { EndDialog(IDOK); }

// The packet sender dialog's frame: construction, message map, binding, start,
// "Configure" and "Exit". Its own buttons and destroy handling are in PktSendDlg.cpp.
#include "PktSendDlg.h"

#include "PanelFrame.h"

CPktSendDlg::CPktSendDlg(CWnd* pParent) : CDialog(CPktSendDlg::IDD, pParent) {
  m_icon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
}

BEGIN_MESSAGE_MAP(CPktSendDlg, CDialog)
  ON_BN_CLICKED(IDC_CONFIGURE, OnConfigure)
  ON_BN_CLICKED(IDC_EXIT, OnExit)
  ON_BN_CLICKED(IDC_SEND1, OnSend1)
  ON_BN_CLICKED(IDC_SEND2, OnSend2)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CPktSendDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SLOT, m_slotEdit);
  DDX_Control(pDX, IDC_BAUD, m_baudCombo);
}

BOOL CPktSendDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  PanelShowDialog(*this, m_icon);
  return TRUE;
}

void CPktSendDlg::OnConfigure() { PanelConfigure(*this, m_slotEdit, m_baudCombo); }

// Ends the dialog; the window's destruction then runs OnDestroy, once.
void CPktSendDlg::OnExit() { EndDialog(IDOK); }

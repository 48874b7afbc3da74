// The line monitor dialog's frame: construction, message map, binding, start,
// "Configure" and "Exit". Its own buttons, timer and destroy handling are in
// LineMonDlg.cpp.
#include "LineMonDlg.h"

#include "PanelFrame.h"

CLineMonDlg::CLineMonDlg(CWnd* pParent) : CDialog(CLineMonDlg::IDD, pParent) {
  m_icon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
}

BEGIN_MESSAGE_MAP(CLineMonDlg, CDialog)
  ON_BN_CLICKED(IDC_CONFIGURE, OnConfigure)
  ON_BN_CLICKED(IDC_EXIT, OnExit)
  ON_BN_CLICKED(IDC_START, OnStart)
  ON_BN_CLICKED(IDC_STOP, OnStop)
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

void CLineMonDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
#if defined(PANEL_LINE_TARVO)
  DDX_Control(pDX, IDC_RECEIVE, m_receiveEdit);
  DDX_Control(pDX, IDC_BAUD, m_baudCombo);
  DDX_Control(pDX, IDC_SLOT, m_slotEdit);
#else
  DDX_Control(pDX, IDC_RECEIVE, m_receiveEdit);
  DDX_Control(pDX, IDC_SLOT, m_slotEdit);
  DDX_Control(pDX, IDC_BAUD, m_baudCombo);
#endif
}

BOOL CLineMonDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  PanelShowDialog(*this, m_icon);
  return TRUE;
}

void CLineMonDlg::OnConfigure() { PanelConfigure(*this, m_slotEdit, m_baudCombo); }

// Ends the dialog; the window's destruction then runs OnDestroy, once.
void CLineMonDlg::OnExit() { EndDialog(IDOK); }

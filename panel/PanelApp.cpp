#include "PanelApp.h"

#include "PanelDlg.h"

BEGIN_MESSAGE_MAP(CPanelApp, CWinApp)
END_MESSAGE_MAP()

CPanelApp theApp;

// The dialog is the program: when it ends, InitInstance returns FALSE and the framework
// ends the program without a message loop of its own.
BOOL CPanelApp::InitInstance() {
  CPanelDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  return FALSE;
}

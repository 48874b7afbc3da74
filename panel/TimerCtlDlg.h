// The timer control's dialog: starts and stops the module's periodic frame.
#pragma once
#include "resource.h"
#include "stdafx.h"

class CTimerCtlDlg : public CDialog {
 public:
  CTimerCtlDlg(CWnd* pParent = NULL);
  enum { IDD = IDD_MAIN_DIALOG };

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();

  afx_msg void OnConfigure();
  afx_msg void OnExit();
  afx_msg void OnSend();
  afx_msg void OnStop();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CEdit m_slotEdit;
  CComboBox m_baudCombo;
  HICON m_icon;
};

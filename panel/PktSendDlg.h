// The packet sender's dialog: two fixed user frames for the module.
#pragma once
#include "resource.h"
#include "stdafx.h"

class CPktSendDlg : public CDialog {
 public:
  CPktSendDlg(CWnd* pParent = NULL);
  enum { IDD = IDD_MAIN_DIALOG };

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();

  afx_msg void OnConfigure();
  afx_msg void OnExit();
  afx_msg void OnSend1();
  afx_msg void OnSend2();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CEdit m_slotEdit;
  CComboBox m_baudCombo;
  HICON m_icon;
};

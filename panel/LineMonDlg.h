// The line monitor's dialog: the module's text lines shown as they arrive.
#pragma once
#include "resource.h"
#include "stdafx.h"

class CLineMonDlg : public CDialog {
 public:
  CLineMonDlg(CWnd* pParent = NULL);
  enum { IDD = IDD_MAIN_DIALOG };

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();

  afx_msg void OnConfigure();
  afx_msg void OnExit();
  afx_msg void OnStart();
  afx_msg void OnStop();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

#if defined(PANEL_LINE_TARVO)
  CEdit m_receiveEdit;
  CComboBox m_baudCombo;
  CEdit m_slotEdit;
#else
  CEdit m_receiveEdit;
  CEdit m_slotEdit;
  CComboBox m_baudCombo;
#endif
  HICON m_icon;
};

// The application class of every dialog program: it runs the program's one dialog.
#pragma once
#include "stdafx.h"

class CPanelApp : public CWinApp {
 public:
  CPanelApp() : CWinApp() {}
  virtual BOOL InitInstance();

  DECLARE_MESSAGE_MAP()
};

extern CPanelApp theApp;

// The dialog framework of the panel controllers, as the dialog programs use it: the
// application object and its start-up, modal dialogs from a template with their
// initialisation data, edit and combo box wrappers, control binding, message maps
// with button clicks, WM_TIMER and WM_DESTROY, window timers, window texts, icons and
// message boxes. A program includes this header (through its stdafx.h) and nothing else
// of the platform.
//
// Models: one user-interface thread; windows as records the framework keeps (a dialog
// and its child controls, created from the program's template resource); messages sent
// and posted to them; one modal loop per dialog and one nested loop per message box;
// window timers on the panel controller's clock (virtual time, see panelworld.h).
// Does not model: painting, focus and tab order, keyboard interface, menus, the
// document/view architecture, more than one top-level window at a time besides boxes.
//
// Choices:
// - A message map is a static table of entries, each calling its handler through a small
//   function the BEGIN/ON_/END macros write, so a handler is named bare, as usual:
//   ON_BN_CLICKED(IDC_EXIT, OnExit). Maps chain to their base class's map.
// - The dialog manager's defaults: WM_CLOSE (the close box) and Esc send IDCANCEL; the
//   caption's OK button and Enter (no default button) send IDOK; CDialog maps IDOK to
//   OnOK (binding without values, then EndDialog(IDOK)) and IDCANCEL to OnCancel.
// - DoModal destroys the dialog before it returns: WM_DESTROY to the dialog while its
//   window is still valid (timers killable), then its children; every timer of a window
//   dies with it; the application's main window pointer is cleared when the window it
//   points to is destroyed, so nothing touches a dead object after DoModal.
// - SetTimer with an id already running on the window restarts that one timer. WM_TIMER
//   is made when a timer is due and the queue is empty; at most one is pending per timer,
//   and the next one is due a period after the one delivered (never in a burst).
// - A NULL message-box caption is the application's name; a CWinApp given no name takes
//   the program's title string (AFX_IDS_APP_TITLE) of its resources, else "Application".
// - GetWindowText copies at most nMaxCount - 1 characters and terminates.
// - DDX_Control binds a member to its control once and fails loudly (abort with a
//   message) when the id is missing or the control is of another kind than the member.
#pragma once
#include "afxres.h"
#include "wintypes.h"

class CCmdTarget;
class CWnd;
class CDialog;
class CDataExchange;
class CWinApp;

// ---- message maps
typedef void (*AFX_MSGTHUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND, WM_TIMER, ... (0 ends the table)
  UINT nCode;     // for WM_COMMAND: the notification code
  UINT nID;       // for WM_COMMAND: the first control id
  UINT nLastID;   // and the last
  AFX_MSGTHUNK pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }        \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                        \
    [[maybe_unused]] typedef theClass ThisClass;                                                          \
    [[maybe_unused]] typedef baseClass TheBaseClass;                                                      \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                               \
  { 0, 0, 0, 0, nullptr }                                                               \
  }                                                                                     \
  ;                                                                                     \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                   \
  }

#define ON_COMMAND(id, memberFxn)                                                           \
  {WM_COMMAND, 0, (UINT)(id), (UINT)(id),                                                   \
   [](CCmdTarget* p, WPARAM, LPARAM) { static_cast<ThisClass*>(p)->memberFxn(); }},
#define ON_CONTROL(code, id, memberFxn)                                                     \
  {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id),                                        \
   [](CCmdTarget* p, WPARAM, LPARAM) { static_cast<ThisClass*>(p)->memberFxn(); }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_WM_TIMER()                                                                       \
  {WM_TIMER, 0, 0, 0, [](CCmdTarget* p, WPARAM w, LPARAM) { static_cast<ThisClass*>(p)->OnTimer((UINT_PTR)w); }},
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, 0, 0, [](CCmdTarget* p, WPARAM, LPARAM) { static_cast<ThisClass*>(p)->OnDestroy(); }},

// ---- classes
class CObject {
 public:
  virtual ~CObject() {}
};

class CCmdTarget : public CObject {
 public:
  CCmdTarget() {}
  // Looks the message up in the maps, derived first; TRUE when a handler ran.
  BOOL OnCmdMsgMap(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() {}
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  BOOL Attach(HWND hWnd);
  HWND Detach();

  void SetWindowText(LPCTSTR text);
  int GetWindowText(LPTSTR buffer, int nMaxCount) const;
  CWnd* GetDlgItem(int nID) const;
  UINT GetDlgItemText(int nID, LPTSTR buffer, int nMaxCount) const;

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD));
  BOOL KillTimer(UINT_PTR nIDEvent);
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  void CenterWindow(CWnd* pAlternateOwner = NULL);
  int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = NULL, UINT nType = MB_OK);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual void DoDataExchange(CDataExchange* pDX);
  // The window procedure: the message maps, then the default handling.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  friend struct AfxWindowAccess;
  UINT cur_message_ = 0;
  WPARAM cur_wparam_ = 0;
  LPARAM cur_lparam_ = 0;
};

class CEdit : public CWnd {
 public:
  CEdit() {}
};

class CButton : public CWnd {
 public:
  CButton() {}
};

class CStatic : public CWnd {
 public:
  CStatic() {}
};

class CComboBox : public CWnd {
 public:
  CComboBox() {}
  int GetCount() const;
  int GetCurSel() const;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = NULL);
  ~CDialog() override;
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);
  virtual BOOL OnInitDialog();

 protected:
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

  UINT m_nIDHelp;
  CWnd* m_pParentWnd;

 private:
  friend struct AfxWindowAccess;
  bool end_ = false;
  int result_ = -1;
};

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCTSTR lpszAppName = NULL);
  ~CWinApp() override;
  virtual BOOL InitInstance();
  virtual int ExitInstance();
  HICON LoadIcon(UINT nIDResource) const;

  LPCTSTR m_pszAppName;
  HINSTANCE m_hInstance;
  CWnd* m_pMainWnd;

 protected:
  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();

// The framework's start-up: names the application, runs InitInstance, and when that
// returns FALSE (as a dialog program's does), ExitInstance; returns the exit code.
int AfxWinMain();

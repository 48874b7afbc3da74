// Modal dialogs from their templates, the modal loop with its timers, the application
// object and the framework's start-up.
#include <algorithm>

#include "internal.h"

namespace panel::fw {

namespace {

Timer* EarliestTimer() {
  Timer* best = nullptr;
  for (Timer& t : S().timers)
    if (!best || t.due < best->due) best = &t;
  return best;
}

}  // namespace

void RunLoop(const std::function<bool()>& done) {
  World& world = TheWorld();
  while (!done()) {
    if (!S().posted.empty()) {
      Posted p = S().posted.front();
      S().posted.pop_front();
      Send(p.hwnd, p.message, p.wparam, p.lparam);
      continue;
    }
    Timer* t = EarliestTimer();
    if (t && t->due <= world.Now()) {
      const HWND h = t->hwnd;
      const UINT_PTR id = t->id;
      // The next one a period after this one, never a burst to catch up.
      t->due += Micros(t->period_ms) * 1000;
      if (t->due <= world.Now()) t->due = world.Now() + Micros(t->period_ms) * 1000;
      Send(h, WM_TIMER, id, 0);
      continue;
    }
    TheView().Idle(t ? t->due : kNoTime);
  }
}

LPCTSTR AppName() {
  CWinApp* app = AfxGetApp();
  if (app && app->m_pszAppName) return app->m_pszAppName;
  LPCTSTR title = AfxFindString(AFX_IDS_APP_TITLE);
  return title ? title : L"Application";
}

namespace {

HWND CreateFromTemplate(const DLGTEMPLATEDATA& t) {
  HWND d = NewWindow();
  d->cls = "DIALOG";
  d->id = int(t.id);
  d->template_id = t.id;
  d->text = t.caption ? t.caption : L"";
  d->style = t.style;
  d->ex_style = t.exStyle;
  d->x = t.x;
  d->y = t.y;
  d->cx = t.cx;
  d->cy = t.cy;
  d->font = t.fontName ? t.fontName : L"";
  d->point_size = t.pointSize;
  for (int i = 0; i < t.itemCount; ++i) {
    const DLGITEMDATA& it = t.items[i];
    HWND c = NewWindow();
    c->cls = it.windowClass ? it.windowClass : "";
    c->id = it.id;
    c->text = it.text ? it.text : L"";
    c->style = it.style | WS_CHILD;
    c->ex_style = it.exStyle;
    c->x = it.x;
    c->y = it.y;
    c->cx = it.cx;
    c->cy = it.cy;
    c->parent = d;
    d->children.push_back(c);
  }
  return d;
}

// The dialog's initialisation data: each entry's string sent to its control.
void ExecuteDlgInit(HWND d) {
  const AFX_RESOURCES& r = afxProgramResources;
  for (int i = 0; i < r.dialogInitCount; ++i) {
    const DLGINITDATA& e = r.dialogInit[i];
    if (e.dialogId != d->template_id) continue;
    HWND c = FindChild(d, e.controlId);
    if (!c) Fail("dialog initialisation data for a missing control " + std::to_string(e.controlId));
    wchar_t wide[256];
    MultiByteToWideChar(CP_ACP, 0, e.data, -1, wide, 256);
    BuiltInProc(c, e.message, 0, reinterpret_cast<LPARAM>(wide));
  }
}

void Destroy(HWND d) {
  // WM_DESTROY while the window and its children are still valid.
  Send(d, WM_DESTROY, 0, 0);
  TheView().DialogClosed(d);
  auto& ts = S().timers;
  ts.erase(std::remove_if(ts.begin(), ts.end(), [d](const Timer& t) { return t.hwnd == d || DialogOf(t.hwnd) == d; }),
           ts.end());
  auto& ps = S().posted;
  ps.erase(std::remove_if(ps.begin(), ps.end(), [d](const Posted& p) { return DialogOf(p.hwnd) == d; }), ps.end());
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd == d) app->m_pMainWnd = nullptr;
  for (HWND c : d->children) {
    if (c->wnd) c->wnd->Detach();
    DeleteWindow(c);
  }
  if (d->wnd) d->wnd->Detach();
  if (S().active_dialog == d) S().active_dialog = nullptr;
  DeleteWindow(d);
}

}  // namespace

}  // namespace panel::fw

using namespace panel::fw;

// ---- CDialog
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  if (IsLive(m_hWnd)) Destroy(m_hWnd);
}

INT_PTR CDialog::DoModal() {
  const DLGTEMPLATEDATA* t = AfxFindDialogTemplate(m_nIDHelp);
  if (!t || m_hWnd) return -1;
  HWND d = CreateFromTemplate(*t);
  Attach(d);
  HWND outer = S().active_dialog;
  S().active_dialog = d;
  end_ = false;
  result_ = -1;
  Send(d, WM_INITDIALOG, 0, 0);
  panel::TheView().DialogOpened(d);
  RunLoop([this] { return end_; });
  const int result = result_;
  Destroy(d);
  S().active_dialog = IsLive(outer) ? outer : nullptr;
  return result;
}

void CDialog::EndDialog(int nResult) {
  end_ = true;
  result_ = nResult;
}

BOOL CDialog::OnInitDialog() {
  ExecuteDlgInit(m_hWnd);
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_CLOSE:
      // The dialog manager turns the close box into IDCANCEL.
      PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// ---- CWinApp
static CWinApp* g_app = nullptr;

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_pszAppName(lpszAppName), m_hInstance(nullptr), m_pMainWnd(nullptr) {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  return reinterpret_cast<HICON>(const_cast<ICONDATA*>(AfxFindIcon(nIDResource)));
}

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  if (!app->m_pszAppName) app->m_pszAppName = AppName();
  if (!app->InitInstance()) return app->ExitInstance();
  // An application that keeps running after InitInstance runs until its main window is gone.
  RunLoop([app] { return app->m_pMainWnd == nullptr || !IsLive(app->m_pMainWnd->m_hWnd); });
  return app->ExitInstance();
}

// ---- resources
const DLGTEMPLATEDATA* AfxFindDialogTemplate(UINT id) {
  const AFX_RESOURCES& r = afxProgramResources;
  for (int i = 0; i < r.dialogCount; ++i)
    if (r.dialogs[i].id == id) return &r.dialogs[i];
  return nullptr;
}

const ICONDATA* AfxFindIcon(UINT id) {
  const AFX_RESOURCES& r = afxProgramResources;
  for (int i = 0; i < r.iconCount; ++i)
    if (r.icons[i].id == id) return &r.icons[i];
  return nullptr;
}

LPCTSTR AfxFindString(UINT id) {
  const AFX_RESOURCES& r = afxProgramResources;
  for (int i = 0; i < r.stringCount; ++i)
    if (r.strings[i].id == id) return r.strings[i].text;
  return nullptr;
}

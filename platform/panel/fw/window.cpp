// Window records, the built-in window procedure of the controls, message maps and the
// CWnd, CComboBox and DDX_Control calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "internal.h"

namespace panel::fw {

State& S() {
  static State s;
  return s;
}

bool IsLive(HWND h) {
  if (!h) return false;
  for (const auto& w : S().windows)
    if (w.get() == h) return true;
  return false;
}

HWND NewWindow() {
  S().windows.push_back(std::make_unique<HWND__>());
  return S().windows.back().get();
}

void DeleteWindow(HWND h) {
  auto& ws = S().windows;
  ws.erase(std::remove_if(ws.begin(), ws.end(), [h](const std::unique_ptr<HWND__>& w) { return w.get() == h; }),
           ws.end());
}

HWND FindChild(HWND parent, int id) {
  if (!IsLive(parent)) return nullptr;
  for (HWND c : parent->children)
    if (c->id == id) return c;
  return nullptr;
}

HWND DialogOf(HWND h) {
  while (h && h->parent) h = h->parent;
  return h;
}

void NotifyChanged(HWND h) {
  if (HWND d = DialogOf(h)) TheView().Changed(d);
}

void Post(HWND h, UINT message, WPARAM wparam, LPARAM lparam) { S().posted.push_back({h, message, wparam, lparam}); }

LRESULT Send(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!IsLive(h)) return 0;
  if (h->cls == "DIALOG" && h->wnd) return h->wnd->WindowProc(message, wparam, lparam);
  return BuiltInProc(h, message, wparam, lparam);
}

static int CopyText(const std::wstring& from, LPTSTR to, int max) {
  if (!to || max <= 0) return 0;
  int n = std::min<int>(int(from.size()), max - 1);
  std::wmemcpy(to, from.data(), size_t(n));
  to[n] = 0;
  return n;
}

LRESULT BuiltInProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT:
      h->text = lparam ? reinterpret_cast<LPCTSTR>(lparam) : L"";
      NotifyChanged(h);
      return TRUE;
    case WM_GETTEXT:
      return CopyText(h->text, reinterpret_cast<LPTSTR>(lparam), int(wparam));
    case WM_GETTEXTLENGTH:
      return LRESULT(h->text.size());
    case WM_SETICON: {
      HICON& slot = wparam == ICON_BIG ? h->big_icon : h->small_icon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lparam);
      NotifyChanged(h);
      return reinterpret_cast<LRESULT>(old);
    }
  }
  if (h->cls == "COMBOBOX") {
    switch (message) {
      case CB_ADDSTRING:
        h->items.push_back(lparam ? reinterpret_cast<LPCTSTR>(lparam) : L"");
        NotifyChanged(h);
        return LRESULT(h->items.size() - 1);
      case CB_GETCOUNT:
        return LRESULT(h->items.size());
      case CB_GETCURSEL:
        return h->cursel;
      case CB_SETCURSEL: {
        int i = int(wparam);
        if (i < 0 || i >= int(h->items.size())) {
          h->cursel = CB_ERR;
          h->text.clear();
          NotifyChanged(h);
          return CB_ERR;
        }
        h->cursel = i;
        h->text = h->items[size_t(i)];
        NotifyChanged(h);
        return i;
      }
      case CB_GETLBTEXTLEN:
        if (int(wparam) < 0 || int(wparam) >= int(h->items.size())) return CB_ERR;
        return LRESULT(h->items[wparam].size());
      case CB_GETLBTEXT: {
        if (int(wparam) < 0 || int(wparam) >= int(h->items.size())) return CB_ERR;
        const std::wstring& t = h->items[wparam];
        LPTSTR to = reinterpret_cast<LPTSTR>(lparam);
        if (!to) return CB_ERR;
        std::wmemcpy(to, t.c_str(), t.size() + 1);
        return LRESULT(t.size());
      }
      case CB_RESETCONTENT:
        h->items.clear();
        h->cursel = CB_ERR;
        h->text.clear();
        NotifyChanged(h);
        return CB_OKAY;
    }
  }
  return 0;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "panel framework: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace panel::fw

using namespace panel::fw;

// ---- message maps
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsgMap(UINT message, WPARAM wparam, LPARAM lparam) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
      if (e->nMessage != message) continue;
      if (message == WM_COMMAND) {
        UINT id = LOWORD(wparam), code = HIWORD(wparam);
        if (code != e->nCode || id < e->nID || id > e->nLastID) continue;
      }
      e->pfn(this, wparam, lparam);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- CWnd
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  if (IsLive(m_hWnd) && m_hWnd->wnd == this) m_hWnd->wnd = nullptr;
}

BOOL CWnd::Attach(HWND h) {
  if (!IsLive(h) || m_hWnd) return FALSE;
  if (h->wnd && h->wnd != this) Fail("a window attached to two objects");
  h->wnd = this;
  m_hWnd = h;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (IsLive(h) && h->wnd == this) h->wnd = nullptr;
  m_hWnd = nullptr;
  return h;
}

void CWnd::SetWindowText(LPCTSTR text) { Send(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

int CWnd::GetWindowText(LPTSTR buffer, int nMaxCount) const {
  if (buffer && nMaxCount > 0) buffer[0] = 0;
  return int(Send(m_hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(buffer)));
}

CWnd* CWnd::GetDlgItem(int nID) const {
  HWND c = FindChild(m_hWnd, nID);
  if (!c) return nullptr;
  if (c->wnd) return c->wnd;
  if (!c->temporary) {
    c->temporary = std::make_unique<CWnd>();
    c->temporary->m_hWnd = c;
  }
  return c->temporary.get();
}

UINT CWnd::GetDlgItemText(int nID, LPTSTR buffer, int nMaxCount) const {
  if (buffer && nMaxCount > 0) buffer[0] = 0;
  HWND c = FindChild(m_hWnd, nID);
  return c ? UINT(Send(c, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(buffer))) : 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return Send(m_hWnd, message, wParam, lParam); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLive(m_hWnd)) return FALSE;
  Post(m_hWnd, message, wParam, lParam);
  return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void (*)(HWND, UINT, UINT_PTR, DWORD)) {
  if (!IsLive(m_hWnd)) return 0;
  if (nElapse == 0) nElapse = 1;
  const panel::Micros due = panel::TheWorld().Now() + panel::Micros(nElapse) * 1000;
  for (Timer& t : S().timers) {
    if (t.hwnd == m_hWnd && t.id == nIDEvent) {
      t.period_ms = nElapse;
      t.due = due;
      NotifyChanged(m_hWnd);
      return nIDEvent;
    }
  }
  S().timers.push_back({m_hWnd, nIDEvent, nElapse, due});
  NotifyChanged(m_hWnd);
  return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  auto& ts = S().timers;
  auto it = std::find_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == m_hWnd && t.id == nIDEvent; });
  if (it == ts.end()) return FALSE;
  ts.erase(it);
  NotifyChanged(m_hWnd);
  return TRUE;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::CenterWindow(CWnd*) {
  if (!IsLive(m_hWnd)) return;
  m_hWnd->centred = true;
  NotifyChanged(m_hWnd);
}

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
  Box box;
  box.state.serial = ++S().box_serial;
  box.state.text = lpszText ? lpszText : L"";
  box.state.caption = lpszCaption ? lpszCaption : AppName();
  box.state.type = nType;
  box.state.owner = m_hWnd;
  box.state.at = panel::TheWorld().Now();
  S().boxes.push_back(&box);
  panel::TheView().BoxOpened(box.state);
  RunLoop([&] { return box.closed; });
  S().boxes.erase(std::remove(S().boxes.begin(), S().boxes.end(), &box), S().boxes.end());
  panel::TheView().BoxClosed(box.state, box.result);
  return box.result;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const UINT m = cur_message_;
  const WPARAM w = cur_wparam_;
  const LPARAM l = cur_lparam_;
  cur_message_ = message;
  cur_wparam_ = wParam;
  cur_lparam_ = lParam;
  LRESULT r = 0;
  if (!OnCmdMsgMap(message, wParam, lParam)) r = DefWindowProc(message, wParam, lParam);
  cur_message_ = m;
  cur_wparam_ = w;
  cur_lparam_ = l;
  return r;
}

LRESULT CWnd::Default() { return DefWindowProc(cur_message_, cur_wparam_, cur_lparam_); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return IsLive(m_hWnd) ? BuiltInProc(m_hWnd, message, wParam, lParam) : 0;
}

void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnDestroy() { Default(); }

// ---- CComboBox
int CComboBox::GetCount() const { return int(Send(m_hWnd, CB_GETCOUNT, 0, 0)); }
int CComboBox::GetCurSel() const { return IsLive(m_hWnd) ? int(Send(m_hWnd, CB_GETCURSEL, 0, 0)) : CB_ERR; }

// ---- binding
static const char* KindOf(CWnd& w) {
  if (dynamic_cast<CEdit*>(&w)) return "EDIT";
  if (dynamic_cast<CComboBox*>(&w)) return "COMBOBOX";
  if (dynamic_cast<CButton*>(&w)) return "BUTTON";
  if (dynamic_cast<CStatic*>(&w)) return "STATIC";
  return nullptr;
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (rControl.m_hWnd) return;
  HWND c = pDX && pDX->m_pDlgWnd ? FindChild(pDX->m_pDlgWnd->m_hWnd, nIDC) : nullptr;
  if (!c) Fail("DDX_Control: the dialog has no control " + std::to_string(nIDC));
  const char* kind = KindOf(rControl);
  if (kind && c->cls != kind)
    Fail("DDX_Control: control " + std::to_string(nIDC) + " is a " + c->cls + ", bound to a " + kind + " member");
  rControl.Attach(c);
}

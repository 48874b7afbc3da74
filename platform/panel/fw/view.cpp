// The view and world in use, the read-outs of the open dialog and the user's actions.
#include "internal.h"

namespace panel {

namespace {

// Without a view of its own: time passes to the next timer; a dialog with nothing left
// to wait for is closed, a message box answered.
class DefaultView : public View {
 public:
  void Idle(Micros due) override {
    if (ActiveBox()) {
      UserCloseBox(IDOK);
    } else if (due != kNoTime) {
      TheWorld().RunUntil(due);
    } else if (!UserClose()) {
      fw::Fail("the loop has nothing to wait for");
    }
  }
};

View* g_view = nullptr;

ControlState StateOf(HWND c) {
  ControlState s;
  s.cls = c->cls;
  s.id = c->id;
  s.text = c->text;
  s.style = c->style;
  s.x = c->x;
  s.y = c->y;
  s.cx = c->cx;
  s.cy = c->cy;
  s.items = c->items;
  s.cursel = c->cursel;
  return s;
}

HWND ActiveControl(int id) {
  if (ActiveBox()) return nullptr;
  return fw::FindChild(ActiveDialog(), id);
}

bool PostCommand(int id) {
  HWND d = ActiveDialog();
  if (!d || ActiveBox()) return false;
  fw::Post(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return true;
}

}  // namespace

View& TheView() {
  static DefaultView v;
  return g_view ? *g_view : v;
}

void SetView(View* v) { g_view = v; }

const ControlState* DialogState::Control(int id) const {
  for (const ControlState& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

HWND ActiveDialog() { return fw::IsLive(fw::S().active_dialog) ? fw::S().active_dialog : nullptr; }

DialogState Describe(HWND d) {
  DialogState s;
  if (!fw::IsLive(d)) return s;
  s.hwnd = d;
  s.template_id = d->template_id;
  s.caption = d->text;
  s.font = d->font;
  s.point_size = d->point_size;
  s.style = d->style;
  s.ex_style = d->ex_style;
  s.cx = d->cx;
  s.cy = d->cy;
  for (HWND c : d->children) s.controls.push_back(StateOf(c));
  s.big_icon = d->big_icon;
  s.small_icon = d->small_icon;
  s.centred = d->centred;
  for (const fw::Timer& t : fw::S().timers)
    if (fw::DialogOf(t.hwnd) == d) s.timers.push_back({t.id, t.period_ms, t.due});
  return s;
}

const BoxState* ActiveBox() {
  for (auto it = fw::S().boxes.rbegin(); it != fw::S().boxes.rend(); ++it)
    if (!(*it)->closed) return &(*it)->state;
  return nullptr;
}

bool UserType(int id, const std::wstring& text) {
  HWND c = ActiveControl(id);
  if (!c || (c->cls != "EDIT" && c->cls != "COMBOBOX")) return false;
  c->text = text;
  if (c->cls == "COMBOBOX") c->cursel = CB_ERR;
  fw::NotifyChanged(c);
  return true;
}

bool UserSelect(int id, int index) {
  HWND c = ActiveControl(id);
  if (!c || c->cls != "COMBOBOX" || index < 0 || index >= int(c->items.size())) return false;
  c->cursel = index;
  c->text = c->items[size_t(index)];
  fw::NotifyChanged(c);
  return true;
}

bool UserClick(int id) {
  HWND c = ActiveControl(id);
  if (!c || c->cls != "BUTTON" || (c->style & WS_DISABLED)) return false;
  return PostCommand(id);
}

bool UserCaptionOk() { return PostCommand(IDOK); }
bool UserEscape() { return PostCommand(IDCANCEL); }

bool UserClose() {
  HWND d = ActiveDialog();
  if (!d || ActiveBox()) return false;
  fw::Post(d, WM_CLOSE, 0, 0);
  return true;
}

bool UserCloseBox(int result) {
  for (auto it = fw::S().boxes.rbegin(); it != fw::S().boxes.rend(); ++it) {
    if ((*it)->closed) continue;
    (*it)->closed = true;
    (*it)->result = result;
    return true;
  }
  return false;
}

void ResetFramework() {
  fw::State& s = fw::S();
  s.posted.clear();
  s.timers.clear();
  s.boxes.clear();
  s.box_serial = 0;
  s.active_dialog = nullptr;
  for (auto& w : s.windows)
    if (w->wnd) w->wnd->m_hWnd = nullptr;
  s.windows.clear();
}

}  // namespace panel

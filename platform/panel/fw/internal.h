// The framework's own records: windows, posted messages, timers and message boxes.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panelfw.h"
#include "panelview.h"

struct HWND__ {
  std::string cls;  // "DIALOG" for a dialog, else the control's window class
  int id = 0;
  std::wstring text;
  DWORD style = 0, ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  HWND parent = nullptr;
  std::vector<HWND> children;
  std::vector<std::wstring> items;
  int cursel = CB_ERR;
  CWnd* wnd = nullptr;              // the object attached to it
  std::unique_ptr<CWnd> temporary;  // GetDlgItem's wrapper when none is attached
  HICON big_icon = nullptr, small_icon = nullptr;
  bool centred = false;
  UINT template_id = 0;
  std::wstring font;
  int point_size = 0;
};

namespace panel::fw {

struct Posted {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period_ms;
  Micros due;
};

struct Box {
  BoxState state;
  bool closed = false;
  int result = 0;
};

struct State {
  std::vector<std::unique_ptr<HWND__>> windows;
  std::deque<Posted> posted;
  std::vector<Timer> timers;
  std::vector<Box*> boxes;  // open message boxes, innermost last
  int box_serial = 0;
  HWND active_dialog = nullptr;
};

State& S();
bool IsLive(HWND h);
HWND NewWindow();
void DeleteWindow(HWND h);
HWND FindChild(HWND parent, int id);
HWND DialogOf(HWND h);
// Sends to the object attached to a dialog, else to the built-in window procedure.
LRESULT Send(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT BuiltInProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
void Post(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
void NotifyChanged(HWND h);
// Dispatches until done() holds: posted messages, then due timers, else the view's Idle.
void RunLoop(const std::function<bool()>& done);
LPCTSTR AppName();
[[noreturn]] void Fail(const std::string& what);

}  // namespace panel::fw

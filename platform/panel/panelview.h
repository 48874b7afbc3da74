// What the framework shows and what a person (or a test) does to it: the interface
// between the framework and its views (the headless driver, the text view, the window).
// Platform code, not included by the programs.
//
// The framework calls the view when a dialog opens, changes or closes, when a message box
// opens or closes, and when its loop has nothing to dispatch (Idle). A view answers Idle
// with user actions (the User* calls below) or by letting time pass on the world, at
// most up to the next due time; the loop then looks again.
#pragma once
#include <string>
#include <vector>

#include "panelworld.h"
#include "wintypes.h"

namespace panel {

struct ControlState {
  std::string cls;  // "STATIC", "EDIT", "COMBOBOX", "BUTTON"
  int id = 0;
  std::wstring text;  // a combo box: the text of its edit field
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::vector<std::wstring> items;     // a combo box's list
  int cursel = CB_ERR;
};

struct TimerState {
  UINT_PTR id = 0;
  UINT period_ms = 0;
  Micros due = 0;
};

struct DialogState {
  HWND hwnd = nullptr;
  UINT template_id = 0;
  std::wstring caption, font;
  int point_size = 0;
  DWORD style = 0, ex_style = 0;
  short cx = 0, cy = 0;  // dialog units
  std::vector<ControlState> controls;  // template order
  HICON big_icon = nullptr, small_icon = nullptr;
  bool centred = false;
  std::vector<TimerState> timers;
  const ControlState* Control(int id) const;
};

struct BoxState {
  int serial = 0;  // 1 for the first box of the run, and so on
  std::wstring text, caption;  // the caption as shown (a NULL one resolved)
  UINT type = 0;
  HWND owner = nullptr;
  Micros at = 0;
};

class View {
 public:
  virtual ~View() = default;
  virtual void DialogOpened(HWND) {}
  virtual void Changed(HWND /*dialog*/) {}
  virtual void DialogClosed(HWND) {}
  virtual void BoxOpened(const BoxState&) {}
  virtual void BoxClosed(const BoxState&, int /*result*/) {}
  // Nothing to dispatch; `due` is the next timer's due time (kNoTime: none).
  virtual void Idle(Micros due) = 0;
};

// The view in use; SetView(nullptr) restores the default one, which lets time pass to
// the next timer and closes a dialog that has nothing left to wait for.
View& TheView();
void SetView(View* v);

// ---- read-outs
HWND ActiveDialog();                 // the open dialog (NULL: none)
DialogState Describe(HWND dialog);   // its state now
const BoxState* ActiveBox();         // the topmost open message box (NULL: none)

// ---- user actions on the open dialog (each as the window system would deliver it);
// false when there is no such control, or a message box holds the dialog
// An edit box takes the text; a combo box takes it into its edit field and then has no
// selection (CB_ERR), as after typing.
bool UserType(int id, const std::wstring& text);
// A combo box entry chosen from the list: selection and edit field.
bool UserSelect(int id, int index);
// A button pressed and released: WM_COMMAND with BN_CLICKED and the button's id.
bool UserClick(int id);
bool UserCaptionOk();  // the OK button of the caption, or Enter: IDOK
bool UserEscape();     // Esc: IDCANCEL
bool UserClose();      // the close box: WM_CLOSE
// Closes the topmost message box with its OK button.
bool UserCloseBox(int result = IDOK);

// Pixels of dialog units for the "System" 8-point font: an average character 8 x 16
// pixels at 96 dpi, as the font gives it; x = du * 8 / 4, y = du * 16 / 8.
constexpr int kDluBaseX = 8, kDluBaseY = 16;
inline int DluToPixelsX(int du) { return du * kDluBaseX / 4; }
inline int DluToPixelsY(int du) { return du * kDluBaseY / 8; }

// Back to the state at load for a next in-process run: no windows, no boxes, no timers,
// no posted messages; the application object stays.
void ResetFramework();

}  // namespace panel

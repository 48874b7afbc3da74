// The window view with FLTK: one window per dialog, its controls at their template's
// places in pixels of the "System" 8-point font (panelview.h's DluToPixels), a caption
// bar of the panel's own with the caption's OK button and the close box, and message
// boxes as modal windows.
//
// Choices:
// - An edit box is an Fl_Input, a combo box (drop-down with an edit field) an
//   Fl_Input_Choice, a button an Fl_Button, a label an Fl_Box. What the person does goes
//   to the framework as the user's action (UserType, UserSelect, UserClick...); what the
//   program changes comes back through Changed().
// - The window is centred on the screen when the program centres its dialog; the
//   caption bar is drawn in the window, above the dialog's client area (the panel's own
//   window manager draws it so), the platform's window manager's frame, if any, around it.
// - Enter is the caption's OK button (the dialog has no default button); Esc and the
//   window manager's close are the close box. In a message box both are its OK.
// - Every change, box and the window's place are also printed on standard output, one
//   line each, as the text view prints them, so a script can follow a session.
// - SIGUSR1 saves a PNG of the screen area of the dialog (and its message box) to the
//   file named by Q4T_PANEL_SCREENSHOT.
#pragma once
#include <memory>

#include "panelview.h"

namespace panel {

// Whether a window can be shown (FLTK built in and a display there).
bool WindowViewAvailable();
std::unique_ptr<View> MakeWindowView();

}  // namespace panel

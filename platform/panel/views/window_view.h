// The window view: the dialog in a real window drawn with FLTK at its template's places.
#pragma once
#include <memory>

#include "panelview.h"

namespace panel {

// Whether a window can be shown (FLTK built in and a display there).
bool WindowViewAvailable();
std::unique_ptr<View> MakeWindowView();

}  // namespace panel

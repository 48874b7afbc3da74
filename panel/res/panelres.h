// What the dialog programs' resources share: the control kinds of template 102 with
// their styles, the bit-rate list of its initialisation data, the application icon 128
// and the version block. Each program's own resource source (Lumo_linemon.cpp, ...)
// lays out its template with these and defines afxProgramResources.
#pragma once
#include "../resource.h"
#include "afxres.h"

// DS_SETFONT tells Windows that the template carries a font, so it belongs with the "System", 8
// that PANEL_RESOURCES puts into each template; change them together. WS_SYSMENU gives the caption
// its close box, a second way out besides "Exit".
#define PANEL_DIALOG_STYLE (DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU)
// WS_EX_APPWINDOW gives the dialog its own taskbar button while it is visible.
#define PANEL_DIALOG_EXSTYLE (WS_EX_APPWINDOW | WS_EX_CAPTIONOKBTN)

// Labels share the id IDC_STATIC, so a handler can't pick out one of them by id; a label whose
// text must change at run time needs an id of its own.
#define PANEL_LABEL(text, x, y, cx, cy) {"STATIC", IDC_STATIC, text, WS_VISIBLE | SS_LEFT | WS_GROUP, 0, x, y, cx, cy}
// ES_AUTOHSCROLL lets the text grow beyond the visible width of the box, so the template sets no
// limit on what is typed. For the slot box the limit comes later: SlotOfBox reads the first 9
// characters.
#define PANEL_EDIT(id, x, y, cx, cy) \
  {"EDIT", id, L"", WS_VISIBLE | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, x, y, cx, cy}
// CBS_SORT must stay out: PanelConfigure uses the list index to look up PanelBaudRates, so the
// entries have to keep the order of panelDialogInit. Index 3, for example, is "125K bps" and
// 125000. With CBS_DROPDOWN the user can also type text, which leaves no entry selected. The
// height cy covers the opened list as well as the closed box.
#define PANEL_COMBO(id, x, y, cx, cy) \
  {"COMBOBOX", id, NULL, WS_VISIBLE | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, x, y, cx, cy}
// The id ties the button to its ON_BN_CLICKED entry in the dialog's message map. No button gets
// BS_DEFPUSHBUTTON, so the template marks none as the default.
#define PANEL_BUTTON(id, text, x, y, cx, cy) {"BUTTON", id, text, WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 0, x, y, cx, cy}

// The bit-rate list, added to IDC_BAUD in this order.
static const DLGINITDATA panelDialogInit[] = {
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "  10K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "  20K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "  50K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "125K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "250K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "500K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "800K bps"},
    {IDD_MAIN_DIALOG, IDC_BAUD, CB_ADDSTRING, "  1 M bps"},
};

// A screen with a trace above a bus line with two nodes.
static const char* const panelIcon32[] = {
    "00000000000000000000000000000000",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "044EEEEEEEEEEE00000EEEEEEEEEE440",
    "044EEEEEEEEEE0000000EEEEEEEEE440",
    "044EEEEEEEE0000EEE0000EEEEEEE440",
    "044EEEEEEE000EEEEEEE000EEEEEE440",
    "044EEEEEE000EEEEEEEEE000EEEEE440",
    "0440EEEE000EEEEEEEEEEE000EEEE440",
    "0440000000EEEEEEEEEEEEE000000440",
    "044000000EEEEEEEEEEEEEEE00000440",
    "044EE00EEEEEEEEEEEEEEEEEEE00E440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "044EEEEEEEEEEEEEEEEEEEEEEEEEE440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "04444444FFFF444444444FFFF4444440",
    "04444444FFFF444444444FFFF4444440",
    "04444444FFFF444444444FFFF4444440",
    "04444444FFFF444444444FFFF4444440",
    "044BBBBBBBBBBBBBBBBBBBBBBBBBB440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "04444444444444444444444444444440",
    "00000000000000000000000000000000",
};
// The small picture is drawn by itself, not scaled from the large one, so a change to the design
// has to be made in both. It has 16 strings of 16 characters, one character per pixel, and no end
// marker.
static const char* const panelIcon16[] = {
    "0000000000000000",
    "0444444444444444",
    "04EEEEEEEEEEEEE4",
    "04EEEEE000EEEEE4",
    "04EEEE00E00EEEE4",
    "04EEE0EEEEE0EEE4",
    "04000EEEEEEE0004",
    "0400EEEEEEEEE004",
    "04EEEEEEEEEEEEE4",
    "0444444444444444",
    "0444FF44444FF444",
    "0444FF44444FF444",
    "04BBBBBBBBBBBBB4",
    "0444444444444444",
    "0444444444444444",
    "0444444444444444",
};
// The sizes must match the drawings, since a pointer to the rows doesn't carry their number: 32
// strings of 32 characters for the first, 16 of 16 for the second.
static const ICONIMAGEDATA panelIconImages[] = {{32, 32, 16, panelIcon32}, {16, 16, 16, panelIcon16}};
// The 2 is the number of entries in panelIconImages and has to follow it. Both images belong to
// the one id that the dialog constructors load.
static const ICONDATA panelIcons[] = {{IDI_APP_ICON, panelIconImages, 2}};

// The resources of the program NAME (a wide literal) with its template ITEMS and size.
#define PANEL_RESOURCES(name, items, width, height)                                                  \
  static const DLGTEMPLATEDATA panelDialogs[] = {                                                     \
      {IDD_MAIN_DIALOG, PANEL_DIALOG_STYLE, PANEL_DIALOG_EXSTYLE, 0, 0, width, height, name, L"System", 8, \
       items, AFX_COUNTOF(items)}};                                                                   \
  static const VERSIONDATA panelVersion = {{1, 0, 0, 1}, {1, 0, 0, 1}, 0x0407, 1200, L"Korvane", name,     \
                                           L"1, 0, 0, 1", name, L"", name L".exe", name, L"1, 0, 0, 1"};  \
  static const STRINGDATA panelStrings[] = {{AFX_IDS_APP_TITLE, name}};                                \
  const AFX_RESOURCES afxProgramResources = {panelDialogs, 1, panelDialogInit, AFX_COUNTOF(panelDialogInit),  \
                                             panelIcons, 1, &panelVersion, panelStrings, 1}

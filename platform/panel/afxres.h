// A program's resources as data in its own sources, in the shape a resource compiler
// gives them: dialog templates with their controls, styles and dialog units, the
// templates' initialisation data, group icons, a version block and a string table.
// Each program defines one table, afxProgramResources; the framework looks up what it
// needs there (a template by id for a dialog, an icon by id for LoadIcon, the title
// string for the application's name).
//
// Choices:
// - Window classes are named as the dialog manager names them: "STATIC", "EDIT",
//   "COMBOBOX", "BUTTON".
// - Dialog initialisation data keep their strings narrow, as stored in the resource;
//   the framework turns each into the message it names (CB_ADDSTRING) when the dialog
//   is created, before WM_INITDIALOG.
// - An icon image is rows of palette indexes, one hexadecimal digit a pixel, over the
//   16-colour palette of the platform (0 black ... 7 light grey, 8 dark grey ... F white).
#pragma once
#include "wintypes.h"

#define IDC_STATIC (-1)
#define AFX_IDS_APP_TITLE 0xE000

struct DLGITEMDATA {
  const char* windowClass;  // "STATIC", "EDIT", "COMBOBOX", "BUTTON"
  int id;                   // IDC_STATIC for a label without an id
  LPCTSTR text;             // NULL: none
  DWORD style;              // WS_CHILD is implied
  DWORD exStyle;
  short x, y, cx, cy;       // dialog units; a combo box's cy is its height with the list dropped
};

struct DLGTEMPLATEDATA {
  UINT id;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units
  LPCTSTR caption;
  LPCTSTR fontName;
  WORD pointSize;
  const DLGITEMDATA* items;
  int itemCount;
};

struct DLGINITDATA {
  UINT dialogId;
  int controlId;
  UINT message;      // CB_ADDSTRING
  const char* data;  // narrow string, as stored
};

struct ICONIMAGEDATA {
  int width, height;         // 32 x 32, 16 x 16
  int colours;               // 16
  const char* const* rows;   // height rows of width hexadecimal digits
};

struct ICONDATA {
  UINT id;
  const ICONIMAGEDATA* images;
  int imageCount;
};

struct VERSIONDATA {
  WORD fileVersion[4];
  WORD productVersion[4];
  WORD language;  // 0407h
  WORD codePage;  // 1200: Unicode strings
  LPCTSTR companyName;
  LPCTSTR fileDescription;
  LPCTSTR fileVersionText;
  LPCTSTR internalName;
  LPCTSTR legalCopyright;
  LPCTSTR originalFilename;
  LPCTSTR productName;
  LPCTSTR productVersionText;
};

struct STRINGDATA {
  UINT id;
  LPCTSTR text;
};

struct AFX_RESOURCES {
  const DLGTEMPLATEDATA* dialogs;
  int dialogCount;
  const DLGINITDATA* dialogInit;
  int dialogInitCount;
  const ICONDATA* icons;
  int iconCount;
  const VERSIONDATA* version;
  const STRINGDATA* strings;
  int stringCount;
};

#define AFX_COUNTOF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// Defined by each program (its resource source).
extern const AFX_RESOURCES afxProgramResources;

// Look-ups (NULL when absent).
const DLGTEMPLATEDATA* AfxFindDialogTemplate(UINT id);
const ICONDATA* AfxFindIcon(UINT id);
LPCTSTR AfxFindString(UINT id);

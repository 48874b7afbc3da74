// The panel controller's core services as the dialog programs see them: the basic types,
// window messages, styles and constants, and wide-character formatting and conversions.
// Written for this stand-in from what the programs use; values follow the usual ones of
// the platform so that a program's constants mean what their names say.
//
// Choices:
// - TCHAR is wide (the programs are Unicode builds); _T and TEXT make wide literals.
// - wsprintf formats into an array whose size it takes from the type and always
//   terminates, cutting a text that would not fit. It knows %d %i %u %x %X %c %s %%
//   with an optional l or h size, flag '-', '0', a width and, for %s, a precision.
// - CP_ACP, the one code page, is a single-byte page whose bytes 00h-FFh are the
//   characters U+0000-U+00FF; a wide character outside it becomes '?'. Both conversions
//   never fail: they cut what does not fit, always terminate a non-empty output, and
//   return the count written with the terminator (0 only for an output of size 0 or a
//   size query of an empty input).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cwchar>

typedef int BOOL;
#define TRUE 1
#define FALSE 0
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef wchar_t WCHAR;
typedef wchar_t TCHAR;
typedef char CHAR;
typedef const wchar_t* LPCTSTR;
typedef wchar_t* LPTSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;

#ifndef NULL
#define NULL 0
#endif

#define _T(x) L##x
#define TEXT(x) L##x
#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))

#define afx_msg
#define AFXAPI
#define PASCAL
#define CALLBACK
#define WINAPI

// Handles: opaque pointers into the framework's own records.
struct HWND__;
typedef HWND__* HWND;
struct HICON__;
typedef HICON__* HICON;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;

// Window messages.
#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113

// Combo box messages and results.
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

// Notification codes of a button's WM_COMMAND.
#define BN_CLICKED 0

// Icons of WM_SETICON.
#define ICON_SMALL 0
#define ICON_BIG 1

// Command ids of the dialog manager.
#define IDOK 1
#define IDCANCEL 2

// Message boxes.
#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONINFORMATION 0x00000040L

// Window styles.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_CAPTIONOKBTN 0x80000000L  // the OK button in the caption
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L
#define SS_LEFT 0x0000L
#define ES_LEFT 0x0000L
#define ES_READONLY 0x0800L
#define ES_AUTOHSCROLL 0x0080L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L

// Code pages of the conversions.
#define CP_ACP 0

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars);

// The formatter behind wsprintf: at most `size` wide characters, the terminator included.
int wvsprintfN(LPTSTR buf, size_t size, LPCTSTR fmt, va_list args);
int wsprintfN(LPTSTR buf, size_t size, LPCTSTR fmt, ...);

template <size_t N, class... Args>
inline int wsprintf(wchar_t (&buf)[N], LPCTSTR fmt, Args... args) {
  return wsprintfN(buf, N, fmt, args...);
}

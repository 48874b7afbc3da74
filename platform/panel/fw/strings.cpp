// Wide-character formatting and the conversions of the one code page.
#include <cstring>
#include <string>

#include "wintypes.h"

namespace {

// Latin-1: byte b is the character U+00bb.
wchar_t WideOfByte(char c) { return wchar_t(static_cast<unsigned char>(c)); }
char ByteOfWide(wchar_t w, char fallback) { return (unsigned long)w <= 0xFF ? char(w) : fallback; }

int SourceLength(int given, size_t terminated) { return given < 0 ? int(terminated) + 1 : given; }

}  // namespace

int WideCharToMultiByte(UINT, DWORD, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes, LPCSTR defaultChar,
                        BOOL* usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if (!src) src = L"";
  const int n = SourceLength(srcChars, std::wcslen(src));
  const char fallback = defaultChar && *defaultChar ? *defaultChar : '?';
  if (dstBytes == 0 || !dst) return n;  // size query
  int out = 0;
  for (int i = 0; i < n && out < dstBytes; ++i) {
    char c = ByteOfWide(src[i], fallback);
    if ((unsigned long)src[i] > 0xFF && usedDefault) *usedDefault = TRUE;
    dst[out++] = c;
    if (src[i] == 0) return out;
  }
  if (out == dstBytes) dst[dstBytes - 1] = 0;  // cut: still terminated
  else dst[out++] = 0;
  return out;
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars) {
  if (!src) src = "";
  const int n = SourceLength(srcBytes, std::strlen(src));
  if (dstChars == 0 || !dst) return n;
  int out = 0;
  for (int i = 0; i < n && out < dstChars; ++i) {
    dst[out++] = WideOfByte(src[i]);
    if (src[i] == 0) return out;
  }
  if (out == dstChars) dst[dstChars - 1] = 0;
  else dst[out++] = 0;
  return out;
}

namespace {

struct Spec {
  bool left = false, zero = false;
  int width = 0, precision = -1;
  char size = 0;  // 'l', 'h' or 0
};

void Pad(std::wstring& out, const std::wstring& body, const Spec& s, bool numeric) {
  const int pad = s.width - int(body.size());
  if (pad <= 0) {
    out += body;
  } else if (s.left) {
    out += body;
    out.append(size_t(pad), L' ');
  } else if (s.zero && numeric) {
    size_t sign = (!body.empty() && body[0] == L'-') ? 1 : 0;
    out += body.substr(0, sign);
    out.append(size_t(pad), L'0');
    out += body.substr(sign);
  } else {
    out.append(size_t(pad), L' ');
    out += body;
  }
}

std::wstring Digits(unsigned long v, unsigned base, bool upper) {
  const wchar_t* d = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring s;
  do {
    s.insert(s.begin(), d[v % base]);
    v /= base;
  } while (v);
  return s;
}

}  // namespace

int wvsprintfN(LPTSTR buf, size_t size, LPCTSTR fmt, va_list args) {
  if (size == 0 || !buf) return 0;
  std::wstring out;
  for (const wchar_t* p = fmt ? fmt : L""; *p; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == L'%') {
      out += L'%';
      continue;
    }
    Spec s;
    for (;; ++p) {
      if (*p == L'-') s.left = true;
      else if (*p == L'0') s.zero = true;
      else break;
    }
    while (*p >= L'0' && *p <= L'9') s.width = s.width * 10 + (*p++ - L'0');
    if (*p == L'.') {
      s.precision = 0;
      ++p;
      while (*p >= L'0' && *p <= L'9') s.precision = s.precision * 10 + (*p++ - L'0');
    }
    if (*p == L'l' || *p == L'h') s.size = char(*p++);
    switch (*p) {
      case L'd':
      case L'i': {
        long v = s.size == 'l' ? va_arg(args, long) : long(va_arg(args, int));
        if (s.size == 'h') v = short(v);
        std::wstring body = v < 0 ? L"-" + Digits(0UL - (unsigned long)v, 10, false) : Digits((unsigned long)v, 10, false);
        Pad(out, body, s, true);
        break;
      }
      case L'u':
      case L'x':
      case L'X': {
        unsigned long v = s.size == 'l' ? va_arg(args, unsigned long) : (unsigned long)va_arg(args, unsigned);
        if (s.size == 'h') v = (unsigned short)v;
        Pad(out, Digits(v, *p == L'u' ? 10 : 16, *p == L'X'), s, true);
        break;
      }
      case L'c':
        Pad(out, std::wstring(1, wchar_t(va_arg(args, int))), s, false);
        break;
      case L's': {
        const wchar_t* t = va_arg(args, const wchar_t*);
        std::wstring body = t ? t : L"(null)";
        if (s.precision >= 0 && body.size() > size_t(s.precision)) body.resize(size_t(s.precision));
        Pad(out, body, s, false);
        break;
      }
      case 0:
        --p;  // a lone '%' at the end
        break;
      default:
        out += L'%';
        out += *p;
        break;
    }
  }
  if (out.size() >= size) out.resize(size - 1);
  std::wmemcpy(buf, out.c_str(), out.size() + 1);
  return int(out.size());
}

int wsprintfN(LPTSTR buf, size_t size, LPCTSTR fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = wvsprintfN(buf, size, fmt, args);
  va_end(args);
  return n;
}

/*
 * Shows a dialog as text and drives it with line commands. DialogOpened stores a snapshot in
 * shown_ and prints it whole; Changed compares a fresh Describe with that snapshot, prints the
 * differences and stores the new one. Input goes the other way: Idle takes bytes through ReadLines
 * into partial_ and lines_ and hands one line per call to Execute, which turns it into the
 * framework's User... calls. Idle deals in order with a running wait, a queued line, the end of
 * input and the passing of time.
 */
#include "text_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace panel {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Gives one byte per character, with '?' for values above 0xFF, so the result is as long as the
// input and Draw can count columns with it.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += (unsigned long)c <= 0xFF ? char(c) : '?';
  return s;
}

std::wstring Wide(const std::string& s) {
  std::wstring w;
  // The cast keeps a byte such as 0xE9 at 233; a signed char would turn negative on its way to
  // wchar_t.
  for (char c : s) w += wchar_t(static_cast<unsigned char>(c));
  return w;
}

std::string Kind(const ControlState& c) {
  if (c.cls == "EDIT") return "edit";
  if (c.cls == "COMBOBOX") return "combo";
  if (c.cls == "BUTTON") return "button";
  if (c.cls == "STATIC") return "label";
  return Lower(c.cls);
}

// A control's name as the view shows it and takes it: a button's or label's text, else
// the text of the label just above it, else its id.
std::string NameOf(const DialogState& d, const ControlState& c) {
  if (c.cls == "BUTTON") return Narrow(c.text);
  for (const ControlState& l : d.controls) {
    if (l.cls != "STATIC") continue;
    // The label must start 1 to 12 units higher and at most 8 units to either side: one at (10,
    // 20) names a control at (12, 30) but not one at (12, 33).
    if (l.y < c.y && c.y - l.y <= 12 && std::abs(l.x - c.x) <= 8) return Narrow(l.text);
  }
  return std::to_string(c.id);
}

const ControlState* Find(const DialogState& d, const std::string& name) {
  const std::string want = Lower(Trim(name));
  // Ids are tried over the whole dialog before names, so a number that is also a button's text
  // means the id. The result points into d and is valid as long as d is.
  for (const ControlState& c : d.controls)
    if (c.cls != "STATIC" && std::to_string(c.id) == want) return &c;
  for (const ControlState& c : d.controls)
    if (c.cls != "STATIC" && Lower(Trim(NameOf(d, c))) == want) return &c;
  return nullptr;
}

// Splits "NAME rest" where NAME may be quoted.
bool SplitName(const std::string& args, std::string* name, std::string* rest) {
  std::string a = Trim(args);
  if (a.empty()) return false;
  if (a[0] == '"') {
    size_t end = a.find('"', 1);
    if (end == std::string::npos) return false;
    *name = a.substr(1, end - 1);
    *rest = a.substr(end + 1);
    // One blank separates a quoted name from the text; further blanks belong to the text.
    if (!rest->empty() && (*rest)[0] == ' ') rest->erase(0, 1);
    return true;
  }
  // Without quotes the name ends at the first blank, so "type Baud Rate 9600" would look for Baud.
  // With no blank, rest is empty.
  size_t sp = a.find(' ');
  *name = a.substr(0, sp);
  *rest = sp == std::string::npos ? "" : a.substr(sp + 1);
  return true;
}

std::string Quoted(const std::wstring& s) { return "\"" + Printable(s) + "\""; }

}  // namespace

std::string Printable(const std::wstring& s) {
  std::string o;
  for (wchar_t c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      o += char(c);
    } else if (c == '\\') {
      o += "\\\\";
    } else {
      // %04X is a minimum width, so the longest result is a backslash, 'u', eight digits and the
      // terminator: 11 bytes.
      char b[12];
      std::snprintf(b, sizeof b, (unsigned long)c <= 0xFF ? "\\x%02X" : "\\u%04X", unsigned(c));
      o += b;
    }
  }
  return o;
}

TextView::TextView(int in_fd, std::FILE* out) : in_fd_(in_fd), out_(out) {}

void TextView::Print(const std::string& s) {
  std::fputs(s.c_str(), out_);
  std::fflush(out_);
}

std::string TextView::Draw(const DialogState& d) {
  // Rounds up so that a partly covered cell still gets its column or row: 186 by 95 units give 47
  // by 12 characters.
  const int cols = (d.cx + 3) / 4, rows = (d.cy + 7) / 8;
  std::vector<std::string> grid(size_t(rows), std::string(size_t(cols), ' '));
  auto put = [&](int r, int c, const std::string& s) {
    if (r < 0 || r >= rows) return;
    for (size_t i = 0; i < s.size(); ++i)
      if (c + int(i) >= 0 && c + int(i) < cols) grid[size_t(r)][size_t(c) + i] = s[i];
  };
  for (const ControlState& c : d.controls) {
    const int r = c.y / 8, col = c.x / 4, w = std::max(2, c.cx / 4);
    std::string text = Printable(c.text);
    if (c.cls == "BUTTON") {
      std::string b = "[" + text + "]";
      put(r, col + std::max(0, (w - int(b.size())) / 2), b);
    } else if (c.cls == "STATIC") {
      put(r, col, text);
    } else {
      // The room left between the brackets, less one for a combo's 'v'. A combo 48 units wide has
      // w 12 and inner 9, so COM1 is drawn as [COM1_____v], 12 characters.
      const int inner = w - 2 - (c.cls == "COMBOBOX" ? 1 : 0);
      std::string box = "[" + text.substr(0, size_t(std::max(0, inner)));
      box += std::string(size_t(std::max(0, inner - int(text.size()))), '_');
      box += c.cls == "COMBOBOX" ? "v]" : "]";
      put(r, col, box);
    }
  }
  const std::string caption = Narrow(d.caption);
  // The 6 is the length of "[OK]x+"; with the two characters in front, the line comes to cols + 2,
  // as wide as the framed rows, unless the caption is too long.
  std::string out = "+-" + caption + std::string(size_t(std::max(0, cols - int(caption.size()) - 6)), '-') + "[OK]x+\n";
  for (const std::string& g : grid) out += "|" + g + "|\n";
  out += "+" + std::string(size_t(cols), '-') + "+\n";
  for (const ControlState& c : d.controls) {
    if (c.cls == "STATIC") continue;
    out += "  " + std::to_string(c.id) + " " + Kind(c) + " \"" + NameOf(d, c) + "\"";
    if (c.cls != "BUTTON") out += ": " + Quoted(c.text);
    if (c.cls == "COMBOBOX") {
      out += c.cursel == CB_ERR ? ", nothing chosen" : ", entry " + std::to_string(c.cursel);
      out += "; entries:";
      for (size_t i = 0; i < c.items.size(); ++i) out += " " + std::to_string(i) + "=" + Quoted(c.items[i]);
    }
    out += "\n";
  }
  return out;
}

void TextView::DialogOpened(HWND dialog) {
  shown_ = Describe(dialog);
  Print(Draw(shown_));
}

void TextView::Changed(HWND dialog) {
  if (!shown_.hwnd) return;  // still being created: shown whole when it opens
  DialogState now = Describe(dialog);
  for (size_t i = 0; i < now.controls.size() && i < shown_.controls.size(); ++i) {
    const ControlState& c = now.controls[i];
    const ControlState& was = shown_.controls[i];
    // Controls are paired by index, which relies on Describe listing them in the same order while
    // the dialog is open.
    if (was.text == c.text && was.cursel == c.cursel && was.items == c.items) continue;
    std::string line = std::to_string(c.id) + " \"" + NameOf(now, c) + "\": " + Quoted(c.text);
    if (c.cls == "COMBOBOX") line += c.cursel == CB_ERR ? ", nothing chosen" : ", entry " + std::to_string(c.cursel);
    Print(line + "\n");
  }
  for (const TimerState& t : now.timers) {
    bool was = std::any_of(shown_.timers.begin(), shown_.timers.end(), [&](const TimerState& s) { return s.id == t.id; });
    if (!was) Print("timer " + std::to_string(t.id) + " on, every " + std::to_string(t.period_ms) + " ms\n");
  }
  for (const TimerState& t : shown_.timers) {
    bool is = std::any_of(now.timers.begin(), now.timers.end(), [&](const TimerState& s) { return s.id == t.id; });
    if (!is) Print("timer " + std::to_string(t.id) + " off\n");
  }
  shown_ = now;
}

void TextView::DialogClosed(HWND) {
  Print("dialog closed\n");
  // The empty snapshot has no hwnd, which keeps Changed silent until the next DialogOpened.
  shown_ = DialogState();
}

void TextView::BoxOpened(const BoxState& b) {
  Print("message box \"" + Printable(b.caption) + "\": " + Quoted(b.text) + " [OK] (ok closes it)\n");
}

void TextView::BoxClosed(const BoxState& b, int) { Print("message box \"" + Printable(b.caption) + "\" closed\n"); }

bool TextView::Execute(const std::string& raw, std::string* error) {
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return true;
  size_t sp = line.find(' ');
  const std::string verb = Lower(line.substr(0, sp));
  const std::string args = sp == std::string::npos ? "" : line.substr(sp + 1);
  // Find returns pointers into this snapshot, so it has to live until the command is done.
  const DialogState d = ActiveDialog() ? Describe(ActiveDialog()) : DialogState();
  if (verb == "ok") {
    if (ActiveBox()) return UserCloseBox(IDOK);
    // The comma expression stores the message and yields false when the call before it returned
    // false.
    return UserCaptionOk() || (*error = "no dialog", false);
  }
  if (ActiveBox() && verb != "wait" && verb != "show") {
    *error = "a message box is open: ok closes it";
    return false;
  }
  if (verb == "wait") {
    char* end = nullptr;
    long ms = std::strtol(args.c_str(), &end, 10);
    if (args.empty() || *end || ms < 0) return (*error = "wait MILLISECONDS", false);
    // Records the deadline and returns; Idle moves the time there before it takes the next line.
    // Milliseconds become microseconds: 250 gives 250000.
    wait_until_ = TheWorld().Now() + Micros(ms) * 1000;
    return true;
  }
  if (verb == "show") {
    Print(ActiveDialog() ? Draw(d) : "no dialog\n");
    return true;
  }
  if (verb == "close") return UserClose() || (*error = "no dialog", false);
  if (verb == "esc") return UserEscape() || (*error = "no dialog", false);
  if (verb == "click") {
    // The whole rest of the line names the button, or a quoted name does.
    std::string name = Trim(args), rest;
    if (!name.empty() && name[0] == '"' && (!SplitName(args, &name, &rest) || !Trim(rest).empty()))
      return (*error = "click NAME", false);
    const ControlState* c = Find(d, name);
    if (!c || c->cls != "BUTTON") return (*error = "no button " + Trim(name), false);
    return UserClick(c->id);
  }
  if (verb == "type" || verb == "select") {
    std::string name, rest;
    if (!SplitName(args, &name, &rest)) return (*error = verb + " NAME TEXT", false);
    const ControlState* c = Find(d, name);
    if (!c) return (*error = "no control " + name, false);
    if (verb == "type") {
      if (!UserType(c->id, Wide(rest))) return (*error = name + " takes no text", false);
      return true;
    }
    // Each entry is tested by text and by index before the next one, so with entries "1" and "0"
    // the word 0 selects the first, by its index.
    const std::string want = Lower(Trim(rest));
    for (size_t i = 0; i < c->items.size(); ++i)
      if (Lower(Trim(Narrow(c->items[i]))) == want || std::to_string(i) == want) return UserSelect(c->id, int(i));
    return (*error = "no entry " + rest + " in " + name, false);
  }
  *error = "unknown command " + verb + " (type, select, click, ok, close, esc, wait, show)";
  return false;
}

bool TextView::ReadLines(bool block) {
  pollfd p{in_fd_, POLLIN, 0};
  bool got = false;
  while (!eof_ && lines_.empty()) {
    // A blocking call waits without limit for its first bytes; once some have come, the polls
    // return at once.
    int r = poll(&p, 1, block && !got ? -1 : 0);
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n <= 0) {
      // The end of input or a read error. A last line without a newline still counts as a command.
      eof_ = true;
      if (!partial_.empty()) lines_.push_back(partial_);
      partial_.clear();
      break;
    }
    got = true;
    partial_.append(buf, size_t(n));
    // Queues each complete line and leaves the unfinished tail in partial_ for the next read.
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    if (!block) break;
  }
  return !lines_.empty();
}

// Takes one step per Idle call: closes a message box, else asks once for the close, else runs time
// on to what is due, which may end the dialog. With nothing due it falls back on the caption's OK.
void TextView::Finish(Micros due) {
  if (ActiveBox()) {
    UserCloseBox(IDOK);
  } else if (!closing_ && UserClose()) {
    closing_ = true;
  } else if (due != kNoTime) {
    TheWorld().RunUntil(due);
  } else {
    UserCaptionOk();
  }
}

void TextView::Idle(Micros due) {
  World& w = TheWorld();
  if (wait_until_ != kNoTime) {
    if (w.Now() < wait_until_) {
      // Stops at due if that comes before the deadline; later Idle calls cover the rest of the
      // wait.
      const Micros step = std::min(due, wait_until_);
      w.RunUntil(step);
      return;
    }
    wait_until_ = kNoTime;
  }
  if (lines_.empty()) ReadLines(!w.Paced() && !eof_);
  if (!lines_.empty()) {
    std::string line = lines_.front();
    lines_.pop_front();
    std::string error;
    if (!Execute(line, &error)) Print("? " + error + "\n");
    return;
  }
  if (eof_) {
    Finish(due);
    return;
  }
  // Paced: time goes on while the view waits for the person.
  const Micros step = std::min(due, w.Now() + 10000);
  pollfd p{in_fd_, POLLIN, 0};
  const int64_t wait_us = w.WallMicrosUntil(step);
  // Input ends the pause early and leaves the time where it is, so the next call reads the command
  // first.
  if (poll(&p, 1, int(wait_us / 1000)) > 0) return;
  w.RunUntil(step);
}

}  // namespace panel

// The window view with FLTK (window_view.h).
#include "window_view.h"

#ifdef Q4T_HAVE_FLTK
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <png.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afxres.h"
#include "text_view.h"

namespace panel {

#ifndef Q4T_HAVE_FLTK

bool WindowViewAvailable() { return false; }
// The program's main asks WindowViewAvailable first and exits if a window was wanted, so this null
// is not installed as the view.
std::unique_ptr<View> MakeWindowView() { return nullptr; }

#else

namespace {

// Controls are placed this many pixels lower than in the template, because the caption bar takes
// the top of the window.
constexpr int kCaptionHeight = 22;
constexpr int kFontSize = 12;
// The signal handler just sets this flag; Idle takes the picture later, since X and file calls
// must not run inside a handler.
volatile std::sig_atomic_t g_screenshot = 0;

// Encodes values up to 0xFFFF in one to three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82
// AC.
std::string Utf8(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    unsigned long u = (unsigned long)c;
    if (u < 0x80) {
      s += char(u);
    } else if (u < 0x800) {
      s += char(0xC0 | (u >> 6));
      s += char(0x80 | (u & 0x3F));
    } else {
      s += char(0xE0 | ((u >> 12) & 0x0F));
      s += char(0x80 | ((u >> 6) & 0x3F));
      s += char(0x80 | (u & 0x3F));
    }
  }
  return s;
}

// The reverse of Utf8. A byte that starts no complete two- or three-byte sequence is taken as a
// character of its own value, and a null pointer as empty text. The tests stop at the terminating
// zero, as it is not a continuation byte, so nothing behind it is read.
std::wstring FromUtf8(const char* s) {
  std::wstring w;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : "");
  while (*p) {
    unsigned long u = *p++;
    if (u >= 0xC0 && u < 0xE0 && (*p & 0xC0) == 0x80) u = ((u & 0x1F) << 6) | (*p++ & 0x3F);
    else if (u >= 0xE0 && u < 0xF0 && (p[0] & 0xC0) == 0x80 && (p[1] & 0xC0) == 0x80) {
      u = ((u & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F);
      p += 2;
    }
    w += wchar_t(u);
  }
  return w;
}

bool SavePng(const char* path, int x, int y, int w, int h) {
  Display* d = fl_display;
  // Reads from the root window, so x and y are screen coordinates and the picture holds whatever
  // is visible there, message boxes included.
  XImage* img = XGetImage(d, RootWindow(d, fl_screen), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    XDestroyImage(img);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where the writer, the file and the image are
  // released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    XDestroyImage(img);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(w) * 3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      unsigned long p = XGetPixel(img, c, r);
      // The shifts fit a display with 8 bits per colour and red on top: pixel 0x00286E gives 0,
      // 40, 110, the blue of the caption bar.
      row[size_t(c) * 3] = png_byte((p & img->red_mask) >> 16);
      row[size_t(c) * 3 + 1] = png_byte((p & img->green_mask) >> 8);
      row[size_t(c) * 3 + 2] = png_byte(p & img->blue_mask);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  XDestroyImage(img);
  return true;
}

// An icon image of the program's resources as RGB pixels (the 16-colour palette).
std::unique_ptr<Fl_RGB_Image> IconImage(HICON icon, int size) {
  static const unsigned char kPalette[16][3] = {
      {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},   {0, 0, 128},   {128, 0, 128},
      {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  const ICONDATA* d = reinterpret_cast<const ICONDATA*>(icon);
  if (!d) return nullptr;
  const ICONIMAGEDATA* img = nullptr;
  for (int i = 0; i < d->imageCount; ++i)
    if (d->images[i].width == size) img = &d->images[i];
  if (!img) return nullptr;
  // Fl_RGB_Image keeps a pointer to the pixels without copying them, so they are held here.
  // References into a std::map stay valid when entries are added, so loading a second icon does
  // not move the first one's pixels.
  static std::map<std::pair<const void*, int>, std::vector<unsigned char>> pixels;  // live as long as the images
  std::vector<unsigned char>& px = pixels[{img, size}];
  px.clear();
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const char c = img->rows[y][x];
      // Each character is a hexadecimal palette index: '7' is light grey and 'C' is index 12,
      // blue. Other characters give index 0, black.
      const int i = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0);
      px.insert(px.end(), kPalette[i], kPalette[i] + 3);
    }
  return std::make_unique<Fl_RGB_Image>(px.data(), img->width, img->height, 3);
}

// A window with the panel's caption bar as its first child.
class DialogWindow : public Fl_Double_Window {
 public:
  DialogWindow(int w, int h, const std::string& caption) : Fl_Double_Window(w, h) {
    copy_label(caption.c_str());
    // The base constructor has made this window the current group, so the bar and the widgets
    // created after it become children until end() is called. The bar has to stay child 0, because
    // DialogOpened relabels it by that index.
    auto* bar = new Fl_Box(FL_FLAT_BOX, 0, 0, w, kCaptionHeight, nullptr);
    bar->copy_label((" " + caption).c_str());
    bar->color(fl_rgb_color(0, 40, 110));
    bar->labelcolor(FL_WHITE);
    bar->labelfont(FL_HELVETICA_BOLD);
    bar->labelsize(kFontSize);
    bar->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  }
  // Enter, with no default button, is the caption's OK (Esc closes, as the close box).
  int handle(int event) override {
    // FLTK sends FL_SHORTCUT when the widget with the focus did not use the key. An open message
    // box takes Enter before the dialog does.
    if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
      if (ActiveBox()) UserCloseBox(IDOK);
      else UserCaptionOk();
      return 1;
    }
    return Fl_Double_Window::handle(event);
  }
};

// Connects FLTK widgets to the framework in both directions. Widget callbacks look up the
// control's id in ids_ and report the action; Changed finds the widget through widgets_ and writes
// the new state into it. The events are also passed to echo_, which prints them.
class WindowView : public View {
 public:
  // The echo is used for printing and its Idle is not called here, so it needs no input and gets
  // -1.
  WindowView() : echo_(-1, stdout) {
    Fl::scheme("gtk+");
    std::signal(SIGUSR1, [](int) { g_screenshot = 1; });
  }

  void DialogOpened(HWND dialog) override {
    const DialogState d = Describe(dialog);
    const int cw = DluToPixelsX(d.cx), ch = DluToPixelsY(d.cy);
    caption_ = Utf8(d.caption);
    win_ = std::make_unique<DialogWindow>(cw, ch + kCaptionHeight, caption_);
    win_->color(fl_rgb_color(236, 236, 236));
    // Replaces FLTK's default of hiding the window: the close is put to the framework, and the
    // window goes when DialogClosed is called.
    win_->callback([](Fl_Widget*, void*) { UserClose(); });
    Fl_Button* ok = new Fl_Button(cw - 58, 3, 30, kCaptionHeight - 6, "OK");
    ok->box(FL_THIN_UP_BOX);
    ok->labelsize(kFontSize - 1);
    ok->callback([](Fl_Widget*, void*) { UserCaptionOk(); });
    Fl_Button* x = new Fl_Button(cw - 24, 3, 18, kCaptionHeight - 6, "X");
    x->box(FL_THIN_UP_BOX);
    x->labelsize(kFontSize - 1);
    x->callback([](Fl_Widget*, void*) { UserClose(); });
    small_icon_ = IconImage(d.small_icon, 16);
    big_icon_ = IconImage(d.big_icon, 32);
    if (small_icon_) {
      auto* i = new Fl_Box(3, 3, 16, 16);
      i->image(small_icon_.get());
      // The wider indent makes room for the icon, which covers x 3 to 19 of the bar.
      win_->child(0)->copy_label(("      " + caption_).c_str());
    }
    // Must come before end(), or the controls would not become children of the window.
    for (const ControlState& c : d.controls) Make(c);
    win_->end();
    if (big_icon_) win_->icon(big_icon_.get());
    const int sx = (Fl::w() - win_->w()) / 2, sy = (Fl::h() - win_->h()) / 2;
    if (d.centred) win_->position(sx, sy);
    win_->show();
    Fl::flush();
    std::printf("window at %d,%d size %dx%d, client area at %d,%d\n", win_->x(), win_->y(), win_->w(), win_->h(),
                win_->x(), win_->y() + kCaptionHeight);
    // Prints the dialog and takes the snapshot that echo_.Changed compares with. Its flush of
    // stdout also sends out the line printed above.
    echo_.DialogOpened(dialog);
  }

  void Changed(HWND dialog) override {
    echo_.Changed(dialog);
    if (!win_) return;
    const DialogState d = Describe(dialog);
    for (const ControlState& c : d.controls) {
      auto it = widgets_.find(c.id);
      if (it == widgets_.end()) continue;
      const std::string text = Utf8(c.text);
      if (auto* in = dynamic_cast<Fl_Input*>(it->second)) {
        // Typing comes back here as a change with the same text; setting it again would move the
        // person's cursor to the end.
        if (text != in->value()) in->value(text.c_str());
      } else if (auto* ic = dynamic_cast<Fl_Input_Choice*>(it->second)) {
        // The menu's size counts its terminating entry, so three entries give 4.
        if (ic->menubutton()->size() - 1 != int(c.items.size())) {
          ic->clear();
          for (const std::wstring& item : c.items) ic->add(Escaped(Utf8(item)).c_str());
        }
        if (text != ic->value()) ic->value(text.c_str());
      }
    }
  }

  void DialogClosed(HWND dialog) override {
    echo_.DialogClosed(dialog);
    if (win_) win_->hide();
    win_.reset();
    // Destroying the window has destroyed its child widgets, so these pointers must go too.
    widgets_.clear();
    Fl::flush();
  }

  void BoxOpened(const BoxState& b) override {
    echo_.BoxOpened(b);
    const std::string caption = Utf8(b.caption);
    const std::string text = Utf8(b.text);
    // fl_width measures in the current font, so the font has to be set first.
    fl_font(FL_HELVETICA, kFontSize);
    // Leaves 20 pixels beyond the text inside the label: a text 200 wide gives a window of 240 and
    // a label of 220.
    const int w = std::max(180, int(fl_width(text.c_str())) + 40);
    auto* box = new DialogWindow(w, 100, caption);
    auto* label = new Fl_Box(10, kCaptionHeight + 8, w - 20, 30);
    label->copy_label(text.c_str());
    label->labelsize(kFontSize);
    label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    auto* ok = new Fl_Button(w / 2 - 35, 100 - 34, 70, 24, "OK");
    ok->labelsize(kFontSize);
    ok->callback([](Fl_Widget*, void*) { UserCloseBox(IDOK); });
    box->end();
    box->set_modal();
    box->callback([](Fl_Widget*, void*) { UserCloseBox(IDOK); });
    if (win_) box->position(win_->x() + (win_->w() - w) / 2, win_->y() + (win_->h() - 100) / 2);
    box->show();
    Fl::flush();
    // Prints the centre of the OK button, where a script can click: the button starts at y 66 and
    // is 24 high, so its middle is 78, or 100 - 22.
    std::printf("message box at %d,%d size %dx%d, OK at %d,%d\n", box->x(), box->y(), box->w(), box->h(),
                box->x() + w / 2, box->y() + 100 - 22);
    std::fflush(stdout);
    boxes_.push_back(box);
  }

  void BoxClosed(const BoxState& b, int result) override {
    echo_.BoxClosed(b, result);
    if (!boxes_.empty()) {
      boxes_.back()->hide();
      // Deletion is put off until FLTK's event loop, because the callback of this box's own OK
      // button may still be running.
      Fl::delete_widget(boxes_.back());
      boxes_.pop_back();
    }
    Fl::flush();
  }

  void Idle(Micros due) override {
    World& w = TheWorld();
    if (g_screenshot) {
      // Cleared before the picture is taken, so a signal that arrives meanwhile asks for another
      // one.
      g_screenshot = 0;
      Screenshot();
    }
    // Looks ahead 10 ms at most, so a screenshot request is noticed soon even when nothing is due.
    const Micros step = std::min(due, w.Now() + 10000);
    const double wait_s = double(w.WallMicrosUntil(step)) / 1e6;
    posted_ = false;
    Fl::wait(std::max(wait_s, 0.0));
    // A control's callback ran during the wait: return without moving time, so the framework can
    // deal with the action first.
    if (ActionTaken()) return;
    w.RunUntil(step);
  }

 private:
  // FLTK reads these characters in a menu label as markup. Unescaped, "9600/8" would become a
  // submenu 9600 with an entry 8.
  static std::string Escaped(const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '/' || c == '\\' || c == '&' || c == '_') o += '\\';
      o += c;
    }
    return o;
  }

  bool ActionTaken() { return posted_; }

  void Make(const ControlState& c) {
    const int x = DluToPixelsX(c.x), y = DluToPixelsY(c.y) + kCaptionHeight;
    const int w = DluToPixelsX(c.cx), h = DluToPixelsY(c.cy);
    const std::string text = Utf8(c.text);
    Fl_Widget* wd = nullptr;
    if (c.cls == "STATIC") {
      auto* b = new Fl_Box(x, y, w, h);
      b->copy_label(text.c_str());
      b->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
      wd = b;
    } else if (c.cls == "EDIT") {
      auto* in = new Fl_Input(x, y, w, h);
      in->value(text.c_str());
      // Reports each keystroke, where the default would wait until the field loses the focus.
      in->when(FL_WHEN_CHANGED);
      in->textsize(kFontSize);
      in->callback(OnEdit, this);
      wd = in;
    } else if (c.cls == "COMBOBOX") {
      // The template's height is the dropped list's; the closed box is one edit line high.
      auto* ic = new Fl_Input_Choice(x, y, w, DluToPixelsY(12));
      for (const std::wstring& item : c.items) ic->add(Escaped(Utf8(item)).c_str());
      ic->value(text.c_str());
      ic->textsize(kFontSize);
      ic->input()->when(FL_WHEN_CHANGED);
      ic->callback(OnCombo, this);
      ic->when(FL_WHEN_CHANGED);
      wd = ic;
    } else if (c.cls == "BUTTON") {
      auto* b = new Fl_Button(x, y, w, h);
      b->copy_label(text.c_str());
      b->callback(OnButton, this);
      wd = b;
    }
    // A control of another class gets no widget and no map entry, and Changed passes over it.
    if (!wd) return;
    wd->labelsize(kFontSize);
    ids_[wd] = c.id;
    widgets_[c.id] = wd;
  }

  static void OnEdit(Fl_Widget* w, void* self) {
    auto* v = static_cast<WindowView*>(self);
    UserType(v->ids_[w], FromUtf8(static_cast<Fl_Input*>(w)->value()));
    v->posted_ = true;
  }
  static void OnCombo(Fl_Widget* w, void* self) {
    auto* v = static_cast<WindowView*>(self);
    auto* ic = static_cast<Fl_Input_Choice*>(w);
    const int id = v->ids_[w];
    // The menu button's changed flag tells a pick from the list from typing in the field. It is
    // cleared so that the next keystroke is not taken for a pick.
    if (ic->menubutton()->changed()) {
      ic->menubutton()->clear_changed();
      UserSelect(id, ic->menubutton()->value());
    } else {
      UserType(id, FromUtf8(ic->value()));
    }
    v->posted_ = true;
  }
  static void OnButton(Fl_Widget* w, void* self) {
    auto* v = static_cast<WindowView*>(self);
    UserClick(v->ids_[w]);
    v->posted_ = true;
  }

  void Screenshot() {
    const char* path = std::getenv("Q4T_PANEL_SCREENSHOT");
    if (!path || !win_) return;
    // Grows the rectangle to take in each open box: a dialog spanning x 100 to 300 and a box
    // spanning 80 to 320 give 80 to 320.
    int x0 = win_->x(), y0 = win_->y(), x1 = x0 + win_->w(), y1 = y0 + win_->h();
    for (Fl_Window* b : boxes_) {
      x0 = std::min(x0, b->x());
      y0 = std::min(y0, b->y());
      x1 = std::max(x1, b->x() + b->w());
      y1 = std::max(y1, b->y() + b->h());
    }
    Fl::flush();
    // Waits until the server has carried out the drawing, as SavePng reads the pixels back from
    // the screen.
    XSync(fl_display, False);
    const bool ok = SavePng(path, x0, y0, x1 - x0, y1 - y0);
    std::printf(ok ? "screenshot %s\n" : "screenshot %s failed\n", path);
    std::fflush(stdout);
  }

  TextView echo_;
  std::string caption_;
  // Declared before win_, so they are destroyed after it; the window and its icon box point to
  // these images without owning them.
  std::unique_ptr<Fl_RGB_Image> small_icon_, big_icon_;
  std::unique_ptr<DialogWindow> win_;
  // The open message boxes, newest last; BoxClosed removes the last one and hands it to FLTK for
  // deletion.
  std::vector<Fl_Window*> boxes_;
  std::map<int, Fl_Widget*> widgets_;
  std::map<Fl_Widget*, int> ids_;
  bool posted_ = false;
};

}  // namespace

// The connection is kept and handed to FLTK: a bare server (Xvfb) resets when its last
// client leaves and refuses clients while it does.
static Display* g_display = nullptr;

bool WindowViewAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // Opened once and reused by later calls; after a failure the pointer is still null and the next
  // call tries again.
  if (!g_display) g_display = XOpenDisplay(nullptr);
  return g_display != nullptr;
}

std::unique_ptr<View> MakeWindowView() {
  if (!WindowViewAvailable()) return nullptr;
  // Must come before the view is constructed, or FLTK would open a second connection of its own.
  fl_open_display(g_display);
  return std::make_unique<WindowView>();
}

#endif

}  // namespace panel

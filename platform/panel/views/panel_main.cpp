// The process main of every dialog program: the view (a window, the text view), the
// world (standalone: a clock and ports that lead nowhere, paced unless --fast), then the
// framework's start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "panelfw.h"
#include "panelview.h"
#include "panelworld.h"
#include "text_view.h"
#include "window_view.h"

namespace {

void Usage(std::FILE* f, const char* prog) {
  std::fprintf(f,
               "usage: %s [--view window|text] [--fast]\n"
               "  --view window   the dialog in a window (the default when a display is there)\n"
               "  --view text     the dialog as text; commands from standard input (see the README)\n"
               "  --fast          virtual time moves only with the program's waits and \"wait\" commands\n",
               prog);
}

}  // namespace

int main(int argc, char** argv) {
  std::string view = panel::WindowViewAvailable() ? "window" : "text";
  bool fast = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--view" && i + 1 < argc) {
      view = argv[++i];
      if (view != "window" && view != "text") {
        std::fprintf(stderr, "%s: --view takes window or text\n", argv[0]);
        return 2;
      }
    } else if (a == "--fast") {
      fast = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout, argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
      Usage(stderr, argv[0]);
      return 2;
    }
  }
  if (view == "window" && !panel::WindowViewAvailable()) {
    std::fprintf(stderr, "%s: no display for a window; --view text shows the dialog as text\n", argv[0]);
    return 2;
  }

  panel::QuietWorld quiet;
  std::unique_ptr<panel::PacedWorld> paced;
  if (!fast) paced = std::make_unique<panel::PacedWorld>(quiet);
  panel::SetWorld(paced ? static_cast<panel::World*>(paced.get()) : &quiet);

  std::unique_ptr<panel::View> v;
  if (view == "text") v = std::make_unique<panel::TextView>(STDIN_FILENO, stdout);
  else v = panel::MakeWindowView();
  panel::SetView(v.get());
  const int rc = AfxWinMain();
  panel::SetView(nullptr);
  panel::SetWorld(nullptr);
  return rc;
}

// The process main of every dialog program. Started by a rack (--member), it is the
// rack's panel member: the view (a window, the text view), the rack's clock and
// backplane, then the framework's start-up. Started by a person, it runs the rack with
// itself in the panel position (build/bin/rack --panel PROGRAM and the options given);
// with --alone it runs on its own, on a clock of its own with ports that lead nowhere.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "member_link.h"
#include "panel_member.h"
#include "panelfw.h"
#include "panelmaker.h"
#include "panelview.h"
#include "panelworld.h"
#include "text_view.h"
#include "window_view.h"

namespace {

void Usage(std::FILE* f, const char* prog) {
  std::fprintf(f,
               "usage: %s [rack options] [--view window|text] [--fast]\n"
               "       %s --alone [--view window|text] [--fast]\n"
               "Runs the rack (build/bin/rack) with this program in the panel position; the rack's\n"
               "options (--slot N=IMAGE, --can unix:PATH, --trace FILE, ...) are passed on.\n"
               "  --view window   the dialog in a window (the default when a display is there)\n"
               "  --view text     the dialog as text; commands from standard input (see the README)\n"
               "  --fast          as fast as possible: time moves while the program works and with\n"
               "                  \"wait\" commands, never while the text view waits for the next one\n"
               "  --alone         without a rack: no module answers\n",
               prog, prog);
}

std::string OwnPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The rack with this program in the panel position, and the options given.
int ExecRack(int argc, char** argv) {
  const std::string self = OwnPath();
  const size_t slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  const std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
  const std::string rack = dir + "/rack";
  std::vector<std::string> args = {rack, "--panel", name};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  execv(rack.c_str(), v.data());
  std::fprintf(stderr, "%s: cannot start the rack %s: %s\n", argv[0], rack.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool member = rack::MemberLink::Started();
  bool alone = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--alone") == 0) alone = true;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout, argv[0]);
      return 0;
    }
  }
  if (!member && !alone) return ExecRack(argc, argv);

  std::string view = panel::WindowViewAvailable() ? "window" : "text";
  bool fast = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--alone" || a == "--member") continue;
    if (a == "--view" && i + 1 < argc) {
      view = argv[++i];
      if (view != "window" && view != "text") {
        std::fprintf(stderr, "%s: --view takes window or text\n", argv[0]);
        return 2;
      }
    } else if (a == "--fast") {
      fast = true;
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

  rack::MemberLink link;
  std::unique_ptr<rack::PanelMember> in_rack;
  panel::QuietWorld quiet;
  std::unique_ptr<panel::PacedWorld> paced;
  if (member) {
    std::string error;
    if (!link.Attach(rack::MemberKind::kPanel, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return 2;
    }
    in_rack = std::make_unique<rack::PanelMember>(link, panel::maker::LinePort(), !fast);
    panel::SetWorld(in_rack.get());
  } else {
    if (!fast) paced = std::make_unique<panel::PacedWorld>(quiet);
    panel::SetWorld(paced ? static_cast<panel::World*>(paced.get()) : &quiet);
  }

  std::unique_ptr<panel::View> v;
  if (view == "text") v = std::make_unique<panel::TextView>(STDIN_FILENO, stdout);
  else v = panel::MakeWindowView();
  panel::SetView(v.get());
  const int rc = AfxWinMain();
  if (in_rack) in_rack->Finish();
  panel::SetView(nullptr);
  panel::SetWorld(nullptr);
  return rc;
}

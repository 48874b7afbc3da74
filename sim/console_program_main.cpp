// The process main of the console programs (linemon, pkt_send, timerctl). Started by a
// rack (with --member) it is the rack's controller member; started by a person or a script
// it is the rack with this program in the controller position, taking the rack's options:
// `build/bin/linemon --slot 3=can2txt` runs `build/bin/rack --controller <this> --slot 3=can2txt`.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner/controller_runner.h"

int ImageMain(void);

namespace {

std::string OwnPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--member") == 0) return sim::RunController(argc, argv, ImageMain);
  const std::string self = OwnPath();
  const char* name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
  if (self.empty()) {
    std::fprintf(stderr, "%s: cannot find its own executable\n", name);
    return 2;
  }
  const std::string rack = self.substr(0, self.rfind('/') + 1) + "rack";
  std::vector<std::string> args = {rack, "--controller", self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  execv(rack.c_str(), v.data());
  std::fprintf(stderr, "%s: cannot start %s: %s\n", name, rack.c_str(), std::strerror(errno));
  return 2;
}

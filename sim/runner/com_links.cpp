/*
 * Bridges serial ports of the controller board to outside streams, with one HostLink for each.
 * Open builds a bridge completely before it joins bridges_, and Service, Flush and the destructor
 * work on that list alone.
 */
#include "com_links.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fds.h"

namespace sim {

ComLinks::~ComLinks() {
  for (Bridge& br : bridges_) {
    // The link goes before the descriptors it was given, so it does not outlive them.
    br.link.reset();
    if (br.fd1 >= 0) close(br.fd1);
    if (br.fd2 >= 0) close(br.fd2);
    if (br.spec.kind == ComSpec::Kind::kUnix) unlink(br.spec.path.c_str());
  }
}

bool ComLinks::Open(const std::vector<ComSpec>& specs, std::string* error) {
  for (const ComSpec& s : specs) {
    Bridge br;
    br.spec = s;
    std::unique_ptr<LinkPort> port;
    if (s.com == 1)
      port = std::make_unique<ChipLinkPort>(b_.Serial(1));
    else
      port = std::make_unique<UartLinkPort>(b_.Uart(s.com));
    br.link = std::make_unique<HostLink>(b_.M(), b_.ComLine(s.com).Host(), std::move(port));
    const std::string name = "com" + std::to_string(s.com);
    switch (s.kind) {
      case ComSpec::Kind::kStdio: br.link->UseStdio(STDIN_FILENO, STDOUT_FILENO); break;
      case ComSpec::Kind::kPty: {
        std::string path;
        if (!OpenPty(&br.fd1, &br.fd2, &path, error)) {
          *error = name + ": " + *error;
          return false;
        }
        br.link->UsePty(br.fd1, br.fd2);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), path.c_str());
        break;
      }
      case ComSpec::Kind::kUnix:
        br.fd1 = ListenUnix(s.path, error);
        if (br.fd1 < 0) {
          *error = name + ": " + *error;
          // This bridge is not in bridges_ yet, so the destructor does not unlink a path that
          // could not be bound here and may belong to another process.
          return false;
        }
        br.link->UseUnix(br.fd1, -1);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), s.path.c_str());
        break;
    }
    bridges_.push_back(std::move(br));
  }
  std::fflush(stderr);
  // The bridges hold references to parts of the board, so the board must outlive this object.
  return true;
}

void ComLinks::Service() {
  for (Bridge& br : bridges_) br.link->Service();
}

void ComLinks::Flush(int wall_ms) {
  for (Bridge& br : bridges_) br.link->Flush(wall_ms);
}

bool ComLinks::UsesStdio() const {
  for (const Bridge& br : bridges_)
    if (br.spec.kind == ComSpec::Kind::kStdio) return true;
  return false;
}

}  // namespace sim

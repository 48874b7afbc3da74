#include "com_links.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fds.h"

namespace sim {

bool AddComSpec(const std::string& value, std::vector<ComSpec>* specs, std::string* error) {
  ComSpec s;
  if (value.size() < 3 || value[1] != '=' || value[0] < '1' || value[0] > '4') {
    *error = "--com: expected N=stdio, N=pty or N=unix:PATH with N 1 to 4, got '" + value + "'";
    return false;
  }
  s.com = value[0] - '0';
  const std::string how = value.substr(2);
  if (how == "stdio") {
    s.kind = ComSpec::Kind::kStdio;
  } else if (how == "pty") {
    s.kind = ComSpec::Kind::kPty;
  } else if (how.rfind("unix:", 0) == 0 && how.size() > 5) {
    s.kind = ComSpec::Kind::kUnix;
    s.path = how.substr(5);
    if (s.path.size() > kMaxSocketPath) {
      *error = "--com: socket path longer than " + std::to_string(kMaxSocketPath) + " bytes";
      return false;
    }
  } else {
    *error = "--com: expected N=stdio, N=pty or N=unix:PATH with N 1 to 4, got '" + value + "'";
    return false;
  }
  for (const ComSpec& o : *specs) {
    if (o.com == s.com) {
      *error = "--com: COM" + std::to_string(s.com) + " is given twice";
      return false;
    }
    if (o.kind == ComSpec::Kind::kStdio && s.kind == ComSpec::Kind::kStdio) {
      *error = "--com: only one port can be on standard input and output";
      return false;
    }
    if (o.kind == ComSpec::Kind::kUnix && s.kind == ComSpec::Kind::kUnix && o.path == s.path) {
      *error = "--com: COM" + std::to_string(o.com) + " and COM" + std::to_string(s.com) + " name the same socket";
      return false;
    }
  }
  specs->push_back(s);
  return true;
}

ComLinks::~ComLinks() {
  for (Bridge& br : bridges_) {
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
          return false;
        }
        br.link->UseUnix(br.fd1, -1);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), s.path.c_str());
        break;
    }
    bridges_.push_back(std::move(br));
  }
  std::fflush(stderr);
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

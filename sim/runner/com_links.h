// The slot controller's serial ports COM1 to COM4 bridged to the outside, as the runner's
// host link bridges a module's line: `--com N=stdio|pty|unix:PATH` attaches port N's line
// to standard input and output, a pseudo-terminal (its path printed as "comN: PATH" on
// standard error) or one client of a listening UNIX socket. Each bridge follows the
// port's rate and format, holds what comes in until the program has opened the port, and
// passes the port's bytes out raw. COM0 is the backplane's and cannot be attached.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "host_link.h"
#include "options.h"

namespace sim {

class ComLinks {
 public:
  explicit ComLinks(ControllerBoard& b) : b_(b) {}
  ~ComLinks();
  // Opens every bridge; on failure a one-line error, and whatever was opened is closed.
  bool Open(const std::vector<ComSpec>& specs, std::string* error);
  // Between machine slices: each bridge accepts, reads, feeds and writes (never blocks).
  void Service();
  // Tries to write out what the ports sent for up to `wall_ms` milliseconds each.
  void Flush(int wall_ms);
  bool UsesStdio() const;

 private:
  struct Bridge {
    ComSpec spec;
    std::unique_ptr<HostLink> link;
    int fd1 = -1, fd2 = -1;  // pty master and slave, or the listening socket
  };
  ControllerBoard& b_;
  std::vector<Bridge> bridges_;
};

}  // namespace sim

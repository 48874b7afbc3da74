// The module's CAN bus on a listening UNIX socket: every client is a node on the bus.
//
// A client node follows the module's bit rate (it receives at any rate and sends at the
// module's), acknowledges every frame, and retransmits after errors like a controller.
// Each line a client writes is one frame in the can-utils notation (can_text.h), sent on
// the bus at the current virtual time; a line that is not a frame is answered
// "error: ..." on that connection and sends nothing; empty lines are ignored; a line
// longer than kMaxLine characters is dropped whole with one error. Every frame
// completed on the bus is written to every client except its sender, one a line.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "fds.h"

namespace sim {

class CanServer {
 public:
  static constexpr size_t kMaxLine = 256;
  static constexpr size_t kMaxOutput = 1 << 20;  // held for a client that does not read

  CanServer(ModuleBoard& b, int listen_fd, const std::vector<InheritedState::CanClient>& clients);
  ~CanServer();
  CanServer(const CanServer&) = delete;
  CanServer& operator=(const CanServer&) = delete;

  // Between machine slices: accepts clients, reads their lines, writes frames out.
  void Service();
  // Only writes out (while the image is not running).
  void Drain();
  void Flush(int wall_ms);

  int ListenFd() const { return listen_fd_; }
  std::vector<InheritedState::CanClient> Clients() const;
  size_t ClientCount() const { return clients_.size(); }

 private:
  struct Client {
    int fd;
    std::string in, out;
    std::unique_ptr<CanTestPeer> node;
    bool gone = false;
  };
  void Add(int fd, const std::string& partial);
  void Read(Client& c);
  void Take(Client& c, const std::string& bytes);
  void Line(Client& c, const std::string& line);
  void Write(Client& c);

  ModuleBoard& b_;
  int listen_fd_;
  int next_name_ = 1;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace sim

/*
 * Puts the clients of a listening socket on the simulated CAN bus as nodes. Service accepts, reads
 * and then drains: the bytes read pass through Take, which rebuilds lines, and Line, which turns
 * each into a frame for the client's own node. Frames from the bus go the other way, as the node's
 * callback appends text to `out` and Drain writes what the socket accepts. A client that fails is
 * only marked `gone` while the list is being walked; Drain then closes and erases it.
 */
#include "can_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "can_text.h"

namespace sim {

CanServer::CanServer(ModuleBoard& b, int listen_fd, const std::vector<InheritedState::CanClient>& clients)
    : b_(b), listen_fd_(listen_fd) {
  if (listen_fd_ >= 0) SetNonBlocking(listen_fd_);
  for (const auto& c : clients) Add(c.fd, c.partial);
}

CanServer::~CanServer() {
  for (auto& c : clients_) close(c->fd);
}

void CanServer::Add(int fd, const std::string& partial) {
  SetNonBlocking(fd);
  SetCloseOnExec(fd, true);
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->in = partial;
  c->node = std::make_unique<CanTestPeer>(b_.Bus(), "client " + std::to_string(next_name_++));
  c->node->FollowRateOf(&b_.Can());
  // The callback keeps a plain pointer. It stays valid while clients_ grows or loses others,
  // because each Client is a heap object of its own and owns the node that holds the callback.
  Client* raw = c.get();
  c->node->on_receive = [raw](const CanFrame& f, Time) {
    // The size is tested before the append, so a frame is added whole or not at all.
    if (raw->out.size() < kMaxOutput) raw->out += f.ToString() + "\n";
  };
  clients_.push_back(std::move(c));
}

void CanServer::Service() {
  if (listen_fd_ >= 0) {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      Add(fd, "");
    }
  }
  for (auto& c : clients_) {
    Read(*c);
    c->node->ClearReceived();
    c->node->ClearSent();
  }
  Drain();
}

void CanServer::Drain() {
  for (auto& c : clients_)
    if (!c->gone) Write(*c);
  // A node that leaves takes its unsent frames with it.
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->gone) {
      close((*it)->fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
  b_.Bus().ClearLog();
}

void CanServer::Read(Client& c) {
  char buf[4096];
  // At most 16 reads of 4096 bytes (64 KiB) per client and call, so one that writes without pause
  // cannot hold up the others and the machine.
  for (int round = 0; round < 16 && !c.gone; ++round) {
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      c.gone = true;
      return;
    }
    Take(c, std::string(buf, size_t(n)));
  }
}

// A line longer than kMaxLine is dropped whole with one error. Its first kMaxLine + 1
// characters stay in `in` until its end comes, which marks it (across a restart too, as
// the partial line is inherited) and bounds what a client can make us hold.
void CanServer::Take(Client& c, const std::string& bytes) {
  size_t from = 0;
  for (;;) {
    size_t nl = bytes.find('\n', from);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    if (c.in.size() <= kMaxLine) {
      // With 250 characters held and 20 more before the line end, 7 are appended: the size becomes
      // 257, which raises the error once. Later pieces fail the test above and are skipped.
      c.in.append(bytes, from, std::min(end - from, kMaxLine + 1 - c.in.size()));
      if (c.in.size() > kMaxLine) c.out += "error: line longer than " + std::to_string(kMaxLine) + " characters\n";
    }
    if (nl == std::string::npos) return;
    if (c.in.size() <= kMaxLine) Line(c, c.in);
    c.in.clear();
    from = nl + 1;
  }
}

void CanServer::Line(Client& c, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  CanFrame f;
  std::string why;
  if (!ParseCanText(line, &f, &why)) {
    std::string shown = line;
    while (!shown.empty() && shown.back() == '\r') shown.pop_back();
    c.out += "error: " + why + ": " + shown + "\n";
    return;
  }
  c.node->Send(f);
}

void CanServer::Write(Client& c) {
  if (!WriteOut(c.fd, &c.out, true)) c.gone = true;
}

void CanServer::Flush(int wall_ms) {
  for (int waited = 0; waited < wall_ms; ++waited) {
    Drain();
    bool pending = false;
    for (auto& c : clients_) pending |= !c->out.empty();
    if (!pending) return;
    poll(nullptr, 0, 1);
  }
}

std::vector<InheritedState::CanClient> CanServer::Clients() const {
  std::vector<InheritedState::CanClient> v;
  for (const auto& c : clients_) v.push_back({c->fd, c->in});
  return v;
}

}  // namespace sim

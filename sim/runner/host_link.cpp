#include "host_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fds.h"

namespace sim {

namespace {

// The module's port 1: it listens once the firmware's service loop runs, which the first
// pulse of the watchdog line after the opening shows.
class ModuleLinkPort : public ChipLinkPort {
 public:
  explicit ModuleLinkPort(ModuleBoard& b) : ChipLinkPort(b.Serial(1)), b_(b) {}
  bool Listens(uint64_t opened_at) const override { return Open() && b_.Pio9Pulses() > opened_at; }
  uint64_t Mark() const override { return b_.Pio9Pulses(); }

 private:
  ModuleBoard& b_;
};

}  // namespace

HostLink::HostLink(ModuleBoard& b) : HostLink(b.M(), b.HostLine().Host(), std::make_unique<ModuleLinkPort>(b)) {}

HostLink::HostLink(Machine& m, SerialHost& host, std::unique_ptr<LinkPort> port)
    : m_(m), host_(host), port_(std::move(port)), alive_(std::make_shared<bool>(true)) {
  std::shared_ptr<bool> alive = alive_;
  // Every access of the port's registers, so no preemption point pays for it: its rate
  // and format change only there.
  m_.Ports().AddObserver(
      [this, alive](const PortAccess&) {
        if (*alive) Follow();
      },
      port_->FirstReg(), port_->LastReg());
  // What the host receives goes on through the callback; a record of it would only grow.
  host_.KeepReceived(false);
  host_.OnReceive([this, alive](const LineChar& c) {
    if (!*alive) return;
    if (on_char_) on_char_(c);
    if (c.brk) return;
    last_rx_ = c.end;
    if (out_.size() >= kMaxOutput) return;
    if (person_) Show(char(c.data));
    else out_.push_back(char(c.data));
  });
}

HostLink::~HostLink() {
  *alive_ = false;
  host_.OnReceive(nullptr);
}

void HostLink::UseStdio(int in_fd, int out_fd) {
  kind_ = Kind::kStdio;
  in_fd_ = in_fd;
  out_fd_ = out_fd;
}

void HostLink::UsePty(int master, int slave) {
  kind_ = Kind::kPty;
  in_fd_ = out_fd_ = master;
  pty_slave_ = slave;
  SetNonBlocking(master);
}

void HostLink::UseUnix(int listen_fd, int client_fd) {
  kind_ = Kind::kUnix;
  listen_fd_ = listen_fd;
  SetNonBlocking(listen_fd);
  if (client_fd >= 0) {
    client_fd_ = in_fd_ = out_fd_ = client_fd;
    SetNonBlocking(client_fd);
  }
}

void HostLink::Show(char c) {
  // "\r\n" from the module gives one line end: the '\r' has already produced both characters. A
  // second '\n' is shown.
  if (c == '\n' && after_cr_) {
    after_cr_ = false;
    return;
  }
  after_cr_ = c == '\r';
  out_ += c == '\r' ? "\r\n" : std::string(1, c);
}

void HostLink::Follow() {
  uint32_t key = port_->SettingsKey();
  if (key == seen_key_) return;
  seen_key_ = key;
  bool open = port_->Open();
  if (open && !port_open_) mark_at_open_ = port_->Mark();
  port_open_ = open;
  Time bit = port_->BitTime();
  if (bit == 0) return;  // nothing to follow: the port neither sends nor receives
  host_.SetRate(double(kSec) / double(bit));
  host_.SetFormat(port_->Format());
}

void HostLink::Service() {
  Follow();
  Accept();
  Read();
  Feed();
  Write();
}

void HostLink::Drain() { Write(); }

void HostLink::Accept() {
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Read closes the client at end of file, after moving its last bytes to held_.
    if (client_fd_ >= 0) Read();  // a client who has left by now makes room
    if (client_fd_ >= 0) {        // the line is taken
      close(fd);
      continue;
    }
    client_fd_ = in_fd_ = out_fd_ = fd;
    out_.clear();  // what the module sent while nobody listened is gone
  }
}

void HostLink::CloseClient() {
  close(client_fd_);
  client_fd_ = in_fd_ = out_fd_ = -1;
  out_.clear();
}

void HostLink::Read() {
  if (in_fd_ < 0 || input_ended_) return;
  char buf[4096];
  // At most 16 reads of 4096 bytes, 65536 in all, so a fast sender cannot hold up the machine.
  for (int round = 0; round < 16; ++round) {
    if (kind_ == Kind::kStdio) {
      // Standard input stays blocking (it may be shared with a shell): read only when ready.
      pollfd p{in_fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
    }
    ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      held_.insert(held_.end(), buf, buf + n);
      if (person_)
        for (ssize_t i = 0; i < n; ++i) out_ += buf[i] == '\r' ? std::string("\r\n") : std::string(1, buf[i]);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (kind_ == Kind::kUnix) CloseClient();
    else if (kind_ == Kind::kStdio) input_ended_ = true;
    return;
  }
}

bool HostLink::ModuleListens() const { return port_open_ && port_->Listens(mark_at_open_); }

void HostLink::Feed() {
  if (!ModuleListens()) return;
  Time limit = m_.Now() + kFeedAhead;
  while (!held_.empty() && host_.DoneAt() <= limit) {
    const uint8_t byte = uint8_t(held_.front());
    const Time start = std::max(host_.DoneAt(), m_.Now());
    host_.SendByte(byte);
    held_.pop_front();
    if (on_fed_) on_fed_(byte, start, host_.DoneAt());
  }
}

void HostLink::Write() {
  if (out_.empty()) return;
  if (out_fd_ < 0) {
    out_.clear();
    return;
  }
  if (WriteOut(out_fd_, &out_, kind_ == Kind::kUnix)) return;
  // The reader is gone.
  if (kind_ == Kind::kUnix) CloseClient();
  else out_.clear();
}

void HostLink::Flush(int wall_ms) {
  for (int waited = 0; !out_.empty() && out_fd_ >= 0 && waited < wall_ms; ++waited) {
    Write();
    // Write may have closed the client, which leaves no descriptor to poll.
    if (out_.empty() || out_fd_ < 0) return;
    pollfd p{out_fd_, POLLOUT, 0};
    poll(&p, 1, 1);
  }
}

bool HostLink::ModuleTxIdle() const { return port_->TxIdle(); }

bool HostLink::Quiet(Time quiet) const {
  return held_.empty() && !host_.Sending() && ModuleTxIdle() && m_.Now() - last_rx_ >= quiet;
}

}  // namespace sim

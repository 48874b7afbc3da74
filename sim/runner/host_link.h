// The far end of the module's host line, bridged to something outside the process:
// standard input and output, a pseudo-terminal, or one client of a listening UNIX socket.
//
// The host side follows the module's serial port 1: whenever the module sets another
// divisor or frame format, the host's rate and format change with it at that very
// register access, so the reply to a command that changes the link settings is read at
// the new settings and a person or program outside just sees bytes. Bytes from outside
// are held until the module listens: the port's receiver is enabled with a divisor and
// the module has pulsed its watchdog line (PIO9) since it opened the port, so its
// start-up, which empties the receive buffer, is over and nothing typed early is lost.
// They are then put on the line back to back at the port's settings, stamped at the
// current virtual time, never more than kFeedAhead ahead of it. Bytes from
// the module go out as received, whatever their error flags; breaks are dropped. While no
// socket client is connected, the module's bytes go nowhere.
#pragma once
#include <deque>
#include <memory>
#include <string>

#include "boards/module_board.h"

namespace sim {

class HostLink {
 public:
  static constexpr Time kFeedAhead = 1 * kMs;
  static constexpr size_t kMaxOutput = 1 << 20;  // bytes held for a client that does not read
  static constexpr uint16_t kPort1First = 0xFF10, kPort1Last = 0xFF1F;  // serial port 1's registers

  explicit HostLink(ModuleBoard& b);
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  void UseStdio(int in_fd, int out_fd);
  // For a person at a terminal: what they type is echoed, and a carriage return from the
  // module is shown as a line end (a line feed right after it is not doubled).
  void ShowForPerson() { person_ = true; }
  void UsePty(int master, int slave);
  void UseUnix(int listen_fd, int client_fd);

  // Between machine slices: accepts a client, reads what came in, puts held bytes on the
  // line, writes out what the module sent. Never blocks (except on standard output).
  void Service();
  // Only writes out what the module sent (while the image is not running).
  void Drain();
  // Tries to write out everything pending for up to `wall_ms` milliseconds.
  void Flush(int wall_ms);

  // Standard input ended (stdio only).
  bool InputEnded() const { return input_ended_; }
  // Nothing held for the module, nothing on the wire either way, the port's transmitter
  // empty, and no byte from the module for `quiet`.
  bool Quiet(Time quiet) const;
  bool ModuleTxIdle() const;
  bool ModuleListens() const;

  const std::deque<char>& Held() const { return held_; }
  void Hold(const std::string& bytes) { held_.insert(held_.end(), bytes.begin(), bytes.end()); }
  int ListenFd() const { return listen_fd_; }
  int ClientFd() const { return client_fd_; }
  int PtyMaster() const { return kind_ == Kind::kPty ? in_fd_ : -1; }
  int PtySlave() const { return pty_slave_; }

 private:
  enum class Kind { kNone, kStdio, kPty, kUnix };
  void Follow();
  void Accept();
  void Read();
  void Feed();
  void Write();
  void CloseClient();
  void Show(char c);

  ModuleBoard& b_;
  SerialHost& host_;
  Am186Serial& port_;
  std::shared_ptr<bool> alive_;
  uint16_t seen_div_ = 0, seen_ctl_ = 0;
  bool port_open_ = false;
  uint64_t pulses_at_open_ = 0;

  Kind kind_ = Kind::kNone;
  int in_fd_ = -1, out_fd_ = -1, listen_fd_ = -1, client_fd_ = -1, pty_slave_ = -1;
  bool input_ended_ = false, person_ = false, after_cr_ = false;
  std::deque<char> held_;
  std::string out_;
  Time last_rx_ = 0;
};

}  // namespace sim

// The far end of a serial line, bridged to something outside the process: standard input
// and output, a pseudo-terminal, or one client of a listening UNIX socket. The line is the
// module's host line, or one of the slot controller's COM1 to COM4 (LinkPort: what the
// link follows of the port at the line's near end).
//
// The host side follows the module's serial port 1: whenever the module sets another
// divisor or frame format, the host's rate and format change with it at that very
// register access, so the reply to a command that changes the link settings is read at
// the new settings and a person or program outside just sees bytes. Bytes from outside
// are held until the module listens: the port's receiver is enabled with a divisor and
// the module has pulsed its watchdog line (PIO9) since it opened the port, so its
// start-up, which empties the receive buffer, is over and nothing typed early is lost (a
// controller port takes them as soon as the program has opened it).
// They are then put on the line back to back at the port's settings, stamped at the
// current virtual time, never more than kFeedAhead ahead of it. Bytes from
// the module go out as received, whatever their error flags; breaks are dropped. While no
// socket client is connected, the module's bytes go nowhere. The line's host keeps no
// record of them (SerialHost::KeepReceived).
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "boards/module_board.h"
#include "devices/uart16550.h"

namespace sim {

// The port at the near end of a bridged line, as the link sees it.
class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // Changes whenever the rate or the format may have changed (cheap: read at every point).
  virtual uint32_t SettingsKey() const = 0;
  virtual Time BitTime() const = 0;  // 0: no rate, nothing to follow
  virtual SerialFormat Format() const = 0;
  virtual bool Open() const = 0;     // the program has opened the port
  virtual bool TxIdle() const = 0;   // nothing left in the port's transmitter
  // Whether the program takes bytes now; `opened_at` is Mark() when the port opened.
  virtual bool Listens(uint64_t opened_at) const { (void)opened_at; return Open(); }
  virtual uint64_t Mark() const { return 0; }
  // The port's register addresses: its settings change only by accesses there.
  virtual uint16_t FirstReg() const = 0;
  virtual uint16_t LastReg() const = 0;
};

// A processor serial port: open while its receiver is enabled with a divisor.
class ChipLinkPort : public LinkPort {
 public:
  explicit ChipLinkPort(Am186Serial& p) : p_(p) {}
  uint32_t SettingsKey() const override { return uint32_t(p_.Divisor()) << 16 | p_.Control(); }
  Time BitTime() const override { return p_.Divisor() ? p_.BitTime() : 0; }
  SerialFormat Format() const override { return p_.Format(); }
  bool Open() const override { return p_.Divisor() != 0 && (p_.Control() & Am186Serial::kCtlRxEn); }
  bool TxIdle() const override { return (p_.Status() & Am186Serial::kStsTemt) != 0; }
  uint16_t FirstReg() const override { return p_.Base(); }
  uint16_t LastReg() const override { return uint16_t(p_.Base() + 0x0F); }

 private:
  Am186Serial& p_;
};

// A 16550-type UART: open once a divisor is set and OUT2 lets its interrupts through.
class UartLinkPort : public LinkPort {
 public:
  explicit UartLinkPort(Uart16550& u) : u_(u) {}
  uint32_t SettingsKey() const override { return uint32_t(u_.Divisor()) << 16 | uint32_t(u_.Lcr() & 0x3F) << 8 | u_.Mcr(); }
  Time BitTime() const override { return u_.BitTime(); }
  SerialFormat Format() const override { return u_.Format(); }
  bool Open() const override { return u_.Divisor() != 0 && u_.Out2(); }
  bool TxIdle() const override { return (u_.Lsr() & Uart16550::kLsrTemt) != 0; }
  uint16_t FirstReg() const override { return u_.Base(); }
  uint16_t LastReg() const override { return uint16_t(u_.Base() + 7); }

 private:
  Uart16550& u_;
};

class HostLink {
 public:
  static constexpr Time kFeedAhead = 1 * kMs;
  static constexpr size_t kMaxOutput = 1 << 20;  // bytes held for a client that does not read

  // The module's host line: serial port 1, which listens once the firmware has pulsed its
  // watchdog line since it opened the port.
  explicit HostLink(ModuleBoard& b);
  // Any line: `host` at its far end, `port` at its near end (kept by the link).
  HostLink(Machine& m, SerialHost& host, std::unique_ptr<LinkPort> port);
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

  // For a rack member, whose far end is the rack: every character the module sends (breaks
  // included), and every held byte as it is put on the line, with its start and end.
  void OnModuleChar(std::function<void(const LineChar&)> fn) { on_char_ = std::move(fn); }
  void OnFed(std::function<void(uint8_t byte, Time start, Time end)> fn) { on_fed_ = std::move(fn); }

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

  Machine& m_;
  SerialHost& host_;
  std::unique_ptr<LinkPort> port_;
  std::shared_ptr<bool> alive_;
  uint32_t seen_key_ = 0;
  bool port_open_ = false;
  uint64_t mark_at_open_ = 0;

  Kind kind_ = Kind::kNone;
  int in_fd_ = -1, out_fd_ = -1, listen_fd_ = -1, client_fd_ = -1, pty_slave_ = -1;
  bool input_ended_ = false, person_ = false, after_cr_ = false;
  std::deque<char> held_;
  std::string out_;
  std::function<void(const LineChar&)> on_char_;
  std::function<void(uint8_t, Time, Time)> on_fed_;
  Time last_rx_ = 0;
};

}  // namespace sim

// File descriptors of the runner: listening UNIX sockets, the pseudo-terminal, the
// EEPROM file, and the record of what a restarted runner inherits from the one before.
#pragma once
#include <sys/un.h>
#include <termios.h>

#include <string>
#include <vector>

#include "machine/time.h"

namespace sim {

void SetNonBlocking(int fd);
void SetCloseOnExec(int fd, bool on);

// Longest path a UNIX socket address holds (sun_path without its terminating zero).
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// The address of the socket at `path`; false when the path is empty or too long.
bool UnixAddress(const std::string& path, sockaddr_un* a);

// Writes as much of `out` as the non-blocking `fd` takes now (send without SIGPIPE for a
// socket, write otherwise) and removes what went. False when the reader is gone.
bool WriteOut(int fd, std::string* out, bool socket);

// A UNIX stream socket listening at `path` (non-blocking, close-on-exec). A socket file
// that nobody listens on any more (left by a run that was killed) is replaced; anything
// else at the path is left alone and is an error.
int ListenUnix(const std::string& path, std::string* error);

// A pseudo-terminal in raw mode: master and slave (the runner keeps the slave open so the
// master stays usable while no program has the terminal open). Returns false on failure.
bool OpenPty(int* master, int* slave, std::string* slave_path, std::string* error);

// Checks an EEPROM file of `size` bytes, or creates it blank (FFh) when missing.
// Never changes an existing file.
bool PrepareEepromFile(const std::string& path, size_t size, std::string* error);

// Standard input as a terminal in raw mode: bytes pass as typed (Enter is a carriage
// return), no line editing; Ctrl-C and Ctrl-\ still stop the program. Output keeps its
// settings, so messages on stderr keep their line ends. Leave() restores the terminal.
struct RawTerminal {
  bool active = false;
  int fd = -1;  // the terminal Enter() put in raw mode
  termios saved{};
  void Enter(int fd);
  void Leave();
};

// What a runner hands to the program it re-executes at a restart, in one environment
// variable: its descriptors (kept open across exec), the virtual time already run, and
// the bytes it had read but not yet passed on.
struct InheritedState {
  static constexpr const char* kEnv = "Q4T_RUNNER_INHERIT";
  int line_listen = -1, line_client = -1;
  int pty_master = -1, pty_slave = -1;
  int can_listen = -1;
  struct CanClient { int fd; std::string partial; };
  std::vector<CanClient> can_clients;
  Time elapsed = 0;
  std::string line_pending;

  std::vector<int> Fds() const;
  std::string Encode() const;
  // False (with a message) when the text is not what Encode gives or a descriptor is not open.
  static bool Decode(const std::string& text, InheritedState* st, std::string* error);
};

}  // namespace sim

/*
 * Helpers for the runners around file descriptors: sockets, pseudo-terminals, the EEPROM file,
 * terminal mode, and the text that carries open descriptors and unfinished input to a successor
 * process. Functions that can fail for a reason worth telling put it in `error`, having closed
 * what they opened. Encode and Decode must change together, because Decode refuses a key it does
 * not know.
 */
#include "fds.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "hex.h"

namespace sim {

void SetNonBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

void SetCloseOnExec(int fd, bool on) {
  int fl = fcntl(fd, F_GETFD);
  // With the flag off the descriptor stays open across an exec under the same number; with it on
  // the new program does not get it.
  if (fl >= 0) fcntl(fd, F_SETFD, on ? (fl | FD_CLOEXEC) : (fl & ~FD_CLOEXEC));
}

bool UnixAddress(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The zeroing above supplies the terminating NUL that memcpy does not copy, so kMaxSocketPath
  // must leave room for it.
  if (path.empty() || path.size() > kMaxSocketPath) return false;
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

// False means the stream is broken. A full buffer gives true with the rest left in `out`, so a
// caller must look at `out` to learn whether everything went.
bool WriteOut(int fd, std::string* out, bool socket) {
  size_t done = 0;
  bool open = true;
  while (done < out->size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. write has no
    // such flag, so a caller writing to a pipe has to ignore that signal itself.
    ssize_t n = socket ? send(fd, out->data() + done, out->size() - done, MSG_NOSIGNAL)
                       : write(fd, out->data() + done, out->size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    open = false;  // the reader is gone
    break;
  }
  // Accepted bytes are removed whatever the result. If 6 of 10 bytes go out and the next call
  // gives EAGAIN, the last 4 stay and the result is true.
  out->erase(0, done);
  return open;
}

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// A socket file at `path` that refuses connections: nobody listens there any more.
bool StaleSocket(const std::string& path, const sockaddr_un& a) {
  struct stat st;
  // lstat does not follow a symbolic link, so neither a link nor an ordinary file at the path is
  // taken for a socket, and ListenUnix does not unlink it.
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only a refused connection counts; any other failure, such as missing permission, leaves the
  // file in place.
  bool stale = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  close(fd);
  return stale;
}

}  // namespace

int ListenUnix(const std::string& path, std::string* error) {
  sockaddr_un a;
  if (!UnixAddress(path, &a)) {
    *error = "cannot bind socket " + path + ": path empty or too long";
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = Errno("socket");
    return -1;
  }
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // A socket file outlives the process that bound it and blocks a new bind. It is removed only
  // when nobody answers there, and bind is then tried once more.
  if (rc != 0 && errno == EADDRINUSE && StaleSocket(path, a)) {
    unlink(path.c_str());
    rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, 8) != 0) {
    *error = Errno("cannot bind socket " + path);
    close(fd);
    return -1;
  }
  return fd;
}

bool OpenPty(int* master, int* slave, std::string* slave_path, std::string* error) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    *error = Errno("cannot open a pseudo-terminal");
    if (m >= 0) close(m);
    return false;
  }
  const char* name = ptsname(m);
  // Holding the slave open keeps the terminal and its raw settings while no outside program has it
  // open; on Linux, reads of the master would fail with EIO once the last slave was closed.
  // O_NOCTTY keeps it from becoming the process's controlling terminal.
  int s = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (s < 0) {
    *error = Errno("cannot open the pseudo-terminal's slave");
    close(m);
    return false;
  }
  // Raw: bytes pass unchanged both ways, nothing is echoed back into the module.
  termios t;
  if (tcgetattr(s, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
  }
  SetNonBlocking(m);
  *master = m;
  *slave = s;
  *slave_path = name;
  return true;
}

// An existing file must be regular, of exactly `size` bytes, readable and writable, and its
// contents are left alone. A missing one is created with every byte FFh, the erased state of an
// EEPROM.
bool PrepareEepromFile(const std::string& path, size_t size, std::string* error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "EEPROM file " + path + " is not a regular file";
      return false;
    }
    if (size_t(st.st_size) != size) {
      *error = "EEPROM file " + path + " has " + std::to_string(st.st_size) + " bytes, expected " +
               std::to_string(size);
      return false;
    }
    if (access(path.c_str(), R_OK | W_OK) != 0) {
      *error = Errno("EEPROM file " + path);
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    *error = Errno("EEPROM file " + path);
    return false;
  }
  // O_EXCL makes this fail if the file has appeared since the stat, so another process's data is
  // not overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Errno("cannot create EEPROM file " + path);
    return false;
  }
  std::string blank(size, '\xFF');
  bool ok = write(fd, blank.data(), blank.size()) == ssize_t(blank.size());
  if (close(fd) != 0) ok = false;
  if (!ok) {
    *error = Errno("cannot write EEPROM file " + path);
    // A partly written file would be refused at the next start for its size, so it is removed.
    unlink(path.c_str());
    return false;
  }
  return true;
}

// ---- inherited state: "key=value" fields separated by blanks; text as hex digits.

namespace {

bool ToInt(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, 10);
  // The whole text must be a number: "12x" stops at the x and is refused.
  return !*end;
}

bool Fd(const std::string& s, int* fd) {
  long long v;
  // The range is checked before the cast to int. F_GETFD fails on a number that is not open in
  // this process, so a descriptor that was not really inherited is refused here.
  if (!ToInt(s, &v) || v < 0 || v > 1 << 20 || fcntl(int(v), F_GETFD) < 0) return false;
  *fd = int(v);
  return true;
}

}  // namespace

std::vector<int> InheritedState::Fds() const {
  std::vector<int> v;
  for (int fd : {line_listen, line_client, pty_master, pty_slave, can_listen})
    if (fd >= 0) v.push_back(fd);
  for (const CanClient& c : can_clients) v.push_back(c.fd);
  return v;
}

std::string InheritedState::Encode() const {
  std::ostringstream o;
  o << "elapsed=" << elapsed;
  if (line_listen >= 0) o << " line_listen=" << line_listen;
  if (line_client >= 0) o << " line_client=" << line_client;
  if (pty_master >= 0) o << " pty_master=" << pty_master << " pty_slave=" << pty_slave;
  if (can_listen >= 0) o << " can_listen=" << can_listen;
  // Hex keeps blanks and control bytes out of the text, which Decode splits at blanks. Descriptor
  // 7 with the unfinished line "12" gives can_client=7:3132.
  for (const CanClient& c : can_clients) o << " can_client=" << c.fd << ":" << Hex(c.partial);
  if (!line_pending.empty()) o << " line_pending=" << Hex(line_pending);
  return o.str();
}

bool InheritedState::Decode(const std::string& text, InheritedState* st, std::string* error) {
  *st = InheritedState{};
  std::istringstream in(text);
  std::string field;
  while (in >> field) {
    size_t eq = field.find('=');
    std::string key = field.substr(0, eq), v = eq == std::string::npos ? "" : field.substr(eq + 1);
    bool ok = eq != std::string::npos;
    long long n = 0;
    // A field without '=' passes by the key tests and ends at the error below.
    if (!ok) {
    } else if (key == "elapsed") {
      ok = ToInt(v, &n) && n >= 0;
      st->elapsed = n;
    } else if (key == "line_listen") {
      ok = Fd(v, &st->line_listen);
    } else if (key == "line_client") {
      ok = Fd(v, &st->line_client);
    } else if (key == "pty_master") {
      ok = Fd(v, &st->pty_master);
    } else if (key == "pty_slave") {
      ok = Fd(v, &st->pty_slave);
    } else if (key == "can_listen") {
      ok = Fd(v, &st->can_listen);
    } else if (key == "can_client") {
      size_t colon = v.find(':');
      CanClient c{-1, ""};
      ok = colon != std::string::npos && Fd(v.substr(0, colon), &c.fd) && Unhex(v.substr(colon + 1), &c.partial);
      if (ok) st->can_clients.push_back(c);
    } else if (key == "line_pending") {
      ok = Unhex(v, &st->line_pending);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = std::string(kEnv) + ": bad field '" + field + "'";
      return false;
    }
  }
  if ((st->pty_master >= 0) != (st->pty_slave >= 0)) {
    *error = std::string(kEnv) + ": pseudo-terminal needs both master and slave";
    return false;
  }
  return true;
}

void RawTerminal::Enter(int fd) {
  // On a pipe or a file `active` stays false, so Leave has nothing to restore.
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
  termios t = saved;
  cfmakeraw(&t);
  // cfmakeraw turns ISIG off; with it back on, Ctrl-C still raises SIGINT and can end a run by the
  // path that restores the terminal.
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;  // stopping the program would leave the terminal raw
  // Output processing stays as it was, so a newline still returns the cursor to the left margin
  // where the terminal was set so.
  t.c_oflag = saved.c_oflag;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return;
  active = true;
  this->fd = fd;
}

void RawTerminal::Leave() {
  if (active) tcsetattr(fd, TCSANOW, &saved);
  active = false;
}

}  // namespace sim

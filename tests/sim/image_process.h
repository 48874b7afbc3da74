// A firmware image executable started as a separate process, with what a test needs to
// talk to it: its standard error, its sockets, bounded waits.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

inline void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
inline bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A connected UNIX stream socket, retried until the server is up or `timeout_ms` has
// passed (0: one attempt); -1 if none.
inline int ConnectUnix(const std::string& path, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class ImageProcess {
 public:
  // Starts `exe` with `args`; standard input from `stdin_file` (default /dev/null), standard
  // output and standard error into files of `dir`.
  ImageProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
               const std::string& stdin_file = "/dev/null")
      : ImageProcess(exe, args, dir, open(stdin_file.c_str(), O_RDONLY | O_CLOEXEC), -1) {}
  // Standard input from `in_fd`, standard output to `out_fd` (-1: the file); both stay the caller's.
  ImageProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& dir, int in_fd,
               int out_fd)
      : out_(dir + "/stdout.txt"), err_(dir + "/stderr.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      int out = out_fd >= 0 ? out_fd : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in_fd, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      std::string e = exe;
      argv.push_back(e.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ImageProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  std::string Stderr() const { return ReadFile(err_); }
  std::string Stdout() const { return ReadFile(out_); }

  // The exit status, or -1 if it is still running after `timeout_ms`.
  int Wait(int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  int Stop(int timeout_ms = 5000) {
    if (!exited_) kill(pid_, SIGTERM);
    return Wait(timeout_ms);
  }
  // Waits until standard error holds `text`.
  bool StderrHas(const std::string& text, int timeout_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (Stderr().find(text) != std::string::npos) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// A client of a UNIX stream socket, connecting with retries until the server is up.
class SocketClient {
 public:
  SocketClient(const std::string& path, int timeout_ms = 5000) : fd_(ConnectUnix(path, timeout_ms)) {}
  ~SocketClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& s) { return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // Reads until what was received (from this call on, plus what is kept) holds `text`;
  // returns everything received up to and including it, keeping the rest for later.
  bool ReadUntil(const std::string& text, int timeout_ms, std::string* got = nullptr) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t at = buf_.find(text);
      if (at != std::string::npos) {
        if (got) *got = buf_.substr(0, at + text.size());
        buf_.erase(0, at + text.size());
        return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || closed_) {
        if (got) *got = buf_;
        return false;
      }
      Fill(left);
    }
  }
  // What arrives within `ms` (and what was kept).
  std::string ReadFor(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || closed_) break;
      Fill(left);
    }
    std::string s;
    s.swap(buf_);
    return s;
  }
  // True when the server closed the connection within `ms`.
  bool ClosedWithin(int ms) {
    ReadFor(ms);
    return closed_;
  }

 private:
  void Fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n > 0) buf_.append(b, size_t(n));
    else closed_ = true;
  }
  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

// The path of the pseudo-terminal an image started with "--line pty" names on standard
// error, or "" if it names none within `timeout_ms`.
inline std::string PtyPath(ImageProcess& p, int timeout_ms = 5000) {
  if (!p.StderrHas("line: /dev/", timeout_ms)) return "";
  const std::string err = p.Stderr();
  const size_t at = err.find("line: ") + 6;
  return err.substr(at, err.find('\n', at) - at);
}

// An image executable as a module on its two sockets, with its EEPROM in a file of its
// own directory: a host's commands on the line socket, a CAN client on the CAN socket.
struct ModuleProcess {
  TempDir dir;
  ImageProcess p;
  SocketClient line, can;

  // `eeprom`: the file's content to start with (empty: no file, a blank EEPROM).
  ModuleProcess(const std::string& exe, const std::vector<std::string>& extra = {},
                const std::vector<uint8_t>& eeprom = {})
      : p(exe, Args(dir, extra, eeprom), dir.path), line(dir / "line.sock"), can(dir / "can.sock") {}
  static std::vector<std::string> Args(const TempDir& d, const std::vector<std::string>& extra,
                                       const std::vector<uint8_t>& eeprom) {
    if (!eeprom.empty()) testfiles::WriteBytes(d / "ee.bin", eeprom);
    std::vector<std::string> a = {"--line", "unix:" + d / "line.sock", "--can", "unix:" + d / "can.sock",
                                  "--eeprom", d / "ee.bin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // Sends a command and returns the reply up to `until` (what came, if it did not).
  std::string Ask(const std::string& command, int timeout_ms = 10000, const std::string& until = "\r") {
    line.Send(command + "\r");
    std::string got;
    line.ReadUntil(until, timeout_ms, &got);
    return got;
  }
  // The module answers once its start-up is done; bytes sent before wait for it.
  bool Answers() { return Ask("#PV") == "Ver 1.10\r"; }
  // Answers, and quiet mode is off: a blank EEPROM starts the module in it, and "P000"
  // switches it off (without a reply).
  bool Ready() {
    if (!Answers()) return false;
    line.Send("P000\r");
    // No reply to wait for: give its EEPROM writes time, as a command sent during them
    // can be lost (the port overruns meanwhile).
    Sleep(100);
    return Ask("#P0") == ">00\r";
  }
  // Restarts the module with "RA" (answered ">" unless `quiet`) and waits until the image
  // has started again.
  bool Restarted(bool quiet = false) {
    bool replied = true;
    if (quiet) line.Send("RA\r");
    else replied = Ask("RA") == ">\r";
    return p.StderrHas("started again", 10000) && replied;
  }
};

}  // namespace e2e

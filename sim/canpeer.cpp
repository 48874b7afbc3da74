// canpeer: a node on a firmware image's CAN socket (--can unix:PATH), for a person or a
// script.
//   canpeer PATH              frames typed (one a line, e.g. 123#1122) go on the bus;
//                             every frame on the bus is printed, one a line
//   canpeer PATH FRAME...     sends the frames and exits (status 1 if one was refused)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fds.h"

namespace {

int Connect(const char* path) {
  sockaddr_un a;
  if (!sim::UnixAddress(path, &a)) {
    errno = *path ? ENAMETOOLONG : ENOENT;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& s) {
  for (size_t done = 0; done < s.size();) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Prints what the socket sent: frames on standard output, refusals on standard error.
// Returns the number of refusals among the complete lines.
int Show(std::string& pending) {
  int refused = 0;
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl + 1);
    pending.erase(0, nl + 1);
    bool error = line.rfind("error:", 0) == 0;
    refused += error;
    std::fputs(line.c_str(), error ? stderr : stdout);
  }
  std::fflush(stdout);
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: canpeer SOCKET [FRAME...]\n"
                 "A node on a firmware image's CAN socket (--can unix:SOCKET).\n"
                 "Without frames: each line typed is a frame sent on the bus (123#11223344,\n"
                 "1234ABCD#, 123#R, 123#R5, 123#1122334455667788_9), and every frame on the\n"
                 "bus is printed, one a line; end of input or Ctrl-C ends it.\n"
                 "With frames: sends them, prints what the bus carries for a moment, exits\n"
                 "(status 1 if a frame was refused).\n");
    return argc < 2 ? 2 : 0;
  }
  int fd = Connect(argv[1]);
  if (fd < 0) {
    std::fprintf(stderr, "canpeer: cannot connect to %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  std::string pending;
  int refused = 0;
  char buf[4096];

  if (argc > 2) {
    std::string lines;
    for (int i = 2; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    if (!SendAll(fd, lines)) return 2;
    // Refusals come back at once; wait a moment for them and for any answer on the bus.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 300) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, size_t(n));
      refused += Show(pending);
    }
    close(fd);
    return refused ? 1 : 0;
  }

  pollfd p[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  bool input = true;
  for (;;) {
    if (poll(p, input ? 2 : 1, input ? -1 : 300) <= 0) break;  // after end of input: until quiet
    if (p[0].revents) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        std::fprintf(stderr, "canpeer: the bus is gone\n");
        break;
      }
      pending.append(buf, size_t(n));
      Show(pending);
    }
    if (input && p[1].revents) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) input = false;
      else if (!SendAll(fd, std::string(buf, size_t(n)))) break;
    }
  }
  close(fd);
  return 0;
}

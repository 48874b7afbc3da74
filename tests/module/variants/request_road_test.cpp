// The road of a request on two modules on one bus: the periodic sender and the text
// reporter run as their own executables, paced to the wall clock, each with its host link
// and CAN bus on a socket; a bridge joins the two buses into one. "_A1000" on the
// sender's link makes the reporter's link show one "Message:" line a second.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "image_process.h"

namespace {

using e2e::Clock;
using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

// A node on each module's CAN socket; every frame one bus carries goes on the other, so
// the two modules share one bus. The CAN sockets never echo a frame to its sender.
class BusBridge {
 public:
  BusBridge(const std::string& a, const std::string& b) : fd_{e2e::ConnectUnix(a, 5000), e2e::ConnectUnix(b, 5000)} {
    if (Connected()) thread_ = std::thread([this] { Loop(); });
  }
  ~BusBridge() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fd_)
      if (fd >= 0) close(fd);
  }
  bool Connected() const { return fd_[0] >= 0 && fd_[1] >= 0; }
  int Forwarded() const { return forwarded_; }

 private:
  void Loop() {
    std::string in[2];
    while (!stop_) {
      pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
      if (poll(p, 2, 10) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        char buf[4096];
        ssize_t n = recv(fd_[i], buf, sizeof buf, 0);
        if (n <= 0) return;
        in[i].append(buf, size_t(n));
        for (size_t nl; (nl = in[i].find('\n')) != std::string::npos; in[i].erase(0, nl + 1)) {
          std::string line = in[i].substr(0, nl + 1);
          if (line.rfind("error", 0) == 0) continue;
          send(fd_[1 - i], line.data(), line.size(), MSG_NOSIGNAL);
          ++forwarded_;
        }
      }
    }
  }
  int fd_[2];
  std::atomic<bool> stop_{false};
  std::atomic<int> forwarded_{0};
  std::thread thread_;
};

// Built with sanitizers the images run several times slower than the wall clock: the
// waits stretch, and the pace of the lines is not checked (the virtual-time tests of the
// periodic sender fix its schedule).
#ifdef Q4T_SLOW_IMAGES
constexpr int kSlow = 10;
#else
constexpr int kSlow = 1;
#endif

// Start-up empties the host link's receive ring, so a bench waits for an answer before
// it counts on a command: the sender refuses "_" alone, the reporter shows a frame 123h.
// A loaded host can answer a probe after the next one went out: once one answer is in,
// the answers still on their way are taken until the link has been quiet for a while, so
// none of them is read later as the answer to something else.
void TakeLateAnswers(SocketClient& host) {
  while (!host.ReadFor(300 * kSlow).empty()) {
  }
}
bool SenderListens(SocketClient& host) {
  for (int i = 0; i < 50; ++i) {
    if (!host.Send("_\r")) return false;
    if (host.ReadUntil(">CmdErr\r", 100 * kSlow)) {
      TakeLateAnswers(host);
      return true;
    }
  }
  return false;
}
bool ReporterListens(SocketClient& host, SocketClient& can) {
  for (int i = 0; i < 50; ++i) {
    if (!can.Send("123#3F\n")) return false;
    if (host.ReadUntil("Message:?\r\n", 100 * kSlow)) {
      TakeLateAnswers(host);
      return true;
    }
  }
  return false;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

TEST(RequestRoad, PeriodicSenderStartedWithA1000IsReportedByTheTextReporterOnceASecond) {
  TempDir d, sender_out, reporter_out;
  ImageProcess sender(Q4T_TMRSEND_EXE, {"--line", "unix:" + d / "tmr.line", "--can", "unix:" + d / "tmr.can"},
                      sender_out.path);
  ImageProcess reporter(Q4T_CAN2TXT_EXE, {"--line", "unix:" + d / "txt.line", "--can", "unix:" + d / "txt.can"},
                        reporter_out.path);
  SocketClient sender_host(d / "tmr.line"), reporter_host(d / "txt.line");
  ASSERT_TRUE(sender_host.Connected());
  ASSERT_TRUE(reporter_host.Connected());
  {
    SocketClient probe(d / "txt.can");
    ASSERT_TRUE(ReporterListens(reporter_host, probe)) << reporter.Stderr();
  }
  ASSERT_TRUE(SenderListens(sender_host)) << sender.Stderr();
  reporter_host.ReadFor(50);
  BusBridge bus(d / "tmr.can", d / "txt.can");
  ASSERT_TRUE(bus.Connected());

  const std::string line = "Message:\x11\x22\x33\x44\x55\x66\x77\x88\r\n";
  ASSERT_TRUE(sender_host.Send("_A1000\r"));
  const auto asked = Clock::now();
  std::vector<Clock::time_point> seen;
  for (int i = 0; i < 4; ++i) {
    std::string got;
    ASSERT_TRUE(reporter_host.ReadUntil("\r\n", 5000 * kSlow, &got)) << "line " << i << "; " << bus.Forwarded() << " forwarded";
    seen.push_back(Clock::now());
    EXPECT_EQ(got, line) << "line " << i;
  }
  // Paced to the wall clock, each image at its own pace: a generous margin for a loaded host.
  if (kSlow == 1) {
    EXPECT_LT(Seconds(asked, seen[0]), 0.5) << "the first frame goes on the first tick";
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NEAR(Seconds(seen[i - 1], seen[i]), 1.0, 0.3) << "line " << i;
  }

  // A restart ends the sending: the image that starts again sends nothing until "_A".
  ASSERT_TRUE(sender_host.Send("RA\r"));
  ASSERT_TRUE(sender.StderrHas("starting again", 5000 * kSlow)) << sender.Stderr();
  ASSERT_TRUE(SenderListens(sender_host)) << sender.Stderr();
  std::string after_restart = reporter_host.ReadFor(1200);
  EXPECT_TRUE(after_restart.empty() || after_restart == line) << "at most the frame already on its way";
  ASSERT_TRUE(sender_host.Send("_A1000\r"));
  std::string got;
  ASSERT_TRUE(reporter_host.ReadUntil("\r\n", 5000 * kSlow, &got));
  EXPECT_EQ(got, line);

  // Stopped, nothing more arrives; the sender never answered a command.
  ASSERT_TRUE(sender_host.Send("_B\r"));
  std::string after_stop = reporter_host.ReadFor(1200);
  EXPECT_TRUE(after_stop.empty() || after_stop == line) << "at most the frame already on its way";
  EXPECT_EQ(sender_host.ReadFor(10), "");
  EXPECT_EQ(sender.Stop(), 0);
  EXPECT_EQ(reporter.Stop(), 0);
}

}  // namespace

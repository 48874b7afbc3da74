// The runner's line bridge on the slot controller's ports: bytes from outside reach COM1 or
// a UART once the program has opened it, nothing typed before is lost, and what the port
// sends comes out, at whatever rate and format the program gives the port. The far side
// here is a pair of pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "comports.h"
#include "runner/com_links.h"
#include "runner/fds.h"
#include "runner/host_link.h"
#include "target.h"
#include "uart.h"

namespace {

using sim::kMs;

// Bytes cross between a program's serial ports on a simulated controller board and real
// descriptors, with both ends driven from one thread. The test plays the outside by writing to a
// pipe or socket, and the program by installing a port, reading it and filling its transmit ring.
// Nothing crosses until simulated time moves on and the link's Service() runs, so waits alternate
// the two. The remaining tests check how port specifications are parsed and run the same exchange
// through a UNIX socket.
struct ComLinkRig : ::testing::Test {
  sim::ControllerBoard b;
  int in[2], out[2];  // in: the outside writes in[1]; out: the outside reads out[0]
  std::unique_ptr<sim::HostLink> link;

  void Attach(int com) {
    std::unique_ptr<sim::LinkPort> port;
    if (com == 1)
      port = std::make_unique<sim::ChipLinkPort>(b.Serial(1));
    else
      port = std::make_unique<sim::UartLinkPort>(b.Uart(com));
    link = std::make_unique<sim::HostLink>(b.M(), b.ComLine(com).Host(), std::move(port));
    link->UseStdio(in[0], out[1]);
  }
  void SetUp() override {
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // The test holds the write end too, so a blocking read of an empty pipe would hang; this way
    // it fails and ends the loop in Seen().
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    b.Os().Boot();
  }
  void TearDown() override {
    // The link goes before the descriptors it was given are closed.
    link.reset();
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(in[1], s.data(), s.size()), ssize_t(s.size())); }
  std::string Seen() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  }
  // Time passes with the program busy elsewhere; the link is served between slices.
  void Run(sim::Time t) {
    // Starting at the present time makes the first pass serve the link at once; after that, passes
    // are at least 100 us apart.
    sim::Time next = b.M().Now();
    for (sim::Time end = b.M().Now() + t; b.M().Now() < end;) {
      // The loop relies on these flag calls to move simulated time on; its end test depends on
      // that.
      CpuFlags f = SaveFlags();
      RestoreFlags(f);
      if (b.M().Now() >= next) {
        link->Service();
        next = b.M().Now() + 100 * sim::kUs;
      }
    }
    // Passes on what the port sent since the last slice, so that Seen() can find it.
    link->Service();
  }
};

TEST_F(ComLinkRig, UartPortTakesWhatWasTypedOnceOpenAndItsBytesComeOutAtItsSettings) {
  Attach(3);
  Type("early");
  Run(5 * kMs);
  EXPECT_EQ(link->Held().size(), 5u) << "held while the port is closed";
  // 7 data bits, even parity and 2 stop bits make 11 bits a character with the start bit: five
  // characters take about 5.7 ms at 9600 baud, well within the 20 ms run.
  ASSERT_EQ(InstallCom_3(9600, 7, 1, 2), ComOk);
  Run(20 * kMs);
  std::string got;
  for (int16_t r; (r = ReadCom_3()) >= 0;) got.push_back(char(r));
  EXPECT_EQ(got, "early");
  // A writer's bytes in the transmit ring go out and reach the outside.
  const std::string reply = "ok\r";
  // The index is advanced without a wrap, which suits three bytes in a freshly opened ring.
  for (char c : reply) Com_3.OutData[Com_3.OutInIdx++] = uint8_t(c);
  // Filling the ring sends nothing by itself; writing 0Fh to COM3's interrupt enable register sets
  // the transmitter going.
  OutPortB(0x41, 0x0F);
  Run(20 * kMs);
  EXPECT_EQ(Seen(), reply);
  for (const auto& ch : b.ComLine(3).Host().Received()) EXPECT_FALSE(ch.parity_error || ch.framing_error);
  RestoreCom_3();
}

TEST_F(ComLinkRig, Com1FollowsTheEmulatedFormat) {
  Attach(1);
  ASSERT_EQ(InstallCom_1(19200, 7, 2, 2), ComOk);
  Type("abc");
  Run(10 * kMs);
  std::string got;
  while (IsCom_1() > 0) got.push_back(char(ReadCom_1()));
  EXPECT_EQ(got, "abc");
  ASSERT_EQ(ToComStr_1("xyz"), ComOk);
  Run(10 * kMs);
  // The port sends 8 bits and even parity; the far end follows the port's own frame.
  const std::string seen = Seen();
  // Stops the test here on a wrong length, as the loop below indexes three characters.
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i] & 0x7F, "xyz"[i]);
  RestoreCom_1();
}

TEST(ComSpec, ParsesPortAndWayAndRefusesClashes) {
  struct Row { std::vector<std::string> values; bool ok; const char* error_has; };
  const Row rows[] = {
      {{"1=stdio", "2=pty", "3=unix:/tmp/c3", "4=unix:/tmp/c4"}, true, ""},
      {{"0=pty"}, false, "N 1 to 4"},
      {{"5=pty"}, false, "N 1 to 4"},
      {{"2=serial"}, false, "expected"},
      {{"2=unix:"}, false, "expected"},
      {{"2=pty", "2=stdio"}, false, "given twice"},
      {{"1=stdio", "3=stdio"}, false, "standard input"},
      {{"3=unix:/tmp/x", "4=unix:/tmp/x"}, false, "same socket"},
      {{"3=unix:/" + std::string(200, 'a')}, false, "longer than"},
  };
  for (const Row& r : rows) {
    std::vector<sim::ComSpec> specs;
    std::string error;
    bool ok = true;
    // The values of a row share one list, so a clash with an earlier value shows. Parsing stops at
    // the first refusal, which leaves its message in `error`.
    for (const std::string& v : r.values) ok = ok && sim::AddComSpec(v, &specs, &error);
    SCOPED_TRACE(r.values.back());
    EXPECT_EQ(ok, r.ok);
    if (!r.ok) {
      EXPECT_NE(error.find(r.error_has), std::string::npos) << error;
    }
  }
  std::vector<sim::ComSpec> specs;
  std::string error;
  ASSERT_TRUE(sim::AddComSpec("3=unix:/tmp/c3", &specs, &error));
  EXPECT_EQ(specs[0].com, 3);
  EXPECT_EQ(specs[0].kind, sim::ComSpec::Kind::kUnix);
  EXPECT_EQ(specs[0].path, "/tmp/c3");
}

TEST(ComLinks, ASocketClientReachesCom4AndHearsIt) {
  sim::ControllerBoard b;
  b.Os().Boot();
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/q4t-comXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/com4";
  std::vector<sim::ComSpec> specs;
  std::string error;
  ASSERT_TRUE(sim::AddComSpec("4=unix:" + path, &specs, &error));
  {
    sim::ComLinks links(b);
    ASSERT_TRUE(links.Open(specs, &error)) << error;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a;
    ASSERT_TRUE(sim::UnixAddress(path, &a));
    // No Service() has run yet: the kernel completes the connection from the listening socket's
    // queue, and buffers the "ping" written below.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(InstallCom_4(57600, 8, 0, 1), ComOk);
    ASSERT_EQ(write(fd, "ping", 4), 4);
    std::string got;
    // At most 200 turns of 1 ms simulated time, so a lost byte fails the test instead of hanging
    // it.
    for (int i = 0; i < 200 && got.size() < 4; ++i) {
      links.Service();
      for (sim::Time end = b.M().Now() + 1 * kMs; b.M().Now() < end;) {
        CpuFlags f = SaveFlags();
        RestoreFlags(f);
      }
      for (int16_t r; (r = ReadCom_4()) >= 0;) got.push_back(char(r));
    }
    EXPECT_EQ(got, "ping");
    for (char c : std::string("pong")) Com_4.OutData[Com_4.OutInIdx++] = uint8_t(c);
    OutPortB(0x121, 0x0F);
    std::string heard;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 200 && heard.size() < 4; ++i) {
      for (sim::Time end = b.M().Now() + 1 * kMs; b.M().Now() < end;) {
        CpuFlags f = SaveFlags();
        RestoreFlags(f);
      }
      // Served after the time slice, so bytes the port has just sent are in the socket before the
      // read.
      links.Service();
      char buf[16];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) heard.append(buf, size_t(n));
    }
    EXPECT_EQ(heard, "pong");
    close(fd);
    RestoreCom_4();
  }
  // The inner block has ended, so `links` is already destroyed; rmdir also needs the directory
  // empty.
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket goes with the links";
  rmdir(dir);
}

}  // namespace

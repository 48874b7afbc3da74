// The runner's CAN socket in one process: every client is a node on the module's bus that
// follows the module's bit rate and acknowledges; frames go to every node but their sender;
// bad lines are answered on their own connection only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "boards/module_board.h"
#include "runner/can_server.h"
#include "runner/fds.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;

// Controller registers and bits, from its datasheet.
constexpr uint16_t MOD = 0, CMR = 1, SR = 2, BTR0 = 6, BTR1 = 7, TXERR = 15, BUF = 16, AMR0 = 20, CDR = 31;
constexpr uint8_t RM = 0x01, AFM = 0x08, TR = 0x01, RRB = 0x04, RBS = 0x01, TCS = 0x08;

struct Client {
  int fd = -1;
  explicit Client(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Client() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void Say(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
  std::string Heard() {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
  }
};

struct CanRig : ::testing::Test {
  std::string dir;
  sim::ModuleBoard b;
  std::unique_ptr<sim::CanServer> can;
  std::string path;

  void SetUp() override {
    char t[] = "/tmp/q4t-can-XXXXXX";
    dir = mkdtemp(t);
    path = dir + "/can.sock";
    std::string error;
    int fd = sim::ListenUnix(path, &error);
    ASSERT_GE(fd, 0) << error;
    can = std::make_unique<sim::CanServer>(b, fd, std::vector<sim::InheritedState::CanClient>{});
  }
  void TearDown() override {
    can.reset();
    std::system(("rm -rf " + dir).c_str());
  }
  void Run(sim::Time t) {
    for (sim::Time done = 0; done < t; done += 100 * kUs) {
      b.RunFor(100 * kUs);
      can->Service();
    }
  }
  // The module's controller in PeliCAN mode at 500 kbit/s, accepting everything.
  void ControllerOn() {
    OutPortB(MOD, RM);
    OutPortB(CDR, 0xC1);
    OutPortB(MOD, RM | AFM);
    OutPortB(BTR0, 0x00);
    OutPortB(BTR1, 0x1C);
    for (int i = 0; i < 4; ++i) OutPortB(uint16_t(AMR0 + i), 0xFF);
    OutPortB(MOD, AFM);
    Run(1 * kMs);
  }
  void ModuleSends(uint16_t id, uint8_t d0, uint8_t d1) {
    OutPortB(BUF, 0x02);
    OutPortB(BUF + 1, uint8_t(id >> 3));
    OutPortB(BUF + 2, uint8_t((id & 7) << 5));
    OutPortB(BUF + 3, d0);
    OutPortB(BUF + 4, d1);
    OutPortB(CMR, TR);
  }
};

TEST_F(CanRig, AClientsFrameReachesTheModuleAndEveryOtherClientButNotItsSender) {
  ControllerOn();
  Client a(path), b2(path), c(path);
  Run(1 * kMs);
  EXPECT_EQ(can->ClientCount(), 3u);
  a.Say("123#1122\n");
  Run(2 * kMs);
  EXPECT_EQ(b2.Heard(), "123#1122\n");
  EXPECT_EQ(c.Heard(), "123#1122\n");
  EXPECT_EQ(a.Heard(), "");
  ASSERT_TRUE(InPortB(SR) & RBS);
  EXPECT_EQ(InPortB(BUF), 0x02);
  EXPECT_EQ(InPortB(BUF + 1), 0x24);
  EXPECT_EQ(InPortB(BUF + 2), 0x60);
  EXPECT_EQ(InPortB(BUF + 3), 0x11);
  EXPECT_EQ(InPortB(BUF + 4), 0x22);
  OutPortB(CMR, RRB);

  // Lines may come in pieces and in any number at once.
  c.Say("1234ABCD#R");
  Run(1 * kMs);
  c.Say("3\n7FF#\n");
  Run(3 * kMs);
  EXPECT_EQ(a.Heard(), "1234ABCD#R3\n7FF#\n");
  EXPECT_EQ(b2.Heard(), "1234ABCD#R3\n7FF#\n");
  EXPECT_EQ(c.Heard(), "");
}

TEST_F(CanRig, AModuleFrameIsAcknowledgedByAClientAndUnansweredWithoutOne) {
  ControllerOn();
  {
    Client a(path), b2(path);
    Run(1 * kMs);
    ModuleSends(0x321, 0xAB, 0xCD);
    Run(2 * kMs);
    EXPECT_EQ(a.Heard(), "321#ABCD\n");
    EXPECT_EQ(b2.Heard(), "321#ABCD\n");
    EXPECT_TRUE(InPortB(SR) & TCS);
    EXPECT_EQ(InPortB(TXERR), 0);
  }
  Run(1 * kMs);  // both clients gone: their nodes leave the bus
  EXPECT_EQ(can->ClientCount(), 0u);
  ModuleSends(0x321, 0x01, 0x02);
  Run(5 * kMs);
  EXPECT_FALSE(InPortB(SR) & TCS) << "nobody acknowledges";
  EXPECT_GT(InPortB(TXERR), 0);
}

TEST_F(CanRig, ABadLineIsAnsweredOnItsOwnConnectionAndSendsNothing) {
  ControllerOn();
  Client a(path), b2(path);
  Run(1 * kMs);
  a.Say("12G#11\n\n123#112\r\n");
  Run(2 * kMs);
  std::string answer = a.Heard();
  EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("12G#11\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\nerror: "), std::string::npos) << "one answer per bad line: " << answer;
  EXPECT_NE(answer.find("123#112\n"), std::string::npos) << answer;
  EXPECT_EQ(b2.Heard(), "");
  EXPECT_FALSE(InPortB(SR) & RBS);
  a.Say(std::string(300, '1'));
  Run(1 * kMs);
  EXPECT_EQ(a.Heard().rfind("error: line longer", 0), 0u);
  a.Say("\n123#01\n");
  Run(2 * kMs);
  EXPECT_EQ(b2.Heard(), "123#01\n") << "the connection goes on after an error";
}

TEST_F(CanRig, ClientNodesFollowTheModulesBitRate) {
  const struct { uint8_t btr0, btr1; } rates[] = {{0x00, 0x14}, {0x03, 0x1C}, {0x31, 0x1C}};
  Client a(path), b2(path);
  for (auto r : rates) {
    OutPortB(MOD, RM);
    OutPortB(CDR, 0xC1);
    OutPortB(MOD, RM | AFM);
    OutPortB(BTR0, r.btr0);
    OutPortB(BTR1, r.btr1);
    for (int i = 0; i < 4; ++i) OutPortB(uint16_t(AMR0 + i), 0xFF);
    OutPortB(MOD, AFM);
    Run(5 * kMs);
    a.Say("100#55\n");
    ModuleSends(0x200, 0x66, 0x77);
    Run(40 * kMs);
    EXPECT_TRUE(InPortB(SR) & TCS) << int(r.btr0);
    EXPECT_TRUE(InPortB(SR) & RBS) << int(r.btr0);
    OutPortB(CMR, RRB);
    // The module sends at once; the client's line is taken at the next service.
    EXPECT_EQ(b2.Heard(), "200#6677\n100#55\n") << int(r.btr0);
    EXPECT_EQ(a.Heard(), "200#6677\n") << int(r.btr0);
  }
}

}  // namespace

// The runner's CAN socket in one process: every client is a node on the module's bus that
// follows the module's bit rate and acknowledges; frames go to every node but their sender;
// bad lines are answered on their own connection only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "can_fixture.h"
#include "image_process.h"
#include "runner/can_server.h"
#include "runner/fds.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;

// The controller's registers and bits, and its buffer layout of a frame.
using namespace cantest;

struct Client {
  int fd = -1;
  explicit Client(const std::string& path) : fd(e2e::ConnectUnix(path, 0)) {
    EXPECT_GE(fd, 0);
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
  e2e::TempDir dir;
  sim::ModuleBoard b;
  std::unique_ptr<sim::CanServer> can;
  std::string path = dir / "can.sock";

  void SetUp() override {
    std::string error;
    int fd = sim::ListenUnix(path, &error);
    ASSERT_GE(fd, 0) << error;
    can = std::make_unique<sim::CanServer>(b, fd, std::vector<sim::InheritedState::CanClient>{});
  }
  void TearDown() override { can.reset(); }
  void Run(sim::Time t) {
    for (sim::Time done = 0; done < t; done += 100 * kUs) {
      b.RunFor(100 * kUs);
      can->Service();
    }
  }
  // The module's controller in PeliCAN mode at a rate (500 kbit/s unless told), accepting
  // everything; then `settle` passes.
  void ControllerOn(uint8_t btr0 = 0x00, uint8_t btr1 = 0x1C, sim::Time settle = 1 * kMs) {
    OutPortB(MOD, RM);
    OutPortB(CDR, 0xC1);
    OutPortB(MOD, RM | AFM);
    OutPortB(BTR0, btr0);
    OutPortB(BTR1, btr1);
    for (int i = 0; i < 4; ++i) OutPortB(uint16_t(AMR0 + i), 0xFF);
    OutPortB(MOD, AFM);
    Run(settle);
  }
  void ModuleSends(uint16_t id, uint8_t d0, uint8_t d1) {
    const sim::CanFrame f = sim::CanFrame::Std(id, {d0, d1});
    const std::vector<uint8_t> rec = Ctl::Record(f);
    for (size_t i = 0; i < 3u + f.dlc; ++i) OutPortB(uint16_t(BUF + i), rec[i]);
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

// A line over the limit goes whole, with one error, however its bytes arrive; the next
// line is read as usual.
TEST_F(CanRig, ALineLongerThanTheLimitIsDroppedWholeWithOneError) {
  ControllerOn();
  Client a(path), b2(path);
  Run(1 * kMs);
  struct Case { const char* what; std::vector<std::string> writes; };
  const std::string ones(300, '1');
  const Case cases[] = {
      {"its end in a later write", {ones, "123#01\n"}},
      {"in three writes", {ones.substr(0, 200), ones.substr(200), "123#01\n"}},
      {"whole in one write, a frame but for its length", {"123#01" + std::string(300, ' ') + "\n"}},
      {"exactly one character too long", {"123#01" + std::string(sim::CanServer::kMaxLine - 5, ' ') + "\n"}},
  };
  for (const Case& c : cases) {
    for (const std::string& w : c.writes) {
      a.Say(w);
      Run(1 * kMs);
    }
    a.Say("123#02\n");
    Run(2 * kMs);
    EXPECT_EQ(a.Heard(), "error: line longer than 256 characters\n") << c.what;
    EXPECT_EQ(b2.Heard(), "123#02\n") << c.what;
  }
  a.Say("123#03" + std::string(sim::CanServer::kMaxLine - 6, ' ') + "\n");
  Run(2 * kMs);
  EXPECT_EQ(a.Heard(), "");
  EXPECT_EQ(b2.Heard(), "123#03\n") << "a line of exactly the limit";
}

TEST_F(CanRig, ClientNodesFollowTheModulesBitRate) {
  const struct { uint8_t btr0, btr1; } rates[] = {{0x00, 0x14}, {0x03, 0x1C}, {0x31, 0x1C}};
  Client a(path), b2(path);
  for (auto r : rates) {
    ControllerOn(r.btr0, r.btr1, 5 * kMs);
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

// The firmware image executables as a host and CAN nodes see them, each a separate process:
// commands and replies over the line socket, frames both ways over the CAN socket, the
// host link following the module's own settings, and a restart that keeps the connections
// and the stored settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_process.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

const std::string kImage = Q4T_NOHOOKS_EXE;

struct Module : e2e::ModuleProcess {
  explicit Module(const std::vector<std::string>& extra = {}) : ModuleProcess(kImage, extra) {}
};

TEST(ImageCommands, CommandOverTheLineSocketGetsItsReply) {
  Module m;
  ASSERT_TRUE(m.line.Connected() && m.can.Connected()) << m.p.Stderr();
  ASSERT_TRUE(m.Ready()) << m.p.Stderr();
  EXPECT_EQ(m.Ask("#PC"), "KORVANE CO. LTD\r");
  EXPECT_EQ(m.Ask("$00M"), "!00Q4TCAN\r");
  EXPECT_EQ(m.Ask("X"), "?04\r");
  // The diagnostic command prints on the OS console: standard error, not the line.
  m.line.Send("I\r");
  EXPECT_TRUE(m.p.StderrHas("RxCount=0", 5000)) << m.p.Stderr();
  EXPECT_EQ(m.Ask("#PV"), "Ver 1.10\r") << "nothing of the console line came over the link";
  EXPECT_EQ(m.p.Stop(), 0);
}

TEST(ImageCommands, ScriptOnStandardInputGetsEveryReplyBeforeTheRunEnds) {
  TempDir d;
  // Back to back, as fast as the line goes (a blank EEPROM: quiet and single-frame mode).
  e2e::WriteFile(d / "script", "#PV\r#P0\rS\r$00M\r");
  ImageProcess p(kImage, {"--fast"}, d.path, d / "script");
  ASSERT_EQ(p.Wait(20000), 0) << p.Stderr();
  EXPECT_EQ(p.Stdout(), "Ver 1.10\r>11\r>0C0\r!00Q4TCAN\r");
  EXPECT_NE(p.Stderr().find("end of input"), std::string::npos) << p.Stderr();
}

TEST(ImageCommands, PseudoTerminalLineCarriesCommandsAndStaysAcrossARestart) {
  TempDir d;
  ImageProcess p(kImage, {"--line", "pty", "--eeprom", d / "ee.bin"}, d.path);
  const std::string path = e2e::PtyPath(p);
  ASSERT_FALSE(path.empty()) << p.Stderr();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  std::string buf;
  auto ask = [&](const std::string& command) {
    EXPECT_EQ(write(fd, command.data(), command.size()), ssize_t(command.size()));
    buf.clear();
    for (auto end = e2e::Clock::now() + std::chrono::seconds(10); e2e::Clock::now() < end;) {
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, 50) <= 0) continue;
      char c;
      if (read(fd, &c, 1) != 1) break;
      buf += c;
      if (c == '\r') break;
    }
    return buf;
  };
  EXPECT_EQ(ask("#PV\r"), "Ver 1.10\r");
  ASSERT_EQ(write(fd, "P000\r", 5), 5);
  e2e::Sleep(100);
  EXPECT_EQ(ask("#P0\r"), ">00\r");
  EXPECT_EQ(ask("RA\r"), ">\r");
  ASSERT_TRUE(p.StderrHas("started again", 10000)) << p.Stderr();
  EXPECT_EQ(ask("#P0\r"), ">00\r") << "the same terminal, the stored mode";
  close(fd);
  EXPECT_EQ(p.Stop(), 0);
}

TEST(ImageCommands, FramesPassBetweenTheModuleAndCanClientsBothWays) {
  Module m;
  ASSERT_TRUE(m.Ready()) << m.p.Stderr();
  SocketClient other(m.dir / "can.sock");
  ASSERT_TRUE(other.Connected());
  m.can.ReadFor(50);

  // From a CAN client to the module: "G" reports it.
  ASSERT_TRUE(m.can.Send("123#1122\n1234ABCD#R3\n"));
  std::string got;
  EXPECT_TRUE(other.ReadUntil("1234ABCD#R3\n", 5000, &got)) << got;
  EXPECT_EQ(m.Ask("G"), "t12321122\r");
  EXPECT_EQ(m.Ask("G"), "E1234ABCD3\r");
  EXPECT_EQ(m.Ask("G"), "?08\r") << "nothing more";

  // From the module to every client.
  EXPECT_EQ(m.Ask("t3212AABB"), ">\r");
  EXPECT_TRUE(m.can.ReadUntil("\n", 5000, &got));
  EXPECT_EQ(got, "321#AABB\n");
  EXPECT_TRUE(other.ReadUntil("\n", 5000, &got));
  EXPECT_EQ(got, "321#AABB\n");
  EXPECT_EQ(m.Ask("e000001230"), ">\r");
  EXPECT_TRUE(m.can.ReadUntil("\n", 5000, &got));
  EXPECT_EQ(got, "00000123#\n");
  EXPECT_EQ(m.p.Stop(), 0);
}

TEST(ImageCommands, HostSideFollowsTheModulesNewLinkSettings) {
  Module m;
  ASSERT_TRUE(m.Ready()) << m.p.Stderr();
  // 9600 baud, 7 data bits, even parity: the reply already comes at the new settings,
  // and the socket client just sees bytes.
  EXPECT_EQ(m.Ask("P4371"), ">\r");
  EXPECT_EQ(m.Ask("#P4"), ">371\r");
  EXPECT_EQ(m.Ask("P4780"), ">\r");
  EXPECT_EQ(m.Ask("#P4"), ">780\r");
  EXPECT_EQ(m.p.Stop(), 0);
}

TEST(ImageCommands, StoredSettingsSurviveARestartAndTheClientsKeepTheirConnections) {
  Module m;
  ASSERT_TRUE(m.Ready()) << m.p.Stderr();
  const pid_t pid = m.p.Pid();
  EXPECT_EQ(m.Ask("P001"), ">\r");  // quiet mode stays off, single-frame mode on
  EXPECT_EQ(m.Ask("P130000"), ">\r");
  EXPECT_EQ(m.Ask("P212345678FFFFFFFF"), ">\r");
  EXPECT_EQ(m.Ask("P4370"), ">\r");  // not stored for the next start
  ASSERT_EQ(m.Ask("#P0"), ">01\r");
  const std::string rate = m.Ask("#P1"), filter = m.Ask("#P2");

  ASSERT_TRUE(m.Restarted()) << m.p.Stderr();
  EXPECT_EQ(m.p.Wait(0), -1) << "the same process goes on";
  EXPECT_EQ(m.p.Pid(), pid);
  ASSERT_TRUE(m.Answers()) << m.p.Stderr();
  EXPECT_EQ(m.Ask("#P0"), ">01\r");
  EXPECT_EQ(m.Ask("#P1"), rate);
  EXPECT_EQ(m.Ask("#P2"), filter);
  EXPECT_EQ(m.Ask("#P4"), ">000\r") << "the link starts at its fixed settings";

  // The CAN client is still a node, now at the stored rate, both ways.
  EXPECT_EQ(m.Ask("t1230"), ">\r");
  std::string got;
  EXPECT_TRUE(m.can.ReadUntil("\n", 5000, &got));
  EXPECT_EQ(got, "123#\n");
  ASSERT_TRUE(m.can.Send("123#55\n"));
  for (int i = 0; i < 100 && (got = m.Ask("G")) == "?08\r"; ++i) e2e::Sleep(20);
  EXPECT_EQ(got, "t123155\r");
  EXPECT_EQ(m.p.Stop(), 0);
}

TEST(ImageCommands, QuietModeSurvivesARestartAndTheUserIdentifierDoesNot) {
  Module m;
  ASSERT_TRUE(m.Ready()) << m.p.Stderr();
  EXPECT_EQ(m.Ask("P31000007FF"), ">\r");
  EXPECT_EQ(m.Ask("#P3"), ">1000007FF\r");
  EXPECT_EQ(m.Ask("P010"), ">\r");  // quiet mode on: the last generic reply
  EXPECT_EQ(m.Ask("#P0"), ">10\r");

  ASSERT_TRUE(m.Restarted(true)) << m.p.Stderr();  // no reply in quiet mode
  ASSERT_TRUE(m.Answers()) << m.p.Stderr();
  EXPECT_EQ(m.Ask("#P0"), ">10\r") << "quiet mode is stored";
  EXPECT_EQ(m.Ask("#P3"), ">000000000\r") << "the user identifier lives in RAM only";
  m.line.Send("X\r");  // refused without a reply while quiet
  EXPECT_EQ(m.Ask("#PV"), "Ver 1.10\r");
  EXPECT_EQ(m.p.Stop(), 0);
}

}  // namespace

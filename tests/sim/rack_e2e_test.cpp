// End-to-end: build/bin/rack started as a process, its modules as processes of their own,
// observed through its trace, its slot lines and its CAN socket.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_process.h"
#include "rack_trace.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;
using namespace racktrace;

const std::string kRack = Q4T_RACK_EXE;

std::vector<std::string> Args(std::initializer_list<std::string> a) { return a; }

// The process ids of `pid`'s children now.
std::set<pid_t> Children(pid_t pid) {
  std::set<pid_t> v;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return v;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/children");
    for (pid_t c; f >> c;) v.insert(c);
  }
  closedir(d);
  return v;
}

// True once none of `pids` is a live process (zombies count as gone) within `ms`.
bool AllGone(const std::set<pid_t>& pids, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    bool any = false;
    for (pid_t p : pids) {
      std::ifstream f("/proc/" + std::to_string(p) + "/stat");
      std::string s;
      std::getline(f, s);
      size_t paren = s.rfind(')');
      if (!s.empty() && paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] != 'Z') any = true;
    }
    if (!any) return true;
    e2e::Sleep(10);
  }
  return false;
}

// The members of a rack once all have started (their number known in advance).
std::set<pid_t> Members(ImageProcess& rack, size_t n) {
  for (int i = 0; i < 1000; ++i) {
    std::set<pid_t> c = Children(rack.Pid());
    if (c.size() == n) return c;
    e2e::Sleep(10);
  }
  return {};
}

// ---------------------------------------------------------------- options

TEST(RackOptions, BadOptionsAreOneLineOnStandardErrorAndStartNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--slot", "1=can2txt", "--slot", "1=tmrsend"}, "slot 1 is given twice"},
      {{"--slot", "8=can2txt"}, "outside 0-7"},
      {{"--slot", "1=nosuchimage"}, "unknown image 'nosuchimage'"},
      {{"--slot", "1=can2txt", "--slot", "2=can2txt", "--line", "1=stdio", "--line", "2=stdio"}, "only one slot"},
      {{"--slot", "1=can2txt", "--line", "3=pty"}, "slot 3 holds no module"},
      {{"--slot", "1=can2txt", "--controller", "nosuchprogram"}, "--controller: unknown program 'nosuchprogram'"},
      {{"--controller", "slotprobe", "--controller", "slotprobe"}, "--controller: given twice"},
      {{"--slot", "1=can2txt", "--console", "stdio"}, "--console: there is no controller"},
      {{"--controller", "slotprobe", "--console", "tty"}, "--console: expected stdio, pty or unix:PATH"},
      {{"--slot", "1=can2txt", "--line", "1=stdio", "--controller", "slotprobe"}, "the controller's console"},
      {{"--slot", "1=can2txt", "--dio", "2=FF"}, "--dio: slot 2: there is no controller"},
      {{"--slot", "1=can2txt", "--controller", "slotprobe", "--dio", "1=FF"}, "--dio: slot 1 holds a module already"},
      {{"--controller", "slotprobe", "--dio", "9=FF"}, "--dio: expected N=HEX"},
      {{"--slot", "1=can2txt", "--panel", "nosuchprogram"}, "--panel: program nosuchprogram is not built"},
      {{"--slot", "1=can2txt", "--view", "text"}, "--view: there is no --panel program"},
      {{"--slot", "1=can2txt", "--controller", "slotprobe", "--panel", "Lumo_linemon"}, "--panel: the controller position holds --controller slotprobe"},
      {{"--slot", "1=can2txt", "--for", "-1"}, "--for"},
      {{"--slot", "1=can2txt", "--bogus"}, "unknown option"},
      {{"--slot", "1=can2txt", "--slot", "2=can2txt", "--eeprom", "1=ee.bin", "--eeprom", "2=ee.bin"},
       "ee.bin is named for two slots"},
      {{}, "no module"},
  };
  for (const Case& c : cases) {
    TempDir d;
    std::vector<std::string> a = c.args;
    a.insert(a.end(), {"--can", "unix:" + d / "can.sock", "--trace", d / "t.log"});
    if (c.args.empty()) a = {"--trace", d / "t.log"};
    ImageProcess rack(kRack, a, d.path);
    EXPECT_EQ(rack.Wait(10000), 2) << c.says;
    const std::string err = rack.Stderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(e2e::Exists(d / "can.sock")) << c.says;
    EXPECT_FALSE(e2e::Exists(d / "t.log")) << c.says;
  }
}

TEST(RackLine, StandardInputGoesToItsSlotAndItsEndEndsTheRunOnceTheLineIsQuiet) {
  TempDir d;
  testfiles::WriteFile(d / "in.txt", "#PV\r");
  ImageProcess rack(kRack, Args({"--fast", "--slot", "0=can2txt", "--slot", "6=can2txt", "--line", "6=stdio"}), d.path,
                    d / "in.txt");
  EXPECT_EQ(rack.Wait(60000), 0) << rack.Stderr();
  EXPECT_EQ(rack.Stdout(), "Ver 1.10\r");
  EXPECT_NE(rack.Stderr().find("rack: stopped after 0."), std::string::npos) << rack.Stderr();
}

TEST(RackOptions, AModuleWhoseEepromFileIsWrongStartsNothing) {
  TempDir d;
  testfiles::WriteFile(d / "ee.bin", "short");
  ImageProcess rack(kRack, Args({"--fast", "--slot", "0=can2txt", "--slot", "3=can2txt", "--eeprom", "3=" + d / "ee.bin"}),
                    d.path);
  EXPECT_EQ(rack.Wait(10000), 2);
  EXPECT_NE(rack.Stderr().find("slot 3"), std::string::npos) << rack.Stderr();
  EXPECT_EQ(testfiles::ReadFile(d / "ee.bin"), "short") << "nothing overwritten";
}

// ---------------------------------------------------------------- the bus across processes

// A line of a slot on a socket, and its module ready for commands: quiet mode off.
struct SlotHost {
  SocketClient c;
  explicit SlotHost(const std::string& path) : c(path, 20000) {}
  std::string Ask(const std::string& cmd, const std::string& until = "\r", int ms = 20000) {
    c.Send(cmd + "\r");
    std::string got;
    c.ReadUntil(until, ms, &got);
    return got;
  }
  // A blank EEPROM starts the module in quiet mode; "P000" switches it off without a reply.
  // A command sent during its EEPROM writes can be lost, so "#P0" is asked until it is
  // answered, and answers still on their way are taken before the test goes on.
  bool Ready() {
    if (Ask("#PV") != "Ver 1.10\r") return false;
    c.Send("P000\r");
    for (int i = 0; i < 20; ++i) {
      e2e::Sleep(100);
      c.Send("#P0\r");
      if (c.ReadUntil(">00\r", 1000)) {
        while (!c.ReadFor(300).empty()) {
        }
        return true;
      }
    }
    return false;
  }
};

// Reads frames from a CAN client until `n` have come (or the time is up).
std::vector<std::string> FramesSeen(SocketClient& can, size_t n, int ms) {
  std::vector<std::string> v;
  std::string got;
  while (v.size() < n && can.ReadUntil("\n", ms, &got)) v.push_back(got.substr(0, got.size() - 1));
  return v;
}

TEST(RackBus, TheLowerIdentifierGoesFirstAndBothModulesFramesReachEveryOtherNode) {
  // Both senders at 5 kbit/s, where a frame takes far longer than its "t" command on the
  // host link, so each module keeps a frame waiting while the bus is busy. Slot 4 has
  // frames for about 300 ms of the paced run when slot 0's come.
  TempDir d;
  ImageProcess rack(kRack,
                    Args({"--slot", "0=can2txt", "--slot", "4=can2txt", "--line", "0=unix:" + d / "s0",
                          "--line", "4=unix:" + d / "s4", "--can", "unix:" + d / "can", "--trace", d / "t.log"}),
                    d.path);
  SlotHost a(d / "s0"), b(d / "s4");
  SocketClient tool(d / "can", 20000);
  ASSERT_TRUE(a.Ready()) << rack.Stderr();
  ASSERT_TRUE(b.Ready()) << rack.Stderr();
  ASSERT_EQ(a.Ask("P100000"), ">\r");
  ASSERT_EQ(b.Ask("P100000"), ">\r");
  const int kA = 6, kB = 12;
  std::string burst_a, burst_b;
  for (int i = 0; i < kB; ++i) burst_b += "t2008B0B1B2B3B4B5B6B" + std::string(1, "0123456789AB"[i]) + "\r";
  for (int i = 0; i < kA; ++i) burst_a += "t1008A0A1A2A3A4A5A6A" + std::string(1, "0123456789AB"[i]) + "\r";
  ASSERT_TRUE(b.c.Send(burst_b));
  ASSERT_EQ(FramesSeen(tool, 1, 20000).size(), 1u) << "the first of slot 4's frames";
  ASSERT_TRUE(a.c.Send(burst_a));
  std::vector<std::string> seen = FramesSeen(tool, kA + kB - 1, 30000);
  EXPECT_EQ(rack.Stop(), 0);

  ASSERT_EQ(seen.size(), size_t(kA + kB - 1));
  const Trace t = ReadTrace(d / "t.log");
  std::vector<std::string> order;
  for (const CanLine& f : t.frames) order.push_back(f.frame);
  ASSERT_EQ(order.size(), size_t(kA + kB));
  EXPECT_EQ(std::vector<std::string>(order.begin() + 1, order.end()), seen) << "the tool saw every frame, in order";
  std::string shape;
  for (const std::string& f : order) shape += f[0] == '1' ? 'a' : 'b';
  // Slot 4 starts; slot 0's frames, once it has one waiting, win every arbitration, so
  // they follow each other. Slot 4 still had frames waiting then (unless the host held
  // this test up for longer than its backlog lasts): they come after.
  EXPECT_TRUE(std::regex_match(shape, std::regex("b+a{6}b*"))) << shape;
  int returns = 0;
  double a_waiting = 0;
  for (const ByteLine& x : t.bytes)
    if (x.slot == 0 && !x.tx && x.byte == '\r' && ++returns == 5) a_waiting = x.t;  // its first "t" command
  ASSERT_GT(a_waiting, 0);
  if (a_waiting < t.frames.back().t - 0.03) {
    EXPECT_TRUE(std::regex_match(shape, std::regex("b+a{6}b+"))) << shape;
  }
  int a_n = 0, b_n = 0;
  for (const std::string& f : order) {
    const char last = f.back();
    if (f[0] == '1') EXPECT_EQ(last, "0123456789AB"[a_n++]) << "slot 0's frames in their order, none lost";
    else EXPECT_EQ(last, "0123456789AB"[b_n++]) << "slot 4's frames in their order, none lost";
  }
  EXPECT_TRUE(t.failed.empty()) << "arbitration destroys nothing";
}

TEST(RackBus, AModuleAtAnotherBitRateSeesErrorsGoesErrorPassiveAndThenBusOff) {
  // Slot 0 at 1 Mbit/s acknowledges; slot 5 goes to 500 kbit/s and sends one frame.
  TempDir d;
  ImageProcess rack(kRack,
                    Args({"--slot", "0=can2txt", "--slot", "5=can2txt", "--line", "5=unix:" + d / "s5", "--trace",
                          d / "t.log"}),
                    d.path);
  SlotHost h(d / "s5");
  ASSERT_TRUE(h.Ready()) << rack.Stderr();
  ASSERT_EQ(h.Ask("S"), ">0C0\r") << "bus idle, transmit buffer free";
  ASSERT_EQ(h.Ask("P190000"), ">\r");
  ASSERT_EQ(h.Ask("t3211AA"), ">\r");
  // Asked until the controller is bus-off (at once, unless the host is slow).
  std::string status;
  for (int i = 0; i < 200; ++i) {
    status = h.Ask("S");
    if (status.size() == 5 && (std::stoi(status.substr(1, 2), nullptr, 16) & 0x80)) break;
    e2e::Sleep(50);
  }
  EXPECT_EQ(rack.Stop(), 0);

  const Trace t = ReadTrace(d / "t.log");
  ASSERT_EQ(t.failed.size(), 32u) << "error active to 128 in 16 attempts, passive on to 256";
  for (const Failed& f : t.failed) {
    EXPECT_EQ(f.frame, "321#AA");
    EXPECT_NE(f.why.find("another bit rate"), std::string::npos) << f.why;
  }
  // A passive transmitter suspends 8 bit times (2 us each) more before it tries again.
  const double active_gap = t.failed[2].t - t.failed[1].t, passive_gap = t.failed[20].t - t.failed[19].t;
  EXPECT_NEAR(passive_gap - active_gap, 16e-6, 1.5e-6) << active_gap << " " << passive_gap;
  for (size_t i = 1; i < 16; ++i) EXPECT_NEAR(t.failed[i].t - t.failed[i - 1].t, active_gap, 1.5e-6) << i;
  for (size_t i = 17; i < 32; ++i) EXPECT_NEAR(t.failed[i].t - t.failed[i - 1].t, passive_gap, 1.5e-6) << i;
  EXPECT_TRUE(t.frames.empty());
  ASSERT_EQ(status.size(), 5u) << status;
  EXPECT_EQ(std::stoi(status.substr(1, 2), nullptr, 16) & 0xC0, 0xC0) << "bus-off and error status: " << status;
}

TEST(RackBus, ACanToolSendsToTheModulesAndSeesTheirFrames) {
  TempDir d;
  ImageProcess rack(kRack,
                    Args({"--slot", "2=can2txt", "--line", "2=unix:" + d / "s2", "--can", "unix:" + d / "can"}),
                    d.path);
  SlotHost h(d / "s2");
  SocketClient tool(d / "can", 20000);
  ASSERT_TRUE(h.Ready()) << rack.Stderr();
  ASSERT_TRUE(tool.Send("123#48656C6C6F\n"));
  std::string got;
  EXPECT_TRUE(h.c.ReadUntil("Message:Hello\r\n", 20000, &got)) << got;
  EXPECT_EQ(h.Ask("t3212AABB"), ">\r");
  EXPECT_TRUE(tool.ReadUntil("321#AABB\n", 20000, &got)) << got;
  ASSERT_TRUE(tool.Send("nonsense\n"));
  EXPECT_TRUE(tool.ReadUntil("error: ", 20000, &got)) << got;
  EXPECT_EQ(rack.Stop(), 0);
}

// ---------------------------------------------------------------- restart and the end

TEST(RackRestart, AModuleRestartedWithRAComesBackInItsSlotOnTheBusWithItsLineWhileTheOthersRun) {
  TempDir d;
  testfiles::WriteFile(d / "in.txt", "_A200\r");
  ImageProcess rack(kRack,
                    Args({"--fast", "--for", "3600", "--slot", "1=tmrsend", "--slot", "2=can2txt", "--slot", "3=can2txt",
                          "--line", "1=stdio", "--line", "2=unix:" + d / "s2", "--eeprom", "2=" + d / "ee2.bin",
                          "--trace", d / "t.log"}),
                    d.path, d / "in.txt");
  SlotHost h(d / "s2");
  std::string got;
  ASSERT_TRUE(h.c.ReadUntil(kMessage, 20000, &got)) << rack.Stderr();
  // Quiet mode off, kept in the slot's EEPROM file (the replies come between the lines).
  ASSERT_TRUE(h.c.Send("P000\r"));
  e2e::Sleep(100);
  ASSERT_TRUE(h.c.Send("#P0\r"));
  ASSERT_TRUE(h.c.ReadUntil(">00\r", 20000, &got)) << got;
  // Slot 3 acknowledges the sender's frames while slot 2 is away.
  const std::set<pid_t> before = Members(rack, 3);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_TRUE(h.c.Send("RA\r"));
  ASSERT_TRUE(rack.StderrHas("slot 2: can2txt: restart", 20000)) << rack.Stderr();
  h.c.ReadFor(50);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(h.c.ReadUntil(kMessage, 20000, &got)) << "the same connection, after the restart: " << got;
  ASSERT_TRUE(h.c.Send("#P0\r"));
  EXPECT_TRUE(h.c.ReadUntil(">00\r", 20000, &got)) << "the stored settings came back: " << got;
  EXPECT_EQ(Children(rack.Pid()), before) << "the same processes: the module executed itself again";
  EXPECT_EQ(rack.Stop(), 0);

  const Trace t = ReadTrace(d / "t.log");
  ASSERT_GT(t.frames.size(), 3u);
  for (size_t i = 1; i < t.frames.size(); ++i)
    EXPECT_NEAR(t.frames[i].t - t.frames[i - 1].t, 0.2, 0.0001) << "the sender ran on undisturbed, frame " << i;
  EXPECT_TRUE(t.failed.empty());
}

TEST(RackEnd, InterruptStopsEveryMemberAndLeavesNoProcessBehind) {
  TempDir d;
  ImageProcess rack(kRack, Args({"--slot", "0=can2txt", "--slot", "7=nohooks", "--line", "0=unix:" + d / "s0"}),
                    d.path);
  SlotHost h(d / "s0");
  ASSERT_TRUE(h.Ready()) << rack.Stderr();
  const std::set<pid_t> members = Members(rack, 2);
  ASSERT_EQ(members.size(), 2u);
  kill(rack.Pid(), SIGINT);
  EXPECT_EQ(rack.Wait(10000), 0) << rack.Stderr();
  EXPECT_NE(rack.Stderr().find("interrupted"), std::string::npos) << rack.Stderr();
  EXPECT_TRUE(AllGone(members, 5000));
  EXPECT_FALSE(e2e::Exists(d / "s0")) << "the socket goes with the rack";
}

// A rack of two modules, and its members once both have started.
struct TwoModules {
  TempDir d;
  ImageProcess rack;
  std::set<pid_t> members;
  TwoModules(const std::string& a, const std::string& b)
      : rack(kRack, Args({"--slot", a, "--slot", b}), d.path), members(Members(rack, 2)) {}
  // The member that runs `image` (0: none).
  pid_t Of(const std::string& image) const {
    for (pid_t p : members)
      if (testfiles::ReadFile("/proc/" + std::to_string(p) + "/cmdline").find(image) != std::string::npos) return p;
    return 0;
  }
};

TEST(RackEnd, AMemberThatNoLongerAnswersDoesNotKeepInterruptFromStoppingTheRack) {
  TwoModules r("0=can2txt", "1=tmrsend");
  ASSERT_EQ(r.members.size(), 2u);
  ASSERT_TRUE(r.rack.StderrHas("rack: slot 0 can2txt", 20000));
  kill(r.Of("can2txt"), SIGSTOP);
  e2e::Sleep(50);
  kill(r.rack.Pid(), SIGINT);
  EXPECT_EQ(r.rack.Wait(20000), 0) << r.rack.Stderr();
  EXPECT_TRUE(AllGone(r.members, 5000));
}

TEST(RackEnd, AKilledRackTakesItsMembersWithIt) {
  TwoModules r("0=can2txt", "1=tmrsend");
  ASSERT_EQ(r.members.size(), 2u);
  kill(r.rack.Pid(), SIGKILL);
  r.rack.Wait(10000);
  EXPECT_TRUE(AllGone(r.members, 5000));
}

TEST(RackEnd, AMemberThatDiesIsReportedWithItsSlotAndEndsTheRackWithStatus1) {
  TwoModules r("3=can2txt", "6=tmrsend");
  ASSERT_EQ(r.members.size(), 2u);
  ASSERT_TRUE(r.rack.StderrHas("rack: slot 3 can2txt", 20000));
  ASSERT_NE(r.Of("tmrsend"), 0);
  kill(r.Of("tmrsend"), SIGKILL);
  EXPECT_EQ(r.rack.Wait(20000), 1) << r.rack.Stderr();
  EXPECT_NE(r.rack.Stderr().find("slot 6: tmrsend ended unexpectedly"), std::string::npos) << r.rack.Stderr();
  EXPECT_TRUE(AllGone(r.members, 5000));
}

}  // namespace

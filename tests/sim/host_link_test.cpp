// The runner's host link in one process: bytes from outside reach serial port 1 and the
// port's bytes come out, at whatever rate and format the module gives the port, because
// the host side follows the port. The far side here is a pair of pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "boards/module_board.h"
#include "runner/host_link.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;

// Serial port 1 registers and bits, from the peripheral block's datasheet.
constexpr uint16_t kCtl = 0xFF10, kSts = 0xFF12, kTd = 0xFF14, kRd = 0xFF16, kDiv = 0xFF18;
constexpr uint16_t kMode1 = 0x0001, kMode3 = 0x0003, kMode4 = 0x0004, kPe = 0x0008, kEven = 0x0010,
                   kRxEn = 0x0020, kTxEn = 0x0040;
constexpr uint16_t kThre = 0x0040, kRdr = 0x0080, kErrors = 0x0638;
constexpr uint16_t kPioData0 = 0xFF74, kPio9 = 0x0200;

struct LinkRig : ::testing::Test {
  sim::ModuleBoard b;
  sim::HostLink link{b};
  int in[2], out[2];  // in: the outside writes in[1]; out: the outside reads out[0]

  void SetUp() override {
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    link.UseStdio(in[0], out[1]);
    b.Os().Boot();  // PIO9 an output, low
  }
  void TearDown() override {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) close(fd);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(in[1], s.data(), s.size()), ssize_t(s.size())); }
  std::string Seen() {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
  }
  void Step(sim::Time t = 100 * kUs) {
    b.RunFor(t);
    link.Service();
  }
  void SetPort(uint16_t ctl, uint16_t div, bool then_pulse = true) {
    OutPortW(kDiv, div);
    OutPortW(kCtl, uint16_t(ctl | kRxEn | kTxEn));
    if (then_pulse) PulseWatchdog();
  }
  // What the service loop does on every pass.
  void PulseWatchdog() {
    OutPortW(kPioData0, uint16_t(InPortW(kPioData0) | kPio9));
    OutPortW(kPioData0, uint16_t(InPortW(kPioData0) & ~kPio9));
  }
  // What the port receives within `t`, read byte by byte as a driver would.
  std::string PortReceives(size_t n, uint16_t mask, sim::Time t = 50 * kMs) {
    std::string got;
    for (sim::Time waited = 0; got.size() < n && waited < t; waited += 20 * kUs) {
      b.RunFor(20 * kUs);
      link.Service();
      uint16_t st = InPortW(kSts);
      if (st & kErrors) ADD_FAILURE() << "port status " << std::hex << st;
      if (st & kRdr) got.push_back(char(InPortW(kRd) & mask));
    }
    return got;
  }
  void PortSends(const std::string& s) {
    for (char c : s) {
      while (!(InPortW(kSts) & kThre)) b.RunFor(10 * kUs);
      OutPortW(kTd, uint8_t(c));
    }
  }
};

TEST_F(LinkRig, BytesFromOutsideWaitUntilTheModuleListensThenArriveIntact) {
  Type("V\r");
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_EQ(InPortW(kSts) & kRdr, 0) << "nothing reaches a port that is not set up";
  EXPECT_EQ(link.Held().size(), 2u);
  SetPort(kMode1, 22, false);
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_EQ(InPortW(kSts) & kRdr, 0) << "start-up is not over before the first watchdog pulse";
  EXPECT_EQ(link.Held().size(), 2u);
  PulseWatchdog();
  EXPECT_EQ(PortReceives(2, 0xFF), "V\r");
  EXPECT_TRUE(link.Held().empty());

  // A port opened again (new link settings) waits for the next pulse too.
  OutPortW(kCtl, 0);
  Step();
  SetPort(kMode1, 22, false);
  Type("S\r");
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_EQ(link.Held().size(), 2u);
  PulseWatchdog();
  EXPECT_EQ(PortReceives(2, 0xFF), "S\r");
}

TEST_F(LinkRig, HostSideFollowsEveryRateAndFormatThePortIsGiven) {
  struct Case { const char* name; uint16_t ctl, div, mask; };
  const Case cases[] = {
      {"113636 baud 8N1", kMode1, 22, 0xFF},
      {"9615 baud 7E1", kMode1 | kPe | kEven, 260, 0x7F},
      {"57870 baud 8O1", kMode3 | kPe, 43, 0xFF},
      {"19231 baud 7N1", kMode4, 130, 0x7F},
      {"113636 baud 8E1", kMode3 | kPe | kEven, 22, 0xFF},
  };
  const std::string text = "Hi\x55\xAA\r";
  for (const Case& c : cases) {
    SetPort(c.ctl, c.div);
    Step();
    PortSends(text);
    std::string expect;
    for (char ch : text) expect.push_back(char(ch & c.mask));
    std::string seen;
    for (int i = 0; i < 400 && seen.size() < expect.size(); ++i) {
      Step();
      seen += Seen();
    }
    EXPECT_EQ(seen, expect) << c.name;
    Type(text);
    EXPECT_EQ(PortReceives(text.size(), c.mask), expect) << c.name;
  }
}

TEST_F(LinkRig, EndOfInputIsQuietOnlyOnceTheModulesOutputIsOut) {
  SetPort(kMode1, 22);
  close(in[1]);
  in[1] = -1;
  Step();
  EXPECT_TRUE(link.InputEnded());
  PortSends("ABCDEFGH");
  Step();
  EXPECT_FALSE(link.Quiet(200 * kMs)) << "still sending";
  for (int i = 0; i < 50; ++i) Step(kMs);
  EXPECT_FALSE(link.Quiet(200 * kMs)) << "the last byte is only 50 ms old";
  EXPECT_EQ(Seen(), "ABCDEFGH");
  for (int i = 0; i < 160; ++i) Step(kMs);
  EXPECT_TRUE(link.Quiet(200 * kMs));
}

TEST_F(LinkRig, APersonAtATerminalSeesTypedBytesAndEachCarriageReturnAsALineEnd) {
  link.ShowForPerson();
  SetPort(kMode1, 22);
  Type("v\r");
  EXPECT_EQ(PortReceives(2, 0xFF), "v\r") << "the module still gets the bytes as typed";
  PortSends("A\rB\r\nC");
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    Step();
    seen += Seen();
  }
  EXPECT_EQ(seen, "v\r\nA\r\nB\r\nC");
}

}  // namespace

// The peripheral block as the firmware reaches it through ports: PIO lines, the
// interrupt controller's registers, the watchdog and the two system registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "devices/am186es.h"
#include "machine/machine.h"
#include "target.h"

namespace {

using sim::Am186esPeripherals;
using sim::kMs;
using sim::Machine;

// The handlers are captureless lambdas turned into plain function pointers by the unary plus, so
// they cannot reach the fixture and log to this global instead. The fixture's constructor empties
// it for each test.
std::vector<std::string> g_log;

struct BlockTest : ::testing::Test {
  Machine m;
  // Must stay below the machine, from which it is constructed. The two option values come back as
  // the release level at port FFF4h and the initial content of port FFF0h.
  Am186esPeripherals pb{m, Am186esPeripherals::Options{0x1234, 0x0042}};
  BlockTest() {
    g_log.clear();
    m.Ports().Attach(Am186esPeripherals::kFirst, Am186esPeripherals::kLast, &pb);
    m.AttachIntController(&pb.Pic());
    // None of these four handlers writes an end of interrupt, so a source stays in service after
    // its handler returns, until the test itself writes port FF22h.
    m.Mem().SetVector(0x0C, CodeAddr(+[] { g_log.push_back("int0"); }));
    m.Mem().SetVector(0x11, CodeAddr(+[] { g_log.push_back("sp1"); }));
    m.Mem().SetVector(0x14, CodeAddr(+[] { g_log.push_back("sp0"); }));
    m.Mem().SetVector(0x08, CodeAddr(+[] { g_log.push_back("timer"); }));
  }
};

TEST_F(BlockTest, LineIsAnOutputOnlyWithModeOneAndDirectionZero) {
  struct Case { uint16_t mode, dir; bool output; };
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, true}, {1, 1, false}};
  for (const Case& c : cases) {
    // line 4 in group 0, line 20 (bit 4) in group 1; the external level is low
    pb.SetPinInput(4, [] { return false; });
    pb.SetPinInput(20, [] { return false; });
    for (uint16_t base : {0xFF70, 0xFF76}) {
      OutPortW(base, uint16_t(c.mode << 4));
      OutPortW(uint16_t(base + 2), uint16_t(c.dir << 4));
      // The latch is high while the pin is held low, so a 1 read back can only come from the
      // latch.
      OutPortW(uint16_t(base + 4), 0x0010);  // latch high
      int line = base == 0xFF70 ? 4 : 20;
      EXPECT_EQ(pb.IsOutput(line), c.output) << "mode " << c.mode << " dir " << c.dir;
      // Data reads give the latch for an output, the pin level otherwise.
      EXPECT_EQ((InPortW(uint16_t(base + 4)) & 0x0010) != 0, c.output);
      EXPECT_EQ(pb.PinLevel(line), c.output);
    }
  }
}

TEST_F(BlockTest, InputsArePulledUpUnlessDrivenAndOutputsKeepTheirLatch) {
  EXPECT_EQ(InPortW(0xFF74), 0xFFFF) << "all lines in their normal function, pulled up";
  OutPortW(0xFF76, 0x0600);
  OutPortW(0xFF7A, 0x0400);  // PIO26 high, PIO25 low
  EXPECT_TRUE(pb.PinLevel(26));
  EXPECT_FALSE(pb.PinLevel(25));
  EXPECT_EQ(InPortW(0xFF7A), 0xFDFF);
}

TEST_F(BlockTest, EveryPioWriteIsSeenEvenWithoutAChangeAndDataWritesAreKept) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  // The two arguments are the levels before and after the write, one bit per line.
  pb.AddPioObserver([&](uint32_t a, uint32_t b) { seen.emplace_back(a, b); });
  OutPortW(0xFF70, 0x0200);  // PIO9 an output: latch 0, the line drops
  OutPortW(0xFF74, 0x0200);
  OutPortW(0xFF74, 0x0000);
  OutPortW(0xFF74, 0x0000);  // no change: still one event
  ASSERT_EQ(seen.size(), 4u);
  const uint32_t pio9 = 1u << 9;
  EXPECT_TRUE(seen[0].first & pio9);
  EXPECT_FALSE(seen[0].second & pio9);
  EXPECT_TRUE(seen[1].second & pio9);
  EXPECT_FALSE(seen[2].second & pio9);
  EXPECT_EQ(seen[3].first, seen[3].second);
  // One fewer than the events, since the first write went to the mode register and not to the data
  // register.
  ASSERT_EQ(pb.DataWrites().size(), 3u);
  EXPECT_EQ(pb.DataWrites()[0].group, 0);
  EXPECT_EQ(pb.DataWrites()[0].value, 0x0200);
}

TEST(BlockWithoutWriteLog, KeepsNoDataWritesAndStillReportsEachWriteWithItsLevels) {
  Machine m;
  Am186esPeripherals::Options o;
  o.keep_data_writes = false;
  Am186esPeripherals pb{m, o};
  m.Ports().Attach(Am186esPeripherals::kFirst, Am186esPeripherals::kLast, &pb);
  int seen = 0;
  uint32_t last = 0;
  pb.AddPioObserver([&](uint32_t, uint32_t after) {
    ++seen;
    last = after;
  });
  bool sda = false;
  pb.SetPinInput(4, [&] { return sda; });
  OutPortW(0xFF70, 0x0200);
  OutPortW(0xFF74, 0x0200);
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(pb.DataWrites().empty());
  EXPECT_EQ(last & 0x0210, 0x0200u) << "PIO9 high, PIO4 as its input gives it";
  sda = true;
  OutPortW(0xFF74, 0x0000);
  EXPECT_EQ(last & 0x0210, 0x0010u);
  pb.SetPinInput(4, nullptr);  // no input any more: pulled up
  sda = false;
  EXPECT_TRUE(pb.PinLevel(4));
  EXPECT_EQ(InPortW(0xFF74) & 0x0010, 0x0010);
}

// A block on its own machine, with or without the data-write log: the two take different
// ways through a data write, and both must tell listeners and hooks alike.
struct LoggedBlock {
  Machine m;
  Am186esPeripherals pb;
  std::vector<std::string> log;
  explicit LoggedBlock(bool keep) : pb{m, Options(keep)} {
    m.Ports().Attach(Am186esPeripherals::kFirst, Am186esPeripherals::kLast, &pb);
  }
  static Am186esPeripherals::Options Options(bool keep) {
    Am186esPeripherals::Options o;
    o.keep_data_writes = keep;
    return o;
  }
  // A rising-edge hook that logs "rise <line>".
  template <int kLine>
  void HookRise() {
    pb.SetPioRiseHook(kLine, [](void* b) { static_cast<LoggedBlock*>(b)->log.push_back("rise " + std::to_string(kLine)); },
                      this);
  }
  // A listener of `lines` that logs "levels <hex> outputs <hex>".
  void Listen(uint32_t lines) {
    pb.AddPioListener(lines, [](void* b, const Am186esPeripherals::PioChange& c) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "levels %x outputs %x", c.levels, c.outputs);
      static_cast<LoggedBlock*>(b)->log.push_back(buf);
    }, this);
  }
  std::vector<std::string> Take() { return std::exchange(log, {}); }
};

TEST(PioRiseHook, RunsOnEveryRisingEdgeOfItsLineWhateverRegisterRaisesIt) {
  using Log = std::vector<std::string>;
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "with the write log" : "without the write log");
    LoggedBlock b(keep);
    b.HookRise<9>();
    b.HookRise<20>();
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF74, 0x0200);
    EXPECT_EQ(b.Take(), Log{}) << "an input's latch is not its level";
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF70, 0x0200);  // PIO9 an output at latch 0: it falls from its pull-up
    EXPECT_EQ(b.Take(), Log{});
    OutPortW(0xFF74, 0x0200);
    OutPortW(0xFF74, 0x0200);
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF74, 0x0200);
    EXPECT_EQ(b.Take(), (Log{"rise 9", "rise 9"})) << "one call per rise, none for a fall or a repeat";
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF70, 0x0000);  // back to an input: pulled up, so it rises
    EXPECT_EQ(b.Take(), Log{"rise 9"});
    // Both lines outputs at latch 0, then raised by one write each, then by one write together.
    OutPortW(0xFF70, 0x0200);
    OutPortW(0xFF76, 0x0010);
    OutPortW(0xFF7A, 0x0000);
    b.Take();
    OutPortW(0xFF7A, 0x0010);
    EXPECT_EQ(b.Take(), Log{"rise 20"});
    OutPortW(0xFF7A, 0x0000);
    OutPortW(0xFF76, 0x0000);  // PIO20 an input: it rises; PIO9 stays low
    EXPECT_EQ(b.Take(), Log{"rise 20"});
    OutPortW(0xFF76, 0x0010);
    b.HookRise<2>();
    OutPortW(0xFF70, 0x0204);
    OutPortW(0xFF74, 0x0204);
    EXPECT_EQ(b.Take(), (Log{"rise 2", "rise 9"})) << "two lines in one write: by line number";
    // A removed hook is not called any more.
    b.pb.SetPioRiseHook(9, nullptr, nullptr);
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF74, 0x0200);
    EXPECT_EQ(b.Take(), Log{});
  }
}

// A counted line with no hook takes the data write's short way; the count must still see
// every rise that a hook would, on every way through a write (log, observer, mode and
// direction registers), and keep counting after a hook is removed.
TEST(PioRises, CountEveryRisingEdgeOfACountedLineWithOrWithoutAHook) {
  using Log = std::vector<std::string>;
  for (int way = 0; way < 3; ++way) {
    const char* ways[] = {"with the write log", "without the write log", "with an observer"};
    SCOPED_TRACE(ways[way]);
    LoggedBlock b(way == 0);
    if (way == 2) b.pb.AddPioObserver([](uint32_t, uint32_t) {});
    b.pb.CountPioRises(9);
    b.pb.CountPioRises(20);
    b.pb.CountPioRises(21);
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF74, 0x0200);
    EXPECT_EQ(b.pb.PioRises(9), 0u) << "an input's latch is not its level";
    OutPortW(0xFF74, 0x0000);
    OutPortW(0xFF70, 0x0200);  // PIO9 an output at latch 0: it falls from its pull-up
    struct Step { uint16_t port, value; uint64_t rises9; };
    const Step steps[] = {
        {0xFF74, 0x0200, 1}, {0xFF74, 0x0200, 1}, {0xFF74, 0x0000, 1}, {0xFF74, 0x0200, 2},
        {0xFF74, 0x0202, 2},  // another line's latch changes, PIO9 stays high
        {0xFF74, 0x0000, 2},
        {0xFF70, 0x0000, 3},  // back to an input: pulled up, so it rises
        {0xFF70, 0x0200, 3},  {0xFF72, 0x0200, 4},  // an input again by its direction
    };
    for (const Step& s : steps) {
      OutPortW(s.port, s.value);
      EXPECT_EQ(b.pb.PioRises(9), s.rises9) << std::hex << s.port << " " << s.value;
    }
    // Group 1: PIO20 and PIO21 outputs at latch 0, raised one at a time and together.
    OutPortW(0xFF76, 0x0030);
    OutPortW(0xFF7A, 0x0000);
    OutPortW(0xFF7A, 0x0010);
    OutPortW(0xFF7A, 0x0000);
    OutPortW(0xFF7A, 0x0030);
    EXPECT_EQ(b.pb.PioRises(20), 2u);
    EXPECT_EQ(b.pb.PioRises(21), 1u);
    EXPECT_EQ(b.pb.PioRises(22), 0u) << "a line not counted";
    // A hook runs after its line's count; once removed, the line is still counted.
    b.pb.SetPioRiseHook(21, [](void* p) {
      LoggedBlock& lb = *static_cast<LoggedBlock*>(p);
      lb.log.push_back("rise 21, count " + std::to_string(lb.pb.PioRises(21)));
    }, &b);
    OutPortW(0xFF7A, 0x0000);
    OutPortW(0xFF7A, 0x0020);
    EXPECT_EQ(b.Take(), Log{"rise 21, count 2"});
    EXPECT_EQ(b.pb.PioRises(21), 2u);
    b.pb.SetPioRiseHook(21, nullptr, nullptr);
    OutPortW(0xFF7A, 0x0000);
    OutPortW(0xFF7A, 0x0020);
    EXPECT_EQ(b.Take(), Log{});
    EXPECT_EQ(b.pb.PioRises(21), 3u);
    EXPECT_EQ(b.pb.PioRises(20), 2u);
  }
}

TEST(PioListener, FollowsItsLinesAsTheyBecomeOutputsAndRunsBeforeHooksAndObservers) {
  using Log = std::vector<std::string>;
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "with the write log" : "without the write log");
    LoggedBlock b(keep);
    b.Listen(1u << 5);
    OutPortW(0xFF74, 0x0020);
    OutPortW(0xFF74, 0x0000);
    EXPECT_EQ(b.Take(), Log{}) << "an input's latch changes no level";
    OutPortW(0xFF70, 0x0060);  // PIO5 and PIO6 outputs at latch 0: both fall
    EXPECT_EQ(b.Take(), Log{"levels 60 outputs 60"});
    OutPortW(0xFF74, 0x0040);
    EXPECT_EQ(b.Take(), Log{}) << "PIO6 is not its line";
    OutPortW(0xFF74, 0x0060);
    OutPortW(0xFF74, 0x0000);
    EXPECT_EQ(b.Take(), (Log{"levels 20 outputs 0", "levels 60 outputs 0"}));
    // Added while its line is already an output.
    b.Listen(1u << 6);
    b.HookRise<5>();
    OutPortW(0xFF74, 0x0040);
    EXPECT_EQ(b.Take(), Log{"levels 40 outputs 0"});
    b.pb.AddPioObserver([&b](uint32_t, uint32_t) { b.log.push_back("observer"); });
    OutPortW(0xFF74, 0x0020);
    EXPECT_EQ(b.Take(), (Log{"levels 60 outputs 0", "levels 60 outputs 0", "rise 5", "observer"}));
  }
}

TEST_F(BlockTest, ControlRegistersSetMaskPriorityAndTriggerMode) {
  struct Case { uint16_t port; uint8_t type; uint16_t value; bool masked; uint8_t prio; bool level; };
  // Bits 0 to 2 are the priority, bit 3 masks and bit 4 selects level mode: 0015h is level,
  // unmasked, priority 5. Type 14h is expected in level mode even for 000Fh, where bit 4 is clear.
  const Case cases[] = {
      {0xFF38, 0x0C, 0x0008, true, 0, false},  {0xFF38, 0x0C, 0x0005, false, 5, false},
      {0xFF38, 0x0C, 0x0015, false, 5, true},  {0xFF42, 0x11, 0x0013, false, 3, true},
      {0xFF44, 0x14, 0x000F, true, 7, true},   {0xFF32, 0x08, 0x0000, false, 0, false},
  };
  for (const Case& c : cases) {
    OutPortW(c.port, c.value);
    int src = pb.Pic().SourceOfType(c.type);
    ASSERT_GE(src, 0);
    EXPECT_EQ(pb.Pic().Masked(src), c.masked) << std::hex << c.port << " " << c.value;
    EXPECT_EQ(pb.Pic().Priority(src), c.prio) << std::hex << c.port << " " << c.value;
    EXPECT_EQ(pb.Pic().LevelMode(src), c.level) << std::hex << c.port << " " << c.value;
    EXPECT_EQ(InPortW(c.port), c.value);
  }
}

TEST_F(BlockTest, ControlsComeOutOfResetMasked) {
  // 000Fh is the mask bit plus priority 7.
  for (uint16_t port : {0xFF32, 0xFF38, 0xFF42, 0xFF44}) EXPECT_EQ(InPortW(port), 0x000F) << std::hex << port;
  pb.SetInt0(true);
  pb.SetSerialIrq(1, true);
  // A port access moves virtual time on and gives a pending interrupt the chance to be taken; the
  // tests use this read for that purpose.
  InPortB(0x80);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(BlockTest, Int0EdgeWhileMaskedOrFlagClearIsServedOnceAtUnmask) {
  OutPortW(0xFF38, 0x0008);
  pb.SetInt0(true);
  // The line is low again before the unmask, so what is served later must be the remembered edge,
  // not the level.
  pb.SetInt0(false);
  InPortB(0x80);
  EXPECT_TRUE(g_log.empty());
  DisableInts();
  OutPortW(0xFF38, 0x0005);
  InPortB(0x80);
  EXPECT_TRUE(g_log.empty());
  // The request is taken here at once: the log is checked with no port access in between.
  EnableInts();
  ASSERT_EQ(g_log.size(), 1u);
  // Without this end of interrupt, INT0 would still be in service and a wrong second request would
  // stay hidden.
  OutPortW(0xFF22, 0x000C);
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 1u) << "one edge, one interrupt";
}

TEST_F(BlockTest, SpecificEoiReleasesOnlyItsTypeAndInServiceRegisterShowsIt) {
  OutPortW(0xFF38, 0x0005);  // INT0 priority 5, edge
  OutPortW(0xFF42, 0x0013);  // serial port 1 priority 3
  pb.SetInt0(true);
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(InPortW(0xFF2C), 0x0010) << "INT0 in service";
  OutPortW(0xFF22, 0x0011);  // EOI for a type not in service: nothing
  EXPECT_EQ(InPortW(0xFF2C), 0x0010);
  // A lower number is a higher priority, so 3 interrupts 5 although INT0 is still in service. The
  // register then reads 0210h: bit 9 for serial port 1 and bit 4 for INT0.
  pb.SetSerialIrq(1, true);  // higher priority nests even so
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[1], "sp1");
  EXPECT_EQ(InPortW(0xFF2C), 0x0210);
  // The level has to drop before the end of interrupt, or the port would request again.
  pb.SetSerialIrq(1, false);
  OutPortW(0xFF22, 0x0011);
  EXPECT_EQ(InPortW(0xFF2C), 0x0010);
  OutPortW(0xFF22, 0x8000);  // non-specific: the highest in service, INT0
  EXPECT_EQ(InPortW(0xFF2C), 0x0000);
}

// INT1 to INT6, which the controller board's devices drive: each control register, its
// type, its in-service bit, and edges latched while masked (INT5 and INT6 are edge only).
TEST_F(BlockTest, ExternalInputsOneToSixHaveTheirControlTypeAndInServiceBit) {
  struct Case { int input; uint16_t ctl; uint8_t type; uint16_t in_service; uint16_t readback_of_1f; };
  const Case cases[] = {
      {1, 0xFF3A, 0x0D, 0x0020, 0x001F}, {2, 0xFF3C, 0x0E, 0x0040, 0x001F}, {3, 0xFF3E, 0x0F, 0x0080, 0x001F},
      {4, 0xFF40, 0x10, 0x0100, 0x001F}, {5, 0xFF34, 0x0A, 0x0004, 0x000F}, {6, 0xFF36, 0x0B, 0x0008, 0x000F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("INT" + std::to_string(c.input));
    g_log.clear();
    m.Mem().SetVector(c.type, CodeAddr(+[] { g_log.push_back("ext"); }));
    EXPECT_EQ(InPortW(c.ctl), 0x000F) << "masked at reset";
    OutPortW(c.ctl, 0x001F);
    EXPECT_EQ(InPortW(c.ctl), c.readback_of_1f);
    EXPECT_EQ(pb.Pic().LevelMode(pb.Pic().SourceOfType(c.type)), c.input <= 4);
    OutPortW(c.ctl, 0x000D);  // masked, priority 5, edge
    pb.SetIntInput(c.input, true);
    pb.SetIntInput(c.input, false);
    InPortB(0x80);
    EXPECT_TRUE(g_log.empty());
    OutPortW(c.ctl, 0x0005);
    InPortB(0x80);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(InPortW(0xFF2C), c.in_service);
    OutPortW(0xFF22, c.type);
    EXPECT_EQ(InPortW(0xFF2C), 0x0000);
    OutPortW(c.ctl, 0x000F);
  }
}

TEST_F(BlockTest, SerialRequestIsALevelThatLastsWhileActive) {
  OutPortW(0xFF44, 0x0003);
  pb.SetSerialIrq(0, true);
  InPortB(0x80);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(InPortW(0xFF2E) & 0x0400, 0x0400) << "still requested";
  OutPortW(0xFF22, 0x0014);
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 2u) << "level still active: taken again after EOI";
  pb.SetSerialIrq(0, false);
  OutPortW(0xFF22, 0x0014);
  InPortB(0x80);
  EXPECT_EQ(g_log.size(), 2u);
}

TEST_F(BlockTest, Timer0RequestsAtItsPeriod) {
  OutPortW(0xFF32, 0x0000);
  pb.SetTimer0Period(kMs);
  const sim::Time t0 = m.Now();
  // Replaces the fixture's handler, because without an end of interrupt the first tick would stay
  // in service and hold back the following ones.
  m.Mem().SetVector(0x08, CodeAddr(+[] {
    g_log.push_back("timer");
    OutPortW(0xFF22, 0x0008);
  }));
  while (m.Now() < t0 + 10 * kMs) InPortB(0x80);
  EXPECT_EQ(g_log.size(), 10u);
}

TEST_F(BlockTest, WatchdogRestartsOnlyOnAaThen55) {
  int expired = 0;
  pb.EnableWatchdog(2 * kMs, [&] { ++expired; });
  struct Case { std::vector<uint8_t> bytes; bool restarts; };
  const Case cases[] = {{{0xAA, 0x55}, true},        {{0x55}, false},           {{0xAA, 0x00, 0x55}, false},
                        {{0xAA, 0xAA, 0x55}, true},  {{0x55, 0xAA, 0x55}, true}, {{0x55, 0x55}, false}};
  for (const Case& c : cases) {
    uint64_t before = pb.WatchdogRestarts();
    for (uint8_t b : c.bytes) OutPortB(0xFFE6, b);
    EXPECT_EQ(pb.WatchdogRestarts() - before, c.restarts ? 1u : 0u);
  }
  // Restarted every 1 ms it never expires; left alone it expires once its time-out after the last restart.
  sim::Time last = 0;
  while (m.Now() < 20 * kMs) {
    OutPortB(0xFFE6, 0xAA);
    OutPortB(0xFFE6, 0x55);
    last = m.Now();
    while (m.Now() < last + kMs) InPortB(0x80);
  }
  EXPECT_EQ(expired, 0);
  while (m.Now() < last + 2 * kMs - 2 * sim::kUs) InPortB(0x80);
  EXPECT_EQ(expired, 0);
  while (m.Now() < last + 3 * kMs) InPortB(0x80);
  EXPECT_EQ(expired, 1);
}

TEST_F(BlockTest, SystemRegistersHoldTheirValuesAndReleaseLevelIsReadOnly) {
  EXPECT_EQ(InPortW(0xFFF0), 0x0042);
  // 0042h | 0500h = 0542h: the bits already set must survive a read-modify-write.
  OutPortW(0xFFF0, uint16_t(InPortW(0xFFF0) | 0x0500));
  EXPECT_EQ(pb.SysConfig(), 0x0542);
  EXPECT_EQ(InPortW(0xFFF4), 0x1234);
  OutPortW(0xFFF4, 0x85D9);
  EXPECT_EQ(InPortW(0xFFF4), 0x1234);
  EXPECT_FALSE(m.Warnings().empty());
}

TEST_F(BlockTest, UnmodelledRegisterIsReportedOnce) {
  OutPortW(0xFF60, 1);
  OutPortW(0xFF60, 2);
  // The last value written is kept and read back, and this third access adds no second warning.
  EXPECT_EQ(InPortW(0xFF60), 2);
  ASSERT_EQ(m.Warnings().size(), 1u);
  EXPECT_NE(m.Warnings()[0].find("FF60"), std::string::npos);
}

}  // namespace

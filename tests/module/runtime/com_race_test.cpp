// The serial driver's rings against its interrupt, forced at every preemption point of
// each ring operation: the transmit interrupt taking a byte while a block or a byte is
// queued (into an empty ring, behind bytes, across the ring's end, byte by byte when it
// does not fit), and a received byte stored while the program reads. And the tick count
// read while the OS timer advances it. Nothing is lost, doubled, reordered or torn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "com.h"
#include "race_support.h"
#include "syslib.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::Time;

struct RingRace : ::testing::Test {
  sim::ModuleBoard board;
  sim::Machine& m = board.M();
  sim::SerialHost& host = board.HostLine().Host();

  RingRace() { board.Os().Boot(); }

  // Small rings, so that every operation meets the ring's end within a few bytes.
  void Install(int16_t in_size, int16_t out_size) {
    SetComPortBufferSize_1(in_size, out_size);
    ASSERT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
    board.HostFollowsPort();
  }
  Time ByteTime() { return 10 * board.Serial(1).BitTime(); }
  // The program busy elsewhere, interrupts served.
  void Spin(Time d) { racesupport::Spin(m, d); }
  void SpinUntilSent() {
    for (int i = 0; i < 200000 && !(IsTxBufEmpty_1() && IsTxEmpty_1()); ++i) Spin(1 * kUs);
    ASSERT_TRUE(IsTxBufEmpty_1() && IsTxEmpty_1());
  }
  // The CPU held at this point for `d`: the port's events of that time happen now, before
  // the point takes interrupts.
  void HoldCpu(Time d) { racesupport::HoldCpu(m, d); }
  uint64_t PointsOf(const std::function<void()>& fn) { return racesupport::PointsOf(m, fn); }
};

std::string Block(size_t n, uint32_t* next) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('!' + (*next)++ % 90);
  return s;
}

struct TxCase {
  const char* what;
  size_t before;  // bytes queued first
  size_t drain;   // of those, bytes at least that have left before the operation
  size_t block;   // bytes of the block (1: ToCom_1)
};

TEST_F(RingRace, TransmitInterruptAtEveryPointOfAQueueingLosesNoByte) {
  Install(16, 16);
  // In a ring of 16 (15 usable).
  const TxCase cases[] = {
      {"block into an empty ring", 0, 0, 6},
      {"block behind queued bytes", 4, 1, 5},
      {"block across the ring's end", 12, 8, 6},
      {"block larger than the room, byte by byte", 10, 2, 9},
      {"one byte across the ring's end", 15, 14, 1},
  };
  uint32_t next = 0;
  std::string sent;
  auto queue = [&](const std::string& s) {
    int16_t r = s.size() == 1 ? ToCom_1(uint8_t(s[0])) : ToComBufn_1(s.data(), uint16_t(s.size()));
    EXPECT_EQ(r, ComOk);
    sent += s;
  };
  auto prepare = [&](const TxCase& c) {
    SpinUntilSent();
    if (c.before == 0) return;
    // Bytes queued with interrupts off, then `drain` of them handed to the port.
    DisableInts();
    queue(Block(c.before, &next));
    EnableInts();
    while (15 - GetTxBufferFreeSize_1() > int(c.before - c.drain)) Spin(1 * kUs);
  };
  for (const TxCase& c : cases) {
    prepare(c);
    std::string dry = Block(c.block, &next);
    const uint64_t n = PointsOf([&] { queue(dry); });
    for (uint64_t k = 1; k <= n + 1; ++k) {
      SCOPED_TRACE(testing::Message() << c.what << ", a byte leaves at point " << k);
      prepare(c);
      m.AtPoint(k, [this] { HoldCpu(ByteTime()); });
      queue(Block(c.block, &next));
    }
  }
  SpinUntilSent();
  EXPECT_EQ(host.ReceivedText(), sent);
  EXPECT_EQ(Com_1.OutBeginIdx, Com_1.OutEndIdx);
  EXPECT_FALSE(board.Serial(1).Control() & 0x0100) << "the transmit interrupt is off once the ring is empty";
}

TEST_F(RingRace, ByteReceivedAtEveryPointOfARingReadArrivesOnceInOrder) {
  Install(8, 8);
  std::string sent, got;
  uint32_t next = 0;
  auto read_one = [&] {
    int16_t r = ReadCom_1();
    ASSERT_GE(r, 0);
    got += char(r);
  };
  auto waiting = [&](size_t bytes) {
    // The host sends, and the ring holds a few bytes, its indexes anywhere.
    std::string s = Block(bytes, &next);
    host.Send(s);
    sent += s;
    Spin(Time(bytes + 1) * ByteTime());
  };
  waiting(3);
  const uint64_t n = PointsOf(read_one);
  for (uint64_t k = 1; k <= n + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "a byte arrives at point " << k);
    waiting(2);
    // The host's next byte is on the wire; holding the CPU lets it arrive at point k.
    std::string s = Block(1, &next);
    host.Send(s);
    sent += s;
    m.AtPoint(k, [this] { HoldCpu(ByteTime()); });
    read_one();
    while (IsCom_1() > 0) read_one();
  }
  Spin(4 * ByteTime());
  while (IsCom_1() > 0) read_one();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(Com_1.err, 0) << "the ring never overflowed";
}

TEST(TickRace, TickReadAtACarryPreemptedAtEveryPointByTheTimerIsOneValue) {
  sim::ModuleBoard board;
  board.Os().Boot();
  const int timer = board.Pb().Pic().SourceOfType(0x08);
  ASSERT_GE(timer, 0);
  // Both halves change when the low word carries: a torn read gives 0001FFFFh or 0.
  const uint32_t before = 0x0000FFFFu, after = 0x00010000u;
  // Right after a tick of its own, so that the timer's next one falls after the sweep.
  const uint32_t t0 = board.Os().Ticks();
  while (board.Os().Ticks() == t0) InPortB(0x80);
  board.Os().SetTicks(before);
  uint64_t p0 = board.M().Points();
  ReadTicks();
  const uint64_t n = board.M().Points() - p0;
  for (uint64_t k = 1; k <= n + 1; ++k) {
    board.Os().SetTicks(before);
    board.M().AtPoint(k, [&] { board.Pb().Pic().Latch(timer); });
    const uint32_t t = ReadTicks();
    EXPECT_TRUE(t == before || t == after) << std::hex << "tick read " << t << " with the timer at point " << k;
    // Once the timer has run, the count has moved on.
    InPortB(0x80);
    EXPECT_EQ(ReadTicks(), after) << "point " << k;
  }
}

}  // namespace

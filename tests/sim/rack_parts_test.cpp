// The rack's parts in one process: the record areas of the member link, and a module's
// controller as the rack's bus sees it (BusProxy), fed with reports as a member would send
// them a window late.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_proxy.h"
#include "can_records.h"
#include "records.h"

namespace {

using namespace rack;
using sim::CanBus;
using sim::CanFrame;
using sim::CanTestPeer;
using sim::kUs;
using sim::Machine;
using sim::Time;

TEST(RackRecords, RecordsComeBackInOrderAndOneThatDoesNotFitIsRefusedWhole) {
  uint8_t area[96];
  uint32_t bytes = 0;
  Select s{};
  s.slot = 3;
  const char tail[] = "abc";
  LinkBytes h{};
  h.count = 3;
  ASSERT_TRUE(AppendRecord(area, sizeof area, &bytes, RecordType::kSelect, &s, sizeof s));
  ASSERT_TRUE(AppendRecord(area, sizeof area, &bytes, RecordType::kLinkBytes, &h, sizeof h, tail, 3));
  EXPECT_EQ(bytes % 8, 0u) << "records start at multiples of 8";
  const uint32_t before = bytes;
  CanState big{};
  EXPECT_FALSE(AppendRecord(area, sizeof area, &bytes, RecordType::kCanState, &big, sizeof big));
  EXPECT_EQ(bytes, before) << "nothing of a record that does not fit";

  std::vector<RecordType> seen;
  ForEachRecord(area, bytes, [&](RecordType t, const void* p, uint16_t n) {
    seen.push_back(t);
    if (t == RecordType::kSelect) {
      EXPECT_EQ(PayloadAs<Select>(p, n).slot, 3);
    } else if (t == RecordType::kLinkBytes) {
      ASSERT_EQ(n, sizeof h + 3);
      EXPECT_EQ(std::memcmp(static_cast<const char*>(p) + sizeof h, "abc", 3), 0);
    }
  });
  EXPECT_EQ(seen, (std::vector<RecordType>{RecordType::kSelect, RecordType::kLinkBytes}));

  // A shorter payload (an older member's) reads with the rest zero; a cut record is not read.
  EXPECT_EQ(PayloadAs<CanState>(&s, 4).bit_time, 0);
  int n = 0;
  ForEachRecord(area, before - 8, [&](RecordType, const void*, uint16_t) { ++n; });
  EXPECT_EQ(n, 1);
}

// A module's controller at 1 Mbit/s, on the bus, as its member reports it.
CanState OnBus(uint64_t applied, bool frame, const CanFrame& f = CanFrame::Std(0x100, {1})) {
  CanState s{};
  s.notes_applied = applied;
  s.bit_time = sim::CanBitTimeFromRate(1000000);
  s.tolerance = 0.005;
  s.on_bus = s.acknowledges = s.error_active = 1;
  s.retries = 1;
  s.has_frame = frame;
  s.frame = ToWire(f);
  return s;
}

struct ProxyOnBus : ::testing::Test {
  Machine m;
  CanBus bus{m};
  std::vector<CanNote> notes;
  BusProxy proxy{bus, "slot 1", [this](const CanNote& n) { notes.push_back(n); }};
  CanTestPeer peer{bus, "peer"};
  ProxyOnBus() { peer.SetBitRate(1000000); }
  int Count(CanNoteKind k) const {
    int c = 0;
    for (const CanNote& n : notes) c += n.kind == k;
    return c;
  }
};

TEST_F(ProxyOnBus, AFrameSentIsNotSentAgainBeforeTheModuleSaysSo) {
  proxy.Report(OnBus(0, true));
  m.RunFor(1000 * kUs);  // the member has not heard of the frame's end in all that time
  ASSERT_EQ(peer.Received().size(), 1u) << "one frame, however late the module's next report";
  EXPECT_EQ(Count(CanNoteKind::kTxDone), 1);
  // A report made before the module applied the note still shows the frame waiting.
  proxy.Report(OnBus(0, true));
  m.RunFor(500 * kUs);
  EXPECT_EQ(peer.Received().size(), 1u);
  // Once it has, a new frame is a new frame.
  proxy.Report(OnBus(notes.back().number, true, CanFrame::Std(0x200, {2})));
  m.RunFor(500 * kUs);
  ASSERT_EQ(peer.Received().size(), 2u);
  EXPECT_EQ(peer.Received()[1].frame.id, 0x200u);
}

TEST_F(ProxyOnBus, ErrorCountersMoveWithoutWaitingForTheModule) {
  peer.SetBitRate(500000);  // destroys every frame of the module with an active error flag
  proxy.Report(OnBus(0, true));
  m.RunFor(5000 * kUs);
  // 16 attempts while active, 16 more while passive, then bus-off: all foreseen.
  EXPECT_EQ(Count(CanNoteKind::kTxFailed), 32);
  EXPECT_FALSE(proxy.OnBus());
  ASSERT_GE(bus.Log().size(), 32u);
  const Time active_gap = bus.Log()[2].start - bus.Log()[1].start;
  const Time passive_gap = bus.Log()[20].start - bus.Log()[19].start;
  EXPECT_EQ(passive_gap - active_gap, 8 * sim::CanBitTimeFromRate(1000000)) << "a passive transmitter suspends";
}

TEST_F(ProxyOnBus, AListeningControllerJoinsTheBusWhenIntegratedAndAcknowledgesAtOnce) {
  CanState off = OnBus(0, false);
  off.on_bus = 0;
  proxy.Report(off);
  proxy.Command(CanCommandKind::kListen);
  peer.Send(CanFrame::Std(0x10, {}));
  m.RunFor(500 * kUs);
  EXPECT_EQ(Count(CanNoteKind::kIntegrated), 1);
  EXPECT_EQ(peer.Sent().size(), 1u) << "acknowledged before the module reported itself on the bus";
  EXPECT_EQ(Count(CanNoteKind::kRxDone), 1);
  // Withdrawn, it takes no part.
  proxy.Command(CanCommandKind::kWithdraw);
  peer.Send(CanFrame::Std(0x11, {}));
  m.RunFor(500 * kUs);
  EXPECT_EQ(Count(CanNoteKind::kRxDone), 1);
  EXPECT_EQ(peer.Sent().size(), 1u) << "nobody acknowledges now";
}

}  // namespace

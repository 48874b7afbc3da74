// Interrupts forced at every preemption point of the frame services, the transmit start,
// the bit-rate and filter changes and the LED routines: no frame is lost or delivered
// twice, no record lands in the filter, no LED change is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "can_driver_fixture.h"
#include "config.h"
#include "machine/checkers.h"
#include "race_support.h"

namespace {

using namespace cantest;

// The 1 ms user timer routine of an image that sends from it: entered through vector 09h
// after the OS's own end of interrupt, it enables interrupts and runs its job.
std::function<void()> g_timer_job;
void TimerJobIsr(void) {
  if (!g_timer_job) return;
  std::function<void()> job = std::move(g_timer_job);
  g_timer_job = nullptr;
  EnableInts();
  job();
}

struct Race {
  Bench b;
  int timer_src;
  Race() {
    b.Up();
    b.m.Mem().SetVector(0x09, CodeAddr(TimerJobIsr));
    timer_src = b.board.Pb().Pic().SourceOfType(0x08);
  }
  // Raises the timer interrupt now; `job` runs in it with interrupts enabled.
  void TimerInterrupt(std::function<void()> job) {
    g_timer_job = std::move(job);
    b.board.Pb().Pic().Latch(timer_src);
  }
  // Preemption points of one call of fn, counted by running it once.
  uint64_t PointsOf(const std::function<void()>& fn) { return racesupport::PointsOf(b.m, fn); }
  // Idles (interrupts taken) until the transmit chain is done.
  void WaitTxIdle() { cantest::WaitTxIdle([] { InPortB(0x80); }); }
};

// Sends a standard frame of producer `id` carrying sequence number n.
int16_t SendSeq(uint32_t id, uint32_t n) {
  uint8_t d[2] = {uint8_t(n >> 8), uint8_t(n)};
  return SendCanMsg(0, id, 0, 2, d);
}

// Every producer's frames arrived exactly once, in the order it sent them.
void ExpectEachOnceInOrder(const CanTestPeer& peer, const std::map<uint32_t, uint32_t>& sent) {
  std::map<uint32_t, uint32_t> next;
  size_t total = 0;
  for (auto& p : sent) total += p.second;
  ASSERT_EQ(peer.Received().size(), total);
  for (const auto& r : peer.Received()) {
    uint32_t id = r.frame.id;
    ASSERT_TRUE(sent.count(id)) << r.frame.ToString();
    EXPECT_EQ(SeqOf(r.frame), next[id]) << "producer " << std::hex << id;
    next[id] = SeqOf(r.frame) + 1;
  }
}

TEST(CanRace, ReadCanMsgPreemptedAtEveryPointByAnIsrThatAlsoReadsDeliversEachFrameOnceInOrder) {
  Race r;
  std::vector<uint32_t> loop_got, isr_got;
  bool isr_reads_too = false;
  // As an image that takes one frame per receive interrupt from inside CanIsr.
  g_user_can_isr = [&](uint8_t ir) {
    Msg x;
    if (isr_reads_too && (ir & 0x01) && ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) {
      isr_got.push_back(SeqOf(x));
    }
  };
  uint32_t seq = 0;
  for (int i = 0; i < 3; ++i) {
    r.b.can.InjectFrame(Seq(seq++));
    InPortB(0x80);
  }
  isr_reads_too = true;
  Msg x;
  uint64_t n = r.PointsOf([&] {
    ASSERT_EQ(ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data), 0);
    loop_got.push_back(SeqOf(x));
  });
  for (uint64_t k = 1; k <= n + 1; ++k) {
    for (int rep = 0; rep < 3; ++rep) {
      // Two frames wait; the loop reads while a third comes in and the ISR reads too.
      isr_reads_too = false;
      while (GetCanRxCount() < 2) {
        r.b.can.InjectFrame(Seq(seq++));
        InPortB(0x80);
      }
      isr_reads_too = true;
      uint32_t s = seq++;
      r.b.m.AtPoint(k, [&r, s] { r.b.can.InjectFrame(Seq(s)); });
      if (ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) loop_got.push_back(SeqOf(x));
      r.b.Idle(10 * kUs);
    }
  }
  isr_reads_too = false;
  for (const Msg& m : r.b.Drain()) loop_got.push_back(SeqOf(m));
  // Each consumer takes frames in queue order, and together they take each frame once.
  EXPECT_TRUE(std::is_sorted(loop_got.begin(), loop_got.end()));
  EXPECT_TRUE(std::is_sorted(isr_got.begin(), isr_got.end()));
  std::vector<uint32_t> all = loop_got;
  all.insert(all.end(), isr_got.begin(), isr_got.end());
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < seq; ++i) want.push_back(i);
  EXPECT_EQ(all, want);
  EXPECT_GT(isr_got.size(), 10u);
}

TEST(CanRace, SendCanMsgPreemptedAtEveryPointByOtherProducersLosesAndDoublesNoFrame) {
  Race r;
  std::map<uint32_t, uint32_t> sent = {{0x100, 0}, {0x200, 0}, {0x300, 0}};
  bool isr_sends = false;
  // As an image that sends from CanIsr (interrupts disabled) ...
  g_user_can_isr = [&](uint8_t) {
    if (!isr_sends) return;
    isr_sends = false;
    ASSERT_EQ(SendSeq(0x200, sent[0x200]++), 0);
  };
  r.WaitTxIdle();
  uint64_t n = r.PointsOf([&] { ASSERT_EQ(SendSeq(0x100, sent[0x100]++), 0); });
  for (uint64_t k = 1; k <= n + 1; ++k) {
    for (int producer = 0; producer < 2; ++producer) {
      if (producer == 0) {
        r.b.m.AtPoint(k, [&] {
          isr_sends = true;
          r.b.can.InjectBusError();
        });
      } else {
        // ... and from the 1 ms timer routine, which runs with interrupts enabled.
        r.b.m.AtPoint(k, [&] { r.TimerInterrupt([&] { ASSERT_EQ(SendSeq(0x300, sent[0x300]++), 0); }); });
      }
      ASSERT_EQ(SendSeq(0x100, sent[0x100]++), 0);
      r.b.Idle(20 * kUs);
    }
  }
  size_t total = sent[0x100] + sent[0x200] + sent[0x300];
  r.b.IdleUntilPeerHas(total);
  ExpectEachOnceInOrder(r.b.peer, sent);
  EXPECT_GT(sent[0x200], 0u);
  EXPECT_GT(sent[0x300], 0u);
  EXPECT_EQ(r.b.can.LockedBufferWrites(), 0u);
}

TEST(CanRace, StartCanTxPreemptedAtEveryPointHandsEachRecordOverOnce) {
  Race r;
  std::map<uint32_t, uint32_t> sent = {{0x100, 0}, {0x300, 0}};
  auto records_waiting = [&] {
    // Records queued while the controller is held in reset mode wait for the next start.
    r.WaitTxIdle();
    OutPortB(CAN_MOD, MOD_SETUP);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SendSeq(0x100, sent[0x100]++), 0);
    OutPortB(CAN_MOD, MOD_AFM);
    r.b.Idle(15 * kUs);
    ASSERT_EQ(bTxIdle, 1);
    ASSERT_NE(TxHead, TxTail);
  };
  records_waiting();
  uint64_t n = r.PointsOf([] { StartCanTx(); });
  for (uint64_t k = 1; k <= n + 1; ++k) {
    records_waiting();
    // A nested start: the timer routine sends while the loop's StartCanTx runs.
    r.b.m.AtPoint(k, [&] { r.TimerInterrupt([&] { ASSERT_EQ(SendSeq(0x300, sent[0x300]++), 0); }); });
    StartCanTx();
    r.b.Idle(20 * kUs);
  }
  // A transmit interrupt held back and then taken at each point of StartCanTx.
  for (uint64_t k = 1; k <= n + 1; ++k) {
    r.WaitTxIdle();
    r.b.HoldInt0(true);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(SendSeq(0x100, sent[0x100]++), 0);
    r.b.Idle(200 * kUs);  // the first frame is complete, its TI waits
    r.b.m.AtPoint(k, [&] { r.b.HoldInt0(false); });
    StartCanTx();
    r.b.Idle(20 * kUs);
    r.b.HoldInt0(false);
  }
  r.b.IdleUntilPeerHas(sent[0x100] + sent[0x300]);
  ExpectEachOnceInOrder(r.b.peer, sent);
  EXPECT_EQ(r.b.can.LockedBufferWrites(), 0u);
}

TEST(CanRace, BitRateAndFilterChangesPreemptedByTheTimerRoutineKeepRecordsOutOfTheFilter) {
  Race r;
  // The store's EEPROM traffic after each change is not what this races: hold the store.
  bConfigHeld = 1;
  std::map<uint32_t, uint32_t> sent = {{0x300, 0}};
  struct Change { const char* what; std::function<int16_t()> fn; };
  const Change changes[] = {
      {"SetCanAccMask", [] { return SetCanAccMask(0x00000000, 0xFFFFFFFFu); }},
      {"SetCanBaud", [] { return SetCanBaud(1000000, 0, 0); }},
  };
  uint64_t calls = 0;
  for (const Change& c : changes) {
    uint64_t n = r.PointsOf([&] { ASSERT_EQ(c.fn(), 0); });
    calls += n + 2;
    for (uint64_t k = 1; k <= n + 1; ++k) {
      r.b.m.AtPoint(k, [&] { r.TimerInterrupt([&] { ASSERT_EQ(SendSeq(0x300, sent[0x300]++), 0); }); });
      EXPECT_EQ(c.fn(), 0) << c.what << " preempted at point " << k;
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.b.can.Acr(i), 0x00) << c.what << " k=" << k;
        EXPECT_EQ(r.b.can.Amr(i), 0xFF) << c.what << " k=" << k;
      }
      r.b.Idle(20 * kUs);
    }
  }
  r.b.IdleUntilPeerHas(sent[0x300], 2000 * kMs);
  // A record the controller holds when reset mode comes is abandoned; every other one
  // arrives once, in order.
  std::vector<uint32_t> got;
  for (const auto& x : r.b.peer.Received()) got.push_back(SeqOf(x.frame));
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
  EXPECT_EQ(got.size() + r.b.can.AbandonedFrames(), sent[0x300]);
  EXPECT_LE(r.b.can.AbandonedFrames(), calls) << "at most one for each entry into reset mode";
  EXPECT_EQ(r.b.can.LockedBufferWrites(), 0u);
}

struct LedCase {
  const char* what;
  void (*loop)(void);  // what the service loop does
  int loop_line;
  bool loop_level;
  bool isr_error;  // the interrupt lights the error LED (a bus error) or the activity LED (a frame)
};

TEST(CanRace, AnLedSwitchOfTheLoopAndOneOfCanIsrAtAnyPointBothTakeEffect) {
  Race r;
  sim::RmwChecker check(r.b.m, 0xFF7A);
  const LedCase cases[] = {
      {"loop: activity off, isr: error on", ActivityLEDOff, 26, true, true},
      {"loop: error off, isr: activity on", ErrorLEDOff, 25, true, false},
      {"loop: activity on, isr: error on", ActivityLEDOn, 26, false, true},
      {"loop: error on, isr: activity on", ErrorLEDOn, 25, false, false},
  };
  auto& pb = r.b.board.Pb();
  for (const LedCase& c : cases) {
    uint64_t n = r.PointsOf(c.loop);
    for (uint64_t k = 1; k <= n + 1; ++k) {
      // Start from the opposite states: the loop's LED against its switch, the other dark.
      if (c.loop_line == 26) c.loop_level ? ActivityLEDOn() : ActivityLEDOff();
      else c.loop_level ? ErrorLEDOn() : ErrorLEDOff();
      c.isr_error ? ErrorLEDOff() : ActivityLEDOff();
      r.b.Drain();
      r.b.m.AtPoint(k, [&] {
        if (c.isr_error) r.b.can.InjectBusError();
        else r.b.can.InjectFrame(Seq(1));
      });
      c.loop();
      r.b.Idle(5 * kUs);
      EXPECT_EQ(pb.PinLevel(c.loop_line), c.loop_level) << c.what << " k=" << k;
      EXPECT_FALSE(pb.PinLevel(c.isr_error ? 25 : 26)) << c.what << " k=" << k << ": the interrupt's LED is lit";
      EXPECT_TRUE(pb.PinLevel(18)) << "the controller's reset line stays high";
      EXPECT_TRUE(pb.PinLevel(29)) << "PIO29 as the set-up left it";
    }
  }
  EXPECT_TRUE(check.Violations().empty());
  EXPECT_GT(check.Pairs(), 50u);
}

}  // namespace

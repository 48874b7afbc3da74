// The machine's scheduling: the event queue's order, timers that are armed again and
// again, the cached time of the next thing to do at a preemption point, interrupt
// delivery only after a change, and the port bus's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "target.h"

namespace {

using sim::EventQueue;
using sim::kMs;
using sim::kUs;
using sim::Machine;
using sim::Time;

// ---- event queue

TEST(EventQueueOrder, EventsRunByTimeThenByTheOrderTheyWereLastScheduled) {
  Machine m;
  std::string log;
  sim::Timer a(m, [&] { log += 'a'; });
  sim::Timer b(m, [&] { log += 'b'; });
  a.At(10);
  m.At(10, [&] { log += 'x'; });
  b.At(5);
  m.At(10, [&] { log += 'y'; });
  // Moving a timer, even to the time it already had, puts it after what was scheduled since.
  a.At(10);
  b.At(10);
  EXPECT_EQ(a.When(), 10);
  m.RunFor(20);
  EXPECT_EQ(log, "xyab");
}

TEST(EventQueueOrder, TimerPostponedManyTimesRunsOnceAtItsLastTimeInItsLastPlace) {
  Machine m;
  std::vector<std::pair<Time, char>> log;
  sim::Timer watchdog(m, [&] { log.push_back({m.Now(), 'w'}); });
  sim::Timer tick(m, [&] { log.push_back({m.Now(), 't'}); });
  tick.At(1000);  // earlier than the watchdog: the watchdog is not at the top of the queue
  watchdog.At(100);
  watchdog.At(50);  // earlier: moved at once
  for (Time t = 200; t <= 5000; t += 200) watchdog.At(t);  // later: recorded, moved when it comes up
  m.At(5000, [&] { log.push_back({m.Now(), 'e'}); });  // scheduled after the last restart
  EXPECT_EQ(watchdog.When(), 5000);
  m.RunFor(10000);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], std::make_pair(Time(1000), 't'));
  EXPECT_EQ(log[1], std::make_pair(Time(5000), 'w'));
  EXPECT_EQ(log[2], std::make_pair(Time(5000), 'e'));
  EXPECT_FALSE(watchdog.Pending());
  EXPECT_EQ(watchdog.When(), sim::kNever);
}

TEST(EventQueueOrder, CancelledTimerAndStaleIdsTouchNothingElse) {
  Machine m;
  int fired = 0, other = 0;
  sim::Timer t(m, [&] { ++fired; });
  t.At(100);
  t.Cancel();
  EventQueue::Id old_id = m.At(50, [&] { ++other; });
  m.RunFor(60);
  EXPECT_EQ(other, 1);
  EXPECT_FALSE(m.EventPending(old_id));
  // The slot of the finished event is used again; its old id names nothing any more.
  EventQueue::Id new_id = m.At(m.Now() + 10, [&] { ++other; });
  m.Cancel(old_id);
  EXPECT_TRUE(m.EventPending(new_id));
  m.RunFor(100);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(other, 2);
}

TEST(EventQueueOrder, ATimerMayArmItselfAgainAndAnEventMayScheduleMoreFromInside) {
  Machine m;
  std::vector<Time> ticks;
  sim::Timer* self = nullptr;
  sim::Timer periodic(m, [&] {
    ticks.push_back(m.Now());
    if (ticks.size() < 4) self->After(kUs);
    for (int i = 0; i < 40; ++i) m.After(3 * kUs, [] {});  // grows the pool while one runs
  });
  self = &periodic;
  periodic.At(kUs);
  m.RunFor(10 * kUs);
  EXPECT_EQ(ticks, (std::vector<Time>{1 * kUs, 2 * kUs, 3 * kUs, 4 * kUs}));
}

// The queue against a plain model (a list searched for the least (time, order of
// scheduling)) over random scripts: timers and one-off events armed, moved, cancelled
// and scheduled from outside and from inside callbacks, with many equal times; also
// what a running timer sees of itself.
struct Script {
  static constexpr int kTimers = 6;
  std::mt19937 rng;
  std::string log;
  explicit Script(uint32_t seed) : rng(seed) {}
  int Pick(int n) { return int(rng() % uint32_t(n)); }
};

struct ModelQueue {
  struct E { Time when; uint64_t seq; int who; };  // who: timer index, or 100 + one-off id
  std::vector<E> q;
  uint64_t seq = 0;
  Time now = 0;
  void Put(Time when, int who) {
    Drop(who);
    q.push_back({when, seq++, who});
  }
  void Drop(int who) {
    for (size_t i = 0; i < q.size(); ++i)
      if (q[i].who == who) { q.erase(q.begin() + long(i)); return; }
  }
  Time When(int who) const {
    for (const E& e : q)
      if (e.who == who) return e.when;
    return sim::kNever;
  }
};

// One step of the script, the same for the real queue (real = true) and the model.
template <typename Ops>
void Act(Script& s, Ops& ops, int depth) {
  const int n = depth == 0 ? 3 : s.Pick(3);
  for (int k = 0; k < n; ++k) {
    const int t = s.Pick(Script::kTimers);
    const Time dt = Time(s.Pick(4)) * 10;
    switch (s.Pick(6)) {
      case 0: case 1: ops.Arm(t, dt); break;
      case 2: ops.Cancel(t); break;
      case 3: ops.OneOff(dt); break;
      case 4: ops.CancelOneOff(s.Pick(8)); break;
      default: s.log += ops.Pending(t) ? 'P' : '-'; s.log += std::to_string(ops.When(t)); break;
    }
  }
}

struct RealOps {
  Machine& m;
  Script& s;
  std::vector<std::unique_ptr<sim::Timer>> timers;
  std::vector<EventQueue::Id> ids;
  RealOps(Machine& mm, Script& ss) : m(mm), s(ss) {
    for (int i = 0; i < Script::kTimers; ++i)
      timers.push_back(std::make_unique<sim::Timer>(m, [this, i] {
        s.log += 'T' + std::to_string(i) + '@' + std::to_string(m.Now()) + (timers[i]->Pending() ? "!" : "") + ' ';
        Act(s, *this, 1);
      }));
  }
  void Arm(int t, Time dt) { timers[t]->At(m.Now() + dt); }
  void Cancel(int t) { timers[t]->Cancel(); }
  void OneOff(Time dt) {
    const int id = int(ids.size());
    ids.push_back(m.After(dt, [this, id] {
      s.log += 'E' + std::to_string(id) + '@' + std::to_string(m.Now()) + ' ';
      Act(s, *this, 1);
    }));
  }
  void CancelOneOff(int back) {
    if (back < int(ids.size())) m.Cancel(ids[ids.size() - 1 - size_t(back)]);
  }
  bool Pending(int t) const { return timers[t]->Pending(); }
  Time When(int t) const { return timers[t]->When(); }
};

struct ModelOps {
  ModelQueue& q;
  int ids = 0;
  void Arm(int t, Time dt) { q.Put(q.now + dt, t); }
  void Cancel(int t) { q.Drop(t); }
  void OneOff(Time dt) { q.Put(q.now + dt, 100 + ids++); }
  void CancelOneOff(int back) {
    if (back < ids) q.Drop(100 + ids - 1 - back);
  }
  bool Pending(int t) const { return q.When(t) != sim::kNever; }
  Time When(int t) const { return q.When(t); }
};

// The log of the script of `seed` run on the model.
std::string ModelLog(uint32_t seed) {
  Script model(seed);
  {
    ModelQueue q;
    ModelOps ops{q};
    for (int round = 0; round < 60; ++round) {
      Act(model, ops, 0);
      const Time deadline = q.now + 15;
      for (;;) {
        auto it = std::min_element(q.q.begin(), q.q.end(), [](const ModelQueue::E& a, const ModelQueue::E& b) {
          return a.when < b.when || (a.when == b.when && a.seq < b.seq);
        });
        if (it == q.q.end() || it->when > deadline) break;
        const ModelQueue::E e = *it;
        q.q.erase(it);
        if (e.when > q.now) q.now = e.when;
        if (e.who < 100) model.log += 'T' + std::to_string(e.who) + '@' + std::to_string(q.now) + ' ';
        else model.log += 'E' + std::to_string(e.who - 100) + '@' + std::to_string(q.now) + ' ';
        Act(model, ops, 1);
      }
      q.now = deadline;
    }
  }
  return model.log;
}

TEST(EventQueueOrder, AgreesWithAPlainModelOverRandomScripts) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Script real(seed);
    {
      Machine m;
      RealOps ops(m, real);
      for (int round = 0; round < 60; ++round) {
        Act(real, ops, 0);
        m.RunFor(15);
      }
    }
    ASSERT_EQ(real.log, ModelLog(seed)) << "seed " << seed;
    EXPECT_GT(real.log.size(), 1000u);
  }
}

// The same scripts on a queue of its own whose sequence numbers run out every few
// schedulings: numbering the queued keys afresh (those in the heap and the timers'
// recorded later keys) keeps every order.
struct QueueOps {
  EventQueue q;
  Script& s;
  Time now = 0;
  std::vector<std::unique_ptr<EventQueue::Fn>> fns;
  std::vector<uint32_t> slots;
  std::vector<EventQueue::Id> ids;
  QueueOps(uint64_t seq_limit, Script& ss) : q(seq_limit), s(ss) {
    for (int i = 0; i < Script::kTimers; ++i) {
      fns.push_back(std::make_unique<EventQueue::Fn>([this, i] {
        s.log += 'T' + std::to_string(i) + '@' + std::to_string(now) + (Pending(i) ? "!" : "") + ' ';
        Act(s, *this, 1);
      }));
      slots.push_back(q.NewSlot(fns.back().get()));
    }
  }
  void RunTo(Time deadline) {
    while (q.NextTime() <= deadline) {
      now = std::max(now, q.NextTime());
      q.RunOneDue(now);
    }
    now = deadline;
  }
  void Arm(int t, Time dt) { q.Arm(slots[size_t(t)], now + dt); }
  void Cancel(int t) { q.Disarm(slots[size_t(t)]); }
  void OneOff(Time dt) {
    const int id = int(ids.size());
    ids.push_back(q.At(now + dt, [this, id] {
      s.log += 'E' + std::to_string(id) + '@' + std::to_string(now) + ' ';
      Act(s, *this, 1);
    }));
  }
  void CancelOneOff(int back) {
    if (back < int(ids.size())) q.Cancel(ids[ids.size() - 1 - size_t(back)]);
  }
  bool Pending(int t) const { return q.Armed(slots[size_t(t)]); }
  Time When(int t) const { return q.ArmedAt(slots[size_t(t)]); }
};

TEST(EventQueueOrder, KeysNumberedAfreshWhenTheSequenceRunsOutKeepTheirOrder) {
  for (uint64_t limit : {2u, 7u, 30u})
    for (uint32_t seed = 1; seed <= 10; ++seed) {
      Script real(seed);
      QueueOps ops(limit, real);
      for (int round = 0; round < 60; ++round) {
        Act(real, ops, 0);
        ops.RunTo(ops.now + 15);
      }
      ASSERT_EQ(real.log, ModelLog(seed)) << "limit " << limit << ", seed " << seed;
    }
}

// A timer destroyed by its own callback, and one that cancels and re-arms itself there.
TEST(EventQueueOrder, ATimerMayDestroyOrCancelAndReArmItselfInItsCallback) {
  Machine m;
  std::string log;
  std::unique_ptr<sim::Timer> doomed;
  sim::Timer* again = nullptr;
  int runs = 0;
  doomed = std::make_unique<sim::Timer>(m, [&] {
    log += 'd';
    m.At(m.Now(), [&] { log += 'x'; });
    doomed.reset();  // the last thing it does: its own callback goes with it
  });
  sim::Timer twice(m, [&] {
    log += 't';
    if (++runs == 1) {
      again->Cancel();
      EXPECT_FALSE(again->Pending());
      again->At(m.Now());  // after the events already due now
    }
  });
  again = &twice;
  doomed->At(10);
  twice.At(10);
  m.At(10, [&] { log += 'e'; });
  m.RunFor(20);
  EXPECT_EQ(log, "dtext");
}

// A callback that runs the queue itself (a nested run): the timers whose callbacks are
// running stay out of it, however many of them are at the top, and what is due after
// them runs.
TEST(EventQueueOrder, ANestedRunFromCallbacksSkipsTheTimersWhoseCallbacksRun) {
  EventQueue q;
  std::string log;
  uint32_t a = 0, b = 0;
  const EventQueue::Fn fa = [&] {
    log += 'a';
    q.Arm(b, 5);  // earlier than a's own entry: on top of it
    EXPECT_TRUE(q.RunOneDue(10));  // runs b
    log += '/';
  };
  const EventQueue::Fn fb = [&] {
    log += 'b';
    EXPECT_FALSE(q.Armed(a));
    EXPECT_TRUE(q.RunOneDue(10));  // b and a, both running, are passed over: runs x
    EXPECT_FALSE(q.RunOneDue(10));
    log += '/';
  };
  a = q.NewSlot(&fa);
  b = q.NewSlot(&fb);
  q.Arm(a, 10);
  q.At(10, [&] { log += 'x'; });
  q.At(20, [&] { log += 'y'; });
  EXPECT_TRUE(q.RunOneDue(10));
  EXPECT_EQ(log, "abx//");
  EXPECT_FALSE(q.Armed(a));
  EXPECT_FALSE(q.Armed(b));
  EXPECT_EQ(q.NextTime(), 20);
}

// ---- the point's cached due time

struct Dev : sim::PortDevice {
  Machine& m;
  std::vector<Time> fired;
  explicit Dev(Machine& mm) : m(mm) {}
  uint8_t ReadB(uint16_t) override { return 0; }
  // A write schedules an event 2.5 us later, as a device starting a transfer does.
  void WriteB(uint16_t, uint8_t) override {
    m.After(2500 * sim::kNs, [this] { fired.push_back(m.Now()); });
  }
};

// The clock keeps the time now whatever its due time becomes, and a point reaches the
// due time exactly when the time now is at or past it (also for the far ends: never, and
// the "due now" time 0).
TEST(PointDueTime, TheDueClockKeepsTheTimeAsItsDueTimeMovesAndIsReachedExactlyAtIt) {
  const Time now = 5 * kUs;
  for (Time due : {sim::kNever, 7 * kUs, now, 3 * kUs, sim::DueClock::kDueNow}) {
    sim::DueClock c;
    c.SetNow(now);
    c.SetDue(due);
    EXPECT_EQ(c.Now(), now) << due;
    EXPECT_EQ(c.overdue >= 0, now >= due) << due;
    c.Lower(due);  // not earlier: nothing changes
    EXPECT_EQ(c.due, due);
    c.DueNow();
    EXPECT_EQ(c.Now(), now);
    EXPECT_GE(c.overdue, 0);
  }
  sim::DueClock c;
  c.SetNow(now);
  c.SetDue(sim::kNever);
  c.Lower(7 * kUs);
  c.overdue += kUs;  // a point of 1 us: 6 us
  EXPECT_LT(c.overdue, 0);
  c.overdue += kUs;  // 7 us
  EXPECT_GE(c.overdue, 0);
  EXPECT_EQ(c.Now(), 7 * kUs);
}

TEST(PointDueTime, EventScheduledBetweenTwoPointsRunsAtTheFirstPointThatReachesIt) {
  Machine m;
  Dev dev(m);
  m.Ports().Attach(0x10, 0x10, &dev);
  OutPortB(0x10, 1);  // at 1 us; the event is due at 3.5 us
  InPortB(0x80);      // 2 us
  InPortB(0x80);      // 3 us
  EXPECT_TRUE(dev.fired.empty());
  InPortB(0x80);  // 4 us: the first point at or past 3.5 us runs it, at the point's time
  ASSERT_EQ(dev.fired.size(), 1u);
  EXPECT_EQ(dev.fired[0], 4 * kUs);
}

TEST(PointDueTime, NewCostsAndANewClockTakeEffectAtTheNextPoint) {
  Machine m;
  Time t0 = m.Now();
  InPortB(0x80);
  EXPECT_EQ(m.Now() - t0, kUs);
  Machine::Costs c = m.CostTable();
  c.port = 80;
  m.SetCosts(c);
  t0 = m.Now();
  InPortB(0x80);
  EXPECT_EQ(m.Now() - t0, 2 * kUs);
  m.SetClockHz(20275200);  // 80 cycles: 3945.7 ns, cut to whole picoseconds as before
  t0 = m.Now();
  InPortB(0x80);
  EXPECT_EQ(m.Now() - t0, Time(80ull * 1000000000000ull / 20275200));
  EXPECT_EQ(m.PointTime(Machine::PointKind::kPort), m.CyclesToTime(80));
}

// A controller that does not report its changes: the machine asks it at every point.
struct PollOnly : sim::IntController {
  bool request = false;
  int taken = 0;
  int Pending() override { return request ? 0x30 : -1; }
  void Acknowledge(int) override {
    request = false;
    ++taken;
  }
};

int g_isr_runs = 0;
void CountIsr() { ++g_isr_runs; }

TEST(PointDueTime, AControllerThatDoesNotSignalIsAskedAtEveryPoint) {
  Machine m;
  PollOnly ic;
  m.AttachIntController(&ic);
  m.Mem().SetVector(0x30, CodeAddr(CountIsr));
  g_isr_runs = 0;
  InPortB(0x80);
  ic.request = true;  // no notice to the machine
  InPortB(0x80);
  EXPECT_EQ(g_isr_runs, 1);
  EXPECT_EQ(ic.taken, 1);
}

TEST(PointDueTime, RequestRaisedWhileDisabledWaitsForTheEnableAndIsTakenOnce) {
  Machine m;
  sim::BasicIntController ic;
  int src = ic.AddSource("dev", 0x31, 3, true, false);
  m.AttachIntController(&ic);
  m.Mem().SetVector(0x31, CodeAddr(CountIsr));  // no end of interrupt: stays in service
  g_isr_runs = 0;
  DisableInts();
  ic.SetInput(src, true);
  for (int i = 0; i < 5; ++i) InPortB(0x80);
  EXPECT_EQ(g_isr_runs, 0);
  EnableInts();
  EXPECT_EQ(g_isr_runs, 1);
  ic.SetInput(src, false);
  ic.Eoi(0x31);
  for (int i = 0; i < 5; ++i) InPortB(0x80);
  EXPECT_EQ(g_isr_runs, 1) << "a request that went away is not taken again";
}

TEST(PointDueTime, SlicesEndAtTheirDeadlineWhateverWasDueBefore) {
  Machine m;
  static std::vector<Time> seen;
  seen.clear();
  m.Start(+[] {
    for (;;) InPortB(0x80);
  });
  // Many short slices: each ends at the first point at or past its deadline.
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(m.RunFor(3 * kUs + 500 * sim::kNs), Machine::StopReason::kDeadline);
    seen.push_back(m.Now());
  }
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i] - seen[i - 1], 5 * kUs) << i;
  EXPECT_GE(seen.back(), 2000 * (3 * kUs + 500 * sim::kNs));
  m.Kill();
  EXPECT_FALSE(m.Alive());
}

// ---- port bus

struct Fixed : sim::PortDevice {
  uint8_t v;
  explicit Fixed(uint8_t x) : v(x) {}
  uint8_t ReadB(uint16_t) override { return v; }
  void WriteB(uint16_t, uint8_t) override {}
};

TEST(PortBusTable, FirstAttachedWinsDetachUncoversTheOtherAndObserversSeeOnlyTheirRange) {
  sim::PortBus bus;
  Fixed inner(0x11), outer(0x22);
  bus.Attach(0xFF10, 0xFF1F, &inner);
  bus.Attach(0xFF00, 0xFFFF, &outer);
  EXPECT_EQ(bus.ReadB(0xFF10), 0x11);
  EXPECT_EQ(bus.ReadB(0xFF20), 0x22);
  EXPECT_EQ(bus.ReadB(0x0100), 0xFF) << "no device: all ones";
  std::vector<uint16_t> seen;
  bus.AddObserver([&](const sim::PortAccess& a) { seen.push_back(a.port); }, 0xFF10, 0xFF1F);
  bus.ReadB(0xFF12);
  bus.WriteW(0xFF40, 1);
  bus.WriteB(0xFF1F, 1);
  EXPECT_EQ(seen, (std::vector<uint16_t>{0xFF12, 0xFF1F}));
  bus.Detach(&inner);
  EXPECT_EQ(bus.ReadB(0xFF10), 0x22);
  bus.SetTracing(true);
  bus.ReadB(0x0100);
  ASSERT_EQ(bus.Trace().size(), 1u);
  EXPECT_EQ(bus.Trace()[0].value, 0xFF);
}

// A device attached after an observer or the trace was set up is reached through them:
// its accesses are noted, with its values, and it still takes only unclaimed ports.
TEST(PortBusTable, ADeviceAttachedLaterIsNotedWhereAccessesAreNotedAndClaimsOnlyFreePorts) {
  sim::PortBus bus;
  Fixed first(0x11), later(0x22), traced(0x33);
  bus.Attach(0x10, 0x10, &first);
  std::vector<uint16_t> seen;
  bus.AddObserver([&](const sim::PortAccess& a) { seen.push_back(uint16_t(a.port << 8 | a.value)); }, 0x10, 0x2F);
  bus.Attach(0x10, 0x20, &later);
  EXPECT_EQ(bus.ReadB(0x10), 0x11) << "the port stays the first device's";
  EXPECT_EQ(bus.ReadB(0x20), 0x22);
  EXPECT_EQ(bus.ReadB(0x30), 0xFF) << "outside the later device's range";
  EXPECT_EQ(seen, (std::vector<uint16_t>{0x1011, 0x2022}));
  bus.SetTracing(true);
  bus.Attach(0x30, 0x30, &traced);
  EXPECT_EQ(bus.ReadB(0x30), 0x33);
  ASSERT_EQ(bus.Trace().size(), 1u);
  EXPECT_EQ(bus.Trace()[0].value, 0x33);
  bus.SetTracing(false);
  EXPECT_EQ(bus.ReadB(0x30), 0x33);
  EXPECT_EQ(bus.Trace().size(), 1u) << "no longer traced";
}

}  // namespace

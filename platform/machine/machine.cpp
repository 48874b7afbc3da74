#include "machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sim {

namespace {

// A thread waiting for the baton polls it, first busily for a few microseconds, then
// giving its core away between looks (so on a crowded host the thread that holds the
// baton is not kept from running), and sleeps once that has lasted longer than a driver's
// work between two slices, far shorter than a paced run's sleep. Wall time only bounds
// the polling; what runs when stays decided by the baton alone.
constexpr auto kBatonBusy = std::chrono::microseconds(3);
constexpr auto kBatonPoll = std::chrono::microseconds(50);
constexpr int kPollsPerClockLook = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

Machine::Machine(uint32_t clock_hz) : clock_hz_(clock_hz) {
  current_ = this;
  point_target_ = this;
  UpdatePointTimes();
  events_.WatchEarliest(&clock_);
  ports_.stamp = [this](uint16_t port, uint16_t v, bool write, bool word) {
    return PortAccess{Now(), port, v, write, word, if_, depth_};
  };
}

Machine::~Machine() {
  Kill();
  for (auto& b : heap_blocks_) std::free(b.first);
  if (current_ == this) {
    current_ = nullptr;
    point_target_ = &no_machine_;
  }
}

void Machine::UpdatePointTimes() {
  const uint32_t cycles[] = {costs_.port, costs_.memory, costs_.flags, costs_.call, costs_.softint, costs_.heap};
  for (size_t k = 0; k < 6; ++k) point_ps_[k] = CyclesToTime(cycles[k]);
}

void Machine::SetClockHz(uint32_t hz) {
  clock_hz_ = hz;
  UpdatePointTimes();
}

void Machine::SetCosts(const Costs& c) {
  costs_ = c;
  UpdatePointTimes();
}

void Machine::IrqChanged(void* machine) {
  Machine* m = static_cast<Machine*>(machine);
  m->irq_ready_ = true;
  if (m->if_) m->clock_.DueNow();
}

void Machine::AttachIntController(IntController* ic) {
  ic_ = ic;
  if (ic_) ic_->SetChangeListener(&Machine::IrqChanged, this);
  ic_asked_always_ = ic_ && !ic_->SignalsChanges();
  UpdateTools();
  irq_ready_ = ic_ != nullptr;
  clock_.DueNow();
}

const FarCodeRegistry::Code& Machine::RoutineAt(uint32_t seg_off, int type) {
  if (const FarCodeRegistry::Code* r = code_.Resolve(seg_off)) return *r;
  const unsigned seg = seg_off >> 16, off = seg_off & 0xFFFF;
  char buf[96];
  if (type >= 0) std::snprintf(buf, sizeof buf, "interrupt %02Xh: vector %04X:%04X is no routine", type, seg, off);
  else std::snprintf(buf, sizeof buf, "far call to %04X:%04X, which is no routine", seg, off);
  Fault(buf);
}

void Machine::Dispatch(uint8_t type) {
  const uint32_t seg_off = mem_.Vector(type);
  VectorHit& hit = vector_hits_[type];
  if (hit.fn == nullptr || hit.seg_off != seg_off) hit = VectorHit{seg_off, &RoutineAt(seg_off, type)};
  const FarCodeRegistry::Code& fn = *hit.fn;
  struct Frame {
    Machine& m;
    uint16_t flags;
    ~Frame() { m.SetFlags(flags); --m.depth_; }
  } frame{*this, Flags()};
  if_ = false;
  ++depth_;
  fn();
}

void Machine::FarCall(uint32_t seg_off) {
  if (seg_off == 0xFFFF0000u) {
    restart_ = true;
    if (restart_hook_) restart_hook_();
    throw Halt{Halt::kRestart, "far call to FFFF:0000"};
  }
  const FarCodeRegistry::Code& fn = RoutineAt(seg_off, -1);
  fn();
}

void* Machine::HeapAlloc(size_t n) {
  if (heap_failures_ > 0) {
    --heap_failures_;
    return nullptr;
  }
  if (n == 0 || heap_in_use_ + n > heap_limit_) return nullptr;
  void* p = std::malloc(n);
  if (!p) return nullptr;
  heap_blocks_[p] = n;
  heap_in_use_ += n;
  return p;
}

void Machine::HeapFree(void* p) {
  if (!p) return;
  auto it = heap_blocks_.find(p);
  if (it == heap_blocks_.end()) Fault("free of a block the heap never gave out");
  heap_in_use_ -= it->second;
  std::free(p);
  heap_blocks_.erase(it);
}

void Machine::Fault(const std::string& what) {
  faults_.push_back(what);
  throw Halt{Halt::kFault, what};
}

void Machine::AtPoint(uint64_t k, std::function<void()> action) {
  forced_.emplace(points_ + (k == 0 ? 1 : k), std::move(action));
  UpdateTools();
  clock_.DueNow();
}

bool Machine::RunEventsUntil(Time t, const std::function<bool()>& stop) {
  while (events_.NextTime() <= t) {
    Time next = events_.NextTime();
    if (next > Now()) clock_.SetNow(next);
    events_.RunOneDue(Now());
    if (stop && stop()) return true;
  }
  return false;
}

// Asks the controller only after it reported a change since it last had nothing to give.
void Machine::DeliverInterrupts() {
  while (if_ && irq_ready_ && ic_) {
    int type = ic_->Pending();
    if (type < 0) {
      irq_ready_ = ic_asked_always_;
      break;
    }
    ic_->Acknowledge(type);
    Dispatch(uint8_t(type));
  }
}

void Machine::UpdateTools() {
  tools_ = !forced_.empty() || !point_observers_.empty() || until_ != nullptr || ic_asked_always_;
}

// Inline: a point's work ends with it.
inline void Machine::Refresh() {
  if (tools_ || (if_ && irq_ready_)) {
    clock_.DueNow();
    return;
  }
  Time due = events_.NextTime();
  if (alive_ && deadline_ < due) due = deadline_;
  clock_.SetDue(due);
}

// Out of line, so that a point's work without tools saves fewer registers.
[[gnu::noinline]] void Machine::RunForcedActions() {
  while (!forced_.empty() && forced_.begin()->first <= points_) {
    auto action = std::move(forced_.begin()->second);
    forced_.erase(forced_.begin());
    action();
  }
  UpdateTools();
}

void Machine::PointWork() {
  if (tools_ && !forced_.empty()) RunForcedActions();
  while (events_.RunOneDue(Now())) {
  }
  if (tools_) {
    for (auto& o : point_observers_) o();
  }
  if (if_ && irq_ready_) DeliverInterrupts();
  if (OnSystemThread()) {
    if (until_ && !until_hit_ && (*until_)()) until_hit_ = true;
    if (Now() >= deadline_ || until_hit_ || kill_) YieldToDriver();
  }
  Refresh();
}

// ---- the baton

// Only the thread that holds the baton writes the machine; the owner word's stores and
// loads (sequentially consistent) order everything it wrote before the other thread
// goes on. A sleeper counts itself before its last look at the owner word, so a pass
// either is seen by that look or sees the sleeper and wakes it.
void Machine::PassBaton(Owner to) {
  owner_.store(to);
  if (sleepers_.load() > 0) {
    std::lock_guard<std::mutex> lk(mu_);
    cv_.notify_all();
  }
}

void Machine::AwaitBaton(Owner me) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < kPollsPerClockLook; ++i) {
      if (owner_.load(std::memory_order_acquire) == me) return;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() - start >= kBatonBusy) break;
  }
  for (;;) {
    std::this_thread::yield();
    if (owner_.load(std::memory_order_acquire) == me) return;
    if (std::chrono::steady_clock::now() - start >= kBatonPoll) break;
  }
  std::unique_lock<std::mutex> lk(mu_);
  sleepers_.fetch_add(1);
  cv_.wait(lk, [&] { return owner_.load() == me; });
  sleepers_.fetch_sub(1);
}

void Machine::Start(Routine entry) {
  Kill();
  restart_ = kill_ = false;
  alive_ = true;
  owner_.store(Owner::kDriver);
  sys_ = std::thread([this, entry] { SystemThreadBody(entry); });
}

void Machine::SystemThreadBody(Routine entry) {
  running_here_ = this;
  AwaitBaton(Owner::kSystem);
  Refresh();
  StopReason reason = StopReason::kExited;
  if (kill_) {
    reason = StopReason::kKilled;
  } else {
    try {
      entry();
    } catch (const Halt& h) {
      reason = h.kind == Halt::kRestart ? StopReason::kRestart
               : h.kind == Halt::kKilled ? StopReason::kKilled
                                         : StopReason::kFault;
    }
  }
  // The CPU context is gone: no interrupt nesting, no pending baton wait.
  depth_ = 0;
  end_reason_ = reason;
  alive_ = false;
  PassBaton(Owner::kDriver);
}

void Machine::YieldToDriver() {
  PassBaton(Owner::kDriver);
  AwaitBaton(Owner::kSystem);
  if (kill_) throw Halt{Halt::kKilled, "machine stopped"};
}

// The system thread recomputes the due time itself once it holds the baton (at its
// start, and at the end of the point that yielded), so the driver does not write the line
// of the fields that every point touches.
Machine::StopReason Machine::HandToSystem() {
  PassBaton(Owner::kSystem);
  AwaitBaton(Owner::kDriver);
  if (!alive_) return end_reason_;
  return until_hit_ ? StopReason::kCondition : StopReason::kDeadline;
}

Machine::StopReason Machine::RunFor(Time duration) {
  deadline_ = Now() + duration;
  // A condition met in an earlier RunUntil does not end this run.
  until_hit_ = false;
  if (alive_) {
    StopReason r = HandToSystem();
    if (alive_ || r != StopReason::kExited) return r;
    // The system code returned: the devices keep running to the deadline.
  }
  RunEventsUntil(deadline_);
  if (Now() < deadline_) clock_.SetNow(deadline_);
  return StopReason::kDeadline;
}

Machine::StopReason Machine::RunUntil(const std::function<bool()>& done, Time timeout) {
  return RunUntil(done, timeout, 0);
}

Machine::StopReason Machine::RunUntil(const std::function<bool()>& done, Time timeout, Time poll) {
  if (done()) return StopReason::kCondition;
  deadline_ = Now() + timeout;
  until_hit_ = false;
  // Polled, the look is an event: once it finds the condition, the point that ran it
  // hands back. Otherwise every point looks (a tool).
  std::function<void()> look;
  std::optional<Timer> check;
  if (poll > 0) {
    check.emplace(*this, [&look] { look(); });
    look = [&] {
      if (done()) until_hit_ = true;
      else check->After(poll);
    };
    check->After(poll);
  }
  if (alive_) {
    if (!check) until_ = &done;
    UpdateTools();
    StopReason r = HandToSystem();
    until_ = nullptr;
    UpdateTools();
    if (alive_ || r != StopReason::kExited) return r;
  }
  if (check) check->Cancel();
  if (RunEventsUntil(deadline_, done)) return StopReason::kCondition;
  clock_.SetNow(deadline_);
  return StopReason::kDeadline;
}

Machine::StopReason Machine::RunPaced(Time duration, Time slice, const std::function<bool()>& between,
                                      double speed) {
  using Clock = std::chrono::steady_clock;
  const auto wall0 = Clock::now();
  const Time v0 = Now();
  for (;;) {
    Time left = duration == kNever ? slice : duration - (Now() - v0);
    if (left <= 0) return StopReason::kDeadline;
    StopReason r = RunFor(left < slice ? left : slice);
    if (r != StopReason::kDeadline) return r;
    if (between && !between()) return StopReason::kCondition;
    if (speed > 0) std::this_thread::sleep_until(wall0 + std::chrono::nanoseconds(Time((Now() - v0) / speed) / kNs));
  }
}

void Machine::Kill() {
  if (sys_.joinable()) {
    if (alive_) {
      kill_ = true;
      PassBaton(Owner::kSystem);
      AwaitBaton(Owner::kDriver);
    }
    sys_.join();
  }
  kill_ = false;
}

Timer::Timer(Machine& m, std::function<void()> fn) : m_(m), fn_(std::move(fn)), slot_(m.events_.NewSlot(&fn_)) {}

Timer::~Timer() { m_.events_.FreeSlot(slot_); }

void Timer::At(Time when) { m_.events_.Arm(slot_, when); }

}  // namespace sim

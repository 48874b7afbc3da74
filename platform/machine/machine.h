// A simulated real-mode machine: virtual clock and events, the CPU context that runs
// system code, memory, the port bus, far code pointers and an interrupt controller.
//
// System code runs on a host thread of its own. That thread and the driving thread
// (a test, a runner) pass a baton: only one of them runs at a time, so a run with the
// same inputs always gives the same result. Every call of the target interface is a
// preemption point (Point): it charges a virtual cost, runs the device events that are
// due and takes a pending interrupt when the CPU would. Code between two points is one
// indivisible step. Without a started system thread, target calls made by the driving
// thread itself run inline, which suits small unit tests.
//
// A point at which nothing is due costs an addition and a test: the cost of each kind of
// point is kept in picoseconds (recomputed when the clock or the costs change), and the
// machine keeps the time of the next thing to do, the earliest of the next event and the
// run's deadline, with how far the time now is past it (a DueClock: a point adds its cost
// there and goes on while that is below zero). The due time is lowered whenever an event
// is scheduled earlier, and set to "now" whenever something else needs the point's full
// work: an interrupt request that the controller reports as possibly deliverable while
// interrupts are enabled, or a test tool (a forced action, a point observer, a run's stop
// condition, an interrupt controller that does not report its changes). The full work is
// then exactly what every point did before: forced actions, due events, observers,
// interrupt delivery, the stop condition and the hand-back to the driver.
//
// The baton passes through an atomic owner word: the thread that waits for it spins a
// short while (a hand-over between two busy threads then costs well under a microsecond)
// and only then sleeps on a condition variable.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "farcode.h"
#include "intctl.h"
#include "memory.h"
#include "ports.h"
#include "time.h"

namespace sim {

// Thrown through system code to end its run. Not a std::exception, so that nothing
// catches it by accident.
struct Halt {
  enum Kind { kRestart, kKilled, kFault } kind;
  std::string why;
};

// The registers a software interrupt passes and returns; `flags` is the flags word the
// service returns in (status flags such as the zero flag, bit 6).
struct CpuRegs {
  static constexpr uint16_t kZf = 0x0040;
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, flags = 0;
};

// What every preemption point touches, at the start of a Machine: its clock, the count
// of points and the time each kind of point costs; and the interrupt flag, which the
// flag points write just before their point.
class PointState {
 public:
  // The kinds of preemption point, one per entry of Machine::Costs.
  enum class PointKind : uint8_t { kPort, kMemory, kFlags, kCall, kSoftInt, kHeap };

  static constexpr uint16_t kFlagIF = 0x0200;
  bool InterruptsEnabled() const { return if_; }
  void SetInterruptsEnabled(bool on) {
    if (on && !if_ && irq_ready_) clock_.DueNow();
    if_ = on;
  }
  uint16_t Flags() const { return uint16_t(0x0002 | (if_ ? kFlagIF : 0)); }
  void SetFlags(uint16_t f) { SetInterruptsEnabled((f & kFlagIF) != 0); }

  // The time and count of a point of kind k; true when nothing is due (false: the point
  // needs the machine's full work, Machine::PointWork).
  bool PointStep(PointKind k) {
    ++points_;
    clock_.overdue += point_ps_[size_t(k)];
    return clock_.overdue < 0;
  }

 protected:
  DueClock clock_;
  uint64_t points_ = 0;
  Time point_ps_[6] = {};
  bool if_ = true;
  // The interrupt controller may have a deliverable request (cleared when it has none).
  bool irq_ready_ = false;
};

class Machine : public PointState {
 public:
  // Cycles charged per kind of preemption point.
  struct Costs {
    uint32_t port = 40, memory = 12, flags = 4, call = 30, softint = 60, heap = 200;
  };
  enum class StopReason { kDeadline, kCondition, kExited, kRestart, kFault, kKilled };

  explicit Machine(uint32_t clock_hz = 40000000);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the target interface talks to: the one constructed last.
  static Machine* Current() { return current_; }
  // The point state of that machine, for the target interface's points: never null, so
  // a point needs no test for a missing machine. Without one it is a state whose every
  // point is due, and its caller then finds Current() null before any full work.
  static PointState* PointTarget() { return point_target_; }
  // The machine of a point state that PointTarget() gave while Current() was not null.
  static Machine& Of(PointState& s) { return static_cast<Machine&>(s); }

  // --- clock and events
  Time Now() const { return clock_.Now(); }
  uint32_t ClockHz() const { return clock_hz_; }
  void SetClockHz(uint32_t hz);
  Time CyclesToTime(uint64_t cycles) const { return Time(cycles * 1000000000000ull / clock_hz_); }
  EventQueue::Id After(Time delay, EventQueue::Fn fn) { return events_.At(Now() + delay, std::move(fn)); }
  EventQueue::Id At(Time when, EventQueue::Fn fn) { return events_.At(when, std::move(fn)); }
  void Cancel(EventQueue::Id id) { events_.Cancel(id); }
  bool EventPending(EventQueue::Id id) const { return events_.Pending(id); }
  const Costs& CostTable() const { return costs_; }
  void SetCosts(const Costs& c);
  // The virtual time one point of that kind costs at the current clock.
  Time PointTime(PointKind k) const { return point_ps_[size_t(k)]; }

  // --- parts
  Memory& Mem() { return mem_; }
  PortBus& Ports() { return ports_; }
  FarCodeRegistry& Code() { return code_; }
  void AttachIntController(IntController* ic);
  IntController* Interrupts() const { return ic_; }

  // --- CPU (the interrupt flag: PointState above)
  int Depth() const { return depth_; }
  CpuRegs& Regs() { return regs_; }
  // INT n / hardware entry: flags pushed, IF cleared, the routine that vector n holds
  // now called, flags restored as IRET does. A vector that resolves to no routine is a fault.
  void Dispatch(uint8_t type);
  // A far call; FFFF:0000 is the processor's reset entry and ends the run.
  void FarCall(uint32_t seg_off);

  // --- heap of the OS, with failures on demand
  void* HeapAlloc(size_t n);
  void HeapFree(void* p);
  void SetHeapLimit(size_t bytes) { heap_limit_ = bytes; }
  void FailNextAllocations(int n) { heap_failures_ = n; }
  size_t HeapInUse() const { return heap_in_use_; }

  // --- preemption point (called by the target interface)
  void Point(PointKind k) {
    if (!PointStep(k)) PointWork();
  }
  // The two halves of Point(k), for a caller that keeps the full work out of its own
  // path: PointStep (above), and the full work.
  void PointWork();
  // A point of any number of cycles (a test holding the CPU for a while).
  void Point(uint32_t cycles) {
    clock_.overdue += CyclesToTime(cycles);
    ++points_;
    if (clock_.overdue >= 0) PointWork();
  }
  uint64_t Points() const { return points_; }

  // --- running system code
  void Start(Routine entry);
  bool Alive() const { return alive_; }
  StopReason RunFor(Time duration);
  StopReason RunUntil(const std::function<bool()>& done, Time timeout);
  // The same, with `done` looked at every `poll` of virtual time by an event of the run's
  // own instead of at every point: the points keep their fast path, and the run ends at
  // most `poll` after the condition came to hold (poll <= 0: at every point, as above).
  StopReason RunUntil(const std::function<bool()>& done, Time timeout, Time poll);
  // Runs `duration` (kNever = for ever) in slices, calling `between` after each slice;
  // stops when it returns false or the system code ends. With `speed` > 0 it is paced to
  // the wall clock (virtual time runs `speed` times as fast); otherwise it runs flat out.
  StopReason RunPaced(Time duration, Time slice, const std::function<bool()>& between, double speed = 1.0);
  void Kill();
  bool RestartRequested() const { return restart_; }
  // Called on the system thread at a far call to FFFF:0000, just before its run ends
  // (the board records the moment and its OS takes back the vectors).
  void SetRestartHook(std::function<void()> fn) { restart_hook_ = std::move(fn); }

  // --- faults: recorded, and the system code's run ends
  [[noreturn]] void Fault(const std::string& what);
  const std::vector<std::string>& Faults() const { return faults_; }
  // Diagnostics that do not stop the run (a checker's finding, a device's complaint).
  void Warn(const std::string& what) { warnings_.push_back(what); }
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // --- test tools
  // Runs `action` at the k-th preemption point from now (k = 1: the next one), before
  // that point's due events and interrupt delivery.
  void AtPoint(uint64_t k, std::function<void()> action);
  // Called at every preemption point after delivery (checkers).
  void AddPointObserver(std::function<void()> fn) {
    point_observers_.push_back(std::move(fn));
    UpdateTools();
    clock_.DueNow();
  }

 private:
  friend class Timer;
  enum class Owner { kDriver, kSystem };
  static inline Machine* current_ = nullptr;
  // Every point of it costs nothing and is due (its clock stays at 0).
  static inline PointState no_machine_;
  static inline PointState* point_target_ = &no_machine_;
  // On a system thread: the machine whose system code it runs.
  static inline thread_local const Machine* running_here_ = nullptr;
  // Recomputes the due time from the state.
  void Refresh();
  // Recomputes tools_ (after a change of what it sums up).
  void UpdateTools();
  // Runs the forced actions due at this point.
  void RunForcedActions();
  void UpdatePointTimes();
  static void IrqChanged(void* machine);
  bool OnSystemThread() const { return alive_ && running_here_ == this; }
  // The routine at a far address, or a fault: `type` is the interrupt whose vector held
  // the address, -1 for a far call.
  const FarCodeRegistry::Code& RoutineAt(uint32_t seg_off, int type);
  // Per vector: the address last dispatched through it and its routine, so a dispatch
  // through an unchanged vector needs no search of the registry (an address names the
  // same routine for good; a changed vector holds another address and misses).
  struct VectorHit {
    uint32_t seg_off = 0;
    const FarCodeRegistry::Code* fn = nullptr;
  };
  VectorHit vector_hits_[256];
  void DeliverInterrupts();
  // Runs the events due up to `t`; returns true as soon as `stop` holds after one of them.
  bool RunEventsUntil(Time t, const std::function<bool()>& stop = {});
  StopReason HandToSystem();
  void YieldToDriver();
  void SystemThreadBody(Routine entry);
  void PassBaton(Owner to);
  void AwaitBaton(Owner me);

  uint32_t clock_hz_;
  EventQueue events_;
  Costs costs_;
  Memory mem_;
  PortBus ports_;
  FarCodeRegistry code_;
  IntController* ic_ = nullptr;
  // The controller does not report its changes: it is asked at every point (its answer
  // to SignalsChanges, taken when it is attached).
  bool ic_asked_always_ = false;
  // Some test tool needs every point's full work: a forced action, a point observer, a
  // run's stop condition, or a controller that is asked at every point.
  bool tools_ = false;

  int depth_ = 0;
  CpuRegs regs_;
  std::multimap<uint64_t, std::function<void()>> forced_;
  std::vector<std::function<void()>> point_observers_;

  std::map<void*, size_t> heap_blocks_;
  size_t heap_in_use_ = 0, heap_limit_ = 256 * 1024;
  int heap_failures_ = 0;

  // baton
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<Owner> owner_{Owner::kDriver};
  std::atomic<int> sleepers_{0};
  std::thread sys_;
  bool alive_ = false, kill_ = false;
  Time deadline_ = 0;
  const std::function<bool()>* until_ = nullptr;
  bool until_hit_ = false;
  StopReason end_reason_ = StopReason::kExited;
  bool restart_ = false;
  std::function<void()> restart_hook_;
  std::vector<std::string> faults_, warnings_;
};

// A device's own event: its callback is given once, and it is armed again as often as the
// device needs without allocating anything. Arming a pending timer moves it, as cancelling
// it and scheduling a new event would (it then runs after the events already scheduled for
// that same time). The machine must outlive it.
class Timer {
 public:
  Timer(Machine& m, std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void At(Time when);
  void After(Time delay) { At(m_.Now() + delay); }
  void Cancel() { m_.events_.Disarm(slot_); }
  bool Pending() const { return m_.events_.Armed(slot_); }
  // When it runs; kNever when it is not pending.
  Time When() const { return m_.events_.ArmedAt(slot_); }

 private:
  Machine& m_;
  std::function<void()> fn_;
  uint32_t slot_;
};

}  // namespace sim

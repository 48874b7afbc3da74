// The target interface on the simulated machine.
#include "target.h"

#include "machine/machine.h"

namespace {

using Kind = sim::Machine::PointKind;

[[noreturn]] void NoMachine() {
  // System code called outside a simulation.
  throw sim::Halt{sim::Halt::kFault, "target call without a machine"};
}

inline sim::Machine& M() {
  sim::Machine* m = sim::Machine::Current();
  if (__builtin_expect(m == nullptr, 0)) NoMachine();
  return *m;
}

uint32_t Linear(FarPtr p) { return sim::Memory::Linear(FpSeg(p), FpOff(p)); }

// A point whose due time is reached, then the access: kept out of line, so the common
// path of a call needs no frame of its own. The access is a plain function given as a
// template argument and its operands are passed on as they are, so the common path
// does not pack them for this call. Without a machine every point comes here.
template <auto kAccess, typename... A>
[[gnu::noinline]] auto AfterPointWork(sim::PointState& p, A... a) {
  if (sim::Machine::Current() == nullptr) NoMachine();
  sim::Machine& m = sim::Machine::Of(p);
  m.PointWork();
  return kAccess(m, a...);
}

// The full work of a point whose due time is reached (out of line, as above).
[[gnu::noinline]] void PointWorkAt(sim::PointState& p) {
  if (sim::Machine::Current() == nullptr) NoMachine();
  sim::Machine::Of(p).PointWork();
}

// A point of kind k, then kAccess(machine, a...).
template <auto kAccess, typename... A>
inline auto PointThen(Kind k, A... a) {
  sim::PointState& p = *sim::Machine::PointTarget();
  if (__builtin_expect(!p.PointStep(k), 0)) return AfterPointWork<kAccess>(p, a...);
  return kAccess(sim::Machine::Of(p), a...);
}

uint8_t ReadB(sim::Machine& m, uint16_t port) { return m.Ports().ReadB(port); }
void WriteB(sim::Machine& m, uint16_t port, uint8_t v) { m.Ports().WriteB(port, v); }
uint16_t ReadW(sim::Machine& m, uint16_t port) { return m.Ports().ReadW(port); }
void WriteW(sim::Machine& m, uint16_t port, uint16_t v) { m.Ports().WriteW(port, v); }
CpuFlags Flags(sim::Machine& m) { return m.Flags(); }
uint8_t MemB(sim::Machine& m, FarPtr p) { return m.Mem().Byte(Linear(p)); }
void SetMemB(sim::Machine& m, FarPtr p, uint8_t v) { m.Mem().SetByte(Linear(p), v); }
uint16_t MemW(sim::Machine& m, FarPtr p) { return m.Mem().Word(Linear(p)); }
void SetMemW(sim::Machine& m, FarPtr p, uint16_t v) { m.Mem().SetWord(Linear(p), v); }

}  // namespace

// The calls the firmware makes on every pass of its loop (ports and flags). Where the
// image is linked with link-time optimisation, their common path is inlined into the
// system code, which saves a call and a return at each point; elsewhere they are plain
// functions (the attribute then only tells the compiler what it cannot do here).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#define Q4T_POINT [[gnu::always_inline]]

Q4T_POINT uint8_t InPortB(uint16_t port) {
  return PointThen<ReadB>(Kind::kPort, port);
}

Q4T_POINT void OutPortB(uint16_t port, uint8_t value) {
  PointThen<WriteB>(Kind::kPort, port, value);
}

Q4T_POINT uint16_t InPortW(uint16_t port) {
  return PointThen<ReadW>(Kind::kPort, port);
}

Q4T_POINT void OutPortW(uint16_t port, uint16_t value) {
  PointThen<WriteW>(Kind::kPort, port, value);
}

Q4T_POINT CpuFlags SaveFlags(void) {
  return PointThen<Flags>(Kind::kFlags);
}

// The new flags take effect first, so a request pending at a restore that enables
// interrupts is taken at this very point, not before and not later.
// Without a machine the flags go to the state that stands for none, and the point reports it.
Q4T_POINT void RestoreFlags(CpuFlags flags) {
  sim::PointState& p = *sim::Machine::PointTarget();
  p.SetFlags(flags);
  if (__builtin_expect(!p.PointStep(Kind::kFlags), 0)) PointWorkAt(p);
}

Q4T_POINT void DisableInts(void) {
  sim::PointState& p = *sim::Machine::PointTarget();
  p.SetInterruptsEnabled(false);
  if (__builtin_expect(!p.PointStep(Kind::kFlags), 0)) PointWorkAt(p);
}

Q4T_POINT void EnableInts(void) {
  sim::PointState& p = *sim::Machine::PointTarget();
  p.SetInterruptsEnabled(true);
  if (__builtin_expect(!p.PointStep(Kind::kFlags), 0)) PointWorkAt(p);
}

uint8_t PeekB(FarPtr p) {
  return PointThen<MemB>(Kind::kMemory, p);
}

void PokeB(FarPtr p, uint8_t value) {
  PointThen<SetMemB>(Kind::kMemory, p, value);
}

uint16_t PeekW(FarPtr p) {
  return PointThen<MemW>(Kind::kMemory, p);
}

void PokeW(FarPtr p, uint16_t value) {
  PointThen<SetMemW>(Kind::kMemory, p, value);
}

// A 32-bit access is two word accesses on a 16-bit bus: a preemption point may fall
// between the halves, as it would on the target.
uint32_t PeekL(FarPtr p) {
  uint16_t lo = PeekW(p);
  uint16_t hi = PeekW(FpAdd(p, 2));
  return lo | ((uint32_t)hi << 16);
}

void PokeL(FarPtr p, uint32_t value) {
  PokeW(p, (uint16_t)value);
  PokeW(FpAdd(p, 2), (uint16_t)(value >> 16));
}

FarCode CodeAddr(FarRoutine routine) {
  sim::Machine& m = M();
  return m.Code().AddressOf(routine);
}

void FarCall(FarCode target) {
  sim::Machine& m = M();
  m.Point(Kind::kCall);
  m.FarCall(target);
}

void SoftInt(uint8_t n, IntRegs* regs) {
  sim::Machine& m = M();
  m.Point(Kind::kSoftInt);
  if (regs) m.Regs() = sim::CpuRegs{regs->ax, regs->bx, regs->cx, regs->dx, m.Flags()};
  m.Dispatch(n);
  if (regs) {
    const sim::CpuRegs& r = m.Regs();
    *regs = IntRegs{r.ax, r.bx, r.cx, r.dx, r.flags};
  }
}

void* HeapAlloc(size_t size) {
  sim::Machine& m = M();
  m.Point(Kind::kHeap);
  return m.HeapAlloc(size);
}

void HeapFree(void* block) {
  sim::Machine& m = M();
  m.Point(Kind::kHeap);
  m.HeapFree(block);
}

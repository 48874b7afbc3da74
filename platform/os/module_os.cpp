/*
 * Installs the OS's interrupt handlers, prepares memory and ports for an image, and can put the
 * vector table back afterwards. Boot comes before StartImage, which takes a snapshot of all 256
 * vectors that TakenVectors compares with and TakeBackVectors writes back. The handlers are
 * reached through the vector table and share the interrupt counters, the console text and the tick
 * count in simulated memory. They capture this object, so it must outlive their use.
 */
#include "module_os.h"

namespace sim {

namespace {
using Pb = Am186esPeripherals;
constexpr uint16_t kCtlTimer = 0x0000;  // unmasked, priority 0
constexpr uint16_t kOsLines = (1u << 2) | (1u << 3) | (1u << 9);  // PIO2, PIO3, PIO9
constexpr uint16_t kOsLinesHigh = (1u << 2) | (1u << 3);
}  // namespace

ModuleOs::ModuleOs(Machine& m, Am186esPeripherals& pb, Options o) : m_(m), pb_(pb), opt_(o) {
  if (opt_.timer_per_tick == 0) opt_.timer_per_tick = 1;
  if (opt_.timer_per_1c == 0) opt_.timer_per_1c = 55;
  auto reg = [&](uint8_t type, Routine fn) {
    // Each routine is keyed by a distinct byte of this object, so two OS instances never share one.
    const void* key = reinterpret_cast<const char*>(this) + owned_.size();
    owned_.push_back(Owned{type, m_.Code().AddressOf(key, std::move(fn))});
  };
  reg(0x08, [this] { TimerRoutine(); });  // the 1 ms timer
  reg(0x09, [] {});
  reg(0x1C, [] {});
  reg(0x0C, [this] { Eoi(0x0C); });  // INT0
  reg(0x11, [this] { Eoi(0x11); });  // serial port 1
  reg(0x14, [this] { Eoi(0x14); });  // serial port 0
  reg(0x29, [this] { ConsoleRoutine(); });
}

uint32_t ModuleOs::OwnHandler(uint8_t type) const {
  for (const Owned& o : owned_)
    if (o.type == type) return o.address;
  return 0;
}

void ModuleOs::Boot() {
  ReclaimVectors();
  Memory& mem = m_.Mem();
  mem.SetByte(Memory::Linear(kRomSeg, kOsTypeOff), opt_.os_type);
  mem.SetByte(Memory::Linear(kDataSeg, kFlagOff), 0x01);
  SetTicks(opt_.tick_start);
  m_.SetHeapLimit(opt_.heap_bytes);

  PortBus& io = m_.Ports();
  io.WriteW(Pb::kInt0Ctl, Pb::kCtlResetValue);
  io.WriteW(Pb::kSp1Ctl, Pb::kCtlResetValue);
  io.WriteW(Pb::kSp0Ctl, Pb::kCtlResetValue);
  io.WriteW(Pb::kTimer0Ctl, kCtlTimer);
  // The levels are written before the pins become outputs, so the lines do not start by driving an
  // old value. Other bits are kept: 0xFFFF & ~0x020C is 0xFDF3, and | 0x000C makes it 0xFDFF,
  // which leaves PIO9 low.
  io.WriteW(Pb::kPioData0, uint16_t((io.ReadW(Pb::kPioData0) & ~kOsLines) | kOsLinesHigh));
  io.WriteW(Pb::kPioMode0, uint16_t(io.ReadW(Pb::kPioMode0) | kOsLines));
  io.WriteW(Pb::kPioDir0, uint16_t(io.ReadW(Pb::kPioDir0) & ~kOsLines));
  per_tick_ = per_1c_ = 0;
  pb_.SetTimer0Period(kMs);
}

void ModuleOs::StartImage(std::function<int()> entry) {
  boot_vectors_.assign(256, 0);
  for (int n = 0; n < 256; ++n) boot_vectors_[size_t(n)] = m_.Mem().Vector(uint8_t(n));
  m_.Start([this, entry] {
    m_.SetInterruptsEnabled(true);
    entry();
  });
}

void ModuleOs::ReclaimVectors() {
  for (const Owned& o : owned_) m_.Mem().SetVector(o.type, o.address);
}

std::vector<uint8_t> ModuleOs::TakenVectors() const {
  std::vector<uint8_t> taken;
  // Before StartImage the snapshot is empty, so the loop does not run and no vector counts as
  // taken.
  for (size_t n = 0; n < boot_vectors_.size(); ++n)
    if (m_.Mem().Vector(uint8_t(n)) != boot_vectors_[n]) taken.push_back(uint8_t(n));
  return taken;
}

void ModuleOs::TakeBackVectors() {
  for (size_t n = 0; n < boot_vectors_.size(); ++n) m_.Mem().SetVector(uint8_t(n), boot_vectors_[n]);
}

uint32_t ModuleOs::Ticks() const { return m_.Mem().Dword(Memory::Linear(kDataSeg, kTickOff)); }
void ModuleOs::SetTicks(uint32_t t) { m_.Mem().SetDword(Memory::Linear(kDataSeg, kTickOff), t); }
uint8_t ModuleOs::OsFlagByte() const { return m_.Mem().Byte(Memory::Linear(kDataSeg, kFlagOff)); }

void ModuleOs::Eoi(uint8_t type) { m_.Ports().WriteW(Pb::kEoi, type); }

void ModuleOs::TimerRoutine() {
  ++timer_count_;
  // With timer_per_tick at 3, two interrupts just count and the third advances the tick, before
  // the 09h handler can read it.
  if (++per_tick_ >= opt_.timer_per_tick) {
    per_tick_ = 0;
    SetTicks(Ticks() + 1);
  }
  Eoi(0x08);
  m_.Dispatch(0x09);
  if (++per_1c_ >= opt_.timer_per_1c) {
    // Cleared before the dispatch, so a timer interrupt nested inside the 1Ch handler counts from
    // zero again.
    per_1c_ = 0;
    m_.Dispatch(0x1C);
  }
}

void ModuleOs::ConsoleRoutine() {
  char c = char(m_.Regs().ax & 0xFF);
  console_ += c;
  if (sink_) sink_(c);
}

}  // namespace sim

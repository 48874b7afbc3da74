/*
 * Gives a simulated program its timer tick, keyboard and console services. The constructor obtains
 * an address for each service routine, Boot writes those addresses into the vector table and sets
 * up the data words, and StartProgram then runs the entry. Ticks and slot records live in
 * simulated memory, where program and host see the same values; queued keys, console text and exit
 * state stay in this object.
 */
#include "controller_os.h"

namespace sim {

namespace {
using Pb = Am186esPeripherals;
constexpr uint16_t kCtlTimer = 0x0000;  // unmasked, priority 0
constexpr uint32_t kKeyWaitCycles = 1000;
constexpr uint8_t kAhRead = 0x00, kAhPeek = 0x01, kAhPeekExt = 0x11;
}  // namespace

ControllerOs::ControllerOs(Machine& m, Am186esPeripherals& pb, Options o) : m_(m), pb_(pb), opt_(o) {
  auto reg = [&](uint8_t type, Routine fn) {
    // The key is this object's address plus the routine's index, so it differs for each routine;
    // it must be taken before push_back changes the size.
    const void* key = reinterpret_cast<const char*>(this) + owned_.size();
    owned_.push_back(Owned{type, m_.Code().AddressOf(key, std::move(fn))});
  };
  reg(0x08, [this] { TimerRoutine(); });
  reg(0x02, [this] { Unexpected(0x02, false); });
  for (uint8_t t : {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x14}) reg(t, [this, t] { Unexpected(t, true); });
  reg(kIntKeyboard, [this] { KeyboardRoutine(); });
  reg(kIntConsole, [this] { ConsoleRoutine(); });
}

uint32_t ControllerOs::OwnHandler(uint8_t type) const {
  for (const Owned& o : owned_)
    if (o.type == type) return o.address;
  return 0;
}

void ControllerOs::Boot() {
  for (const Owned& o : owned_) m_.Mem().SetVector(o.type, o.address);
  Memory& mem = m_.Mem();
  mem.SetByte(Memory::Linear(kRomSeg, kOsTypeOff), opt_.os_type);
  mem.SetWord(Memory::Linear(kDataSeg, kDioWordOff), opt_.dio_record_off);
  mem.SetWord(Memory::Linear(kDataSeg, kShadowOff), opt_.shadow);
  for (int i = 0; i < kSlots; ++i) {
    // Slot 7 ends at 004Ch + 28 + 3 = 006Bh, just below the tick count at 006Ch.
    mem.SetDword(Memory::Linear(kDataSeg, uint16_t(kLedOff + 4 * i)), 0);
    mem.SetDword(Memory::Linear(kDataSeg, uint16_t(opt_.dio_record_off + 4 * i)), 0);
  }
  SetTicks(opt_.tick_start);
  m_.SetHeapLimit(opt_.heap_bytes);
  // The timer comes last, when its vector and the starting tick count are already in place.
  m_.Ports().WriteW(Pb::kTimer0Ctl, kCtlTimer);
  pb_.SetTimer0Period(kMs);
}

void ControllerOs::StartProgram(std::function<int()> entry) {
  exited_ = false;
  m_.Start([this, entry] {
    m_.SetInterruptsEnabled(true);
    // The status is stored before exited_ is set, so whoever sees Exited() finds the final value.
    exit_status_ = entry();
    exited_ = true;
  });
}

void ControllerOs::PushText(const std::string& text) {
  // The cast stops a signed char from extending its sign: byte E9h becomes key word 00E9h, not
  // FFE9h.
  for (char c : text) PushKey(uint8_t(c));
}

uint32_t ControllerOs::Ticks() const { return m_.Mem().Dword(Memory::Linear(kDataSeg, kTickOff)); }
void ControllerOs::SetTicks(uint32_t t) { m_.Mem().SetDword(Memory::Linear(kDataSeg, kTickOff), t); }
uint16_t ControllerOs::Shadow() const { return m_.Mem().Word(Memory::Linear(kDataSeg, kShadowOff)); }

uint32_t ControllerOs::LedEntry(int slot) const {
  return m_.Mem().Dword(Memory::Linear(kDataSeg, uint16_t(kLedOff + 4 * (slot & 7))));
}

uint32_t ControllerOs::DioEntry(int slot) const {
  // The offset is read from memory on each call, so a changed word at 0040:007A moves the record;
  // slot 3 with offset 0100h is read at 010Ch.
  uint16_t off = m_.Mem().Word(Memory::Linear(kDataSeg, kDioWordOff));
  return m_.Mem().Dword(Memory::Linear(kDataSeg, uint16_t(off + 4 * (slot & 7))));
}

void ControllerOs::TimerRoutine() {
  SetTicks(Ticks() + 1);
  m_.Ports().WriteW(Pb::kEoi, 0x08);
}

void ControllerOs::Unexpected(uint8_t type, bool eoi) {
  ++unexpected_;
  if (eoi) m_.Ports().WriteW(Pb::kEoi, type);
}

void ControllerOs::KeyboardRoutine() {
  CpuRegs& r = m_.Regs();
  uint8_t ah = uint8_t(r.ax >> 8);
  if (ah == kAhRead) {
    // Interrupts on while waiting; the return from the service puts the caller's flags back.
    m_.SetInterruptsEnabled(true);
    while (keys_.empty()) {
      // Called inline by a test with nothing queued, nothing could ever supply a key.
      if (!m_.Alive()) m_.Fault("keyboard: read with no key queued and no program running");
      // Stays set until the loop ends, so WaitingForKey also tests the queue and turns false as
      // soon as a key is pushed.
      waiting_ = true;
      m_.Point(kKeyWaitCycles);
    }
    waiting_ = false;
    m_.Regs().ax = keys_.front();
    keys_.pop_front();
    return;
  }
  // Any other AH value leaves registers and queue untouched.
  if (ah == kAhPeek || ah == kAhPeekExt) {
    if (keys_.empty()) {
      r.flags = uint16_t(r.flags | CpuRegs::kZf);
    } else {
      r.flags = uint16_t(r.flags & ~CpuRegs::kZf);
      r.ax = keys_.front();
    }
  }
}

void ControllerOs::ConsoleRoutine() {
  char c = char(m_.Regs().ax & 0xFF);
  console_ += c;
  if (sink_) sink_(c);
}

}  // namespace sim

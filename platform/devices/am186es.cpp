#include "am186es.h"

#include <cstdio>
#include <string>

namespace sim {

Am186esPeripherals::Am186esPeripherals(Machine& m, Options o)
    : m_(m), opt_(o), timer0_(m, [this] { Timer0Fire(); }), wdt_(m, [this] {
        if (wdt_expiry_) wdt_expiry_();
      }) {
  src_timer0_ = pic_.AddSource("timer0", 0x08, 7, false, true);
  const uint8_t int_types[kExternalInts] = {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x0A, 0x0B};
  for (int n = 0; n < kExternalInts; ++n)
    src_int_[n] = pic_.AddSource("int" + std::to_string(n), int_types[n], 7, false, true);
  src_sp1_ = pic_.AddSource("serial1", 0x11, 7, true, true);
  src_sp0_ = pic_.AddSource("serial0", 0x14, 7, true, true);
  const CtlReg rows[kCtlRegs] = {
      {kTimer0Ctl, &src_timer0_, 0x001F, false}, {kInt5Ctl, &src_int_[5], 0x000F, false},
      {kInt6Ctl, &src_int_[6], 0x000F, false},   {kInt0Ctl, &src_int_[0], 0x007F, true},
      {kInt1Ctl, &src_int_[1], 0x007F, true},    {kInt2Ctl, &src_int_[2], 0x001F, true},
      {kInt3Ctl, &src_int_[3], 0x001F, true},    {kInt4Ctl, &src_int_[4], 0x001F, true},
      {kSp1Ctl, &src_sp1_, 0x001F, false},       {kSp0Ctl, &src_sp0_, 0x001F, false},
  };
  for (int i = 0; i < kCtlRegs; ++i) ctl_regs_[i] = rows[i];
  UpdateDataWritePath();
  Reset();
}

void Am186esPeripherals::Reset() {
  pic_.Reset();
  for (CtlReg& c : ctl_regs_) c.value = kCtlResetValue;
  for (int g = 0; g < 2; ++g) mode_[g] = dir_[g] = 0;
  latch_[0] = latch_[1] = 0;
  UpdateOutputLines();
  sysconfig_ = opt_.sysconfig;
  other_.clear();
  SetTimer0Period(0);
  wdt_seen_aa_ = false;
  if (wdt_timeout_ > 0) ArmWatchdog();
}

// ---- interrupt controller

Am186esPeripherals::CtlReg* Am186esPeripherals::FindCtl(uint16_t port) {
  const unsigned i = unsigned(port - kTimer0Ctl) / 2;
  return (port & 1) == 0 && port >= kTimer0Ctl && i < kCtlRegs ? &ctl_regs_[i] : nullptr;
}

void Am186esPeripherals::WriteCtl(int src, uint16_t v, bool has_level) {
  pic_.SetPriority(src, uint8_t(v & kCtlPriority));
  pic_.SetMasked(src, (v & kCtlMask) != 0);
  if (has_level) pic_.SetLevelMode(src, (v & kCtlLevel) != 0);
}

uint16_t Am186esPeripherals::StatusBits(bool in_service) const {
  const int srcs[] = {src_timer0_, src_int_[5], src_int_[6], src_int_[0], src_int_[1], src_int_[2],
                      src_int_[3],  src_int_[4], src_sp1_,    src_sp0_};
  const uint16_t bits[] = {0x0001, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0x0200, 0x0400};
  uint16_t v = 0;
  for (int i = 0; i < 10; ++i)
    if (in_service ? pic_.InService(srcs[i]) : pic_.Requested(srcs[i])) v |= bits[i];
  return v;
}

void Am186esPeripherals::SetTimer0Period(Time period) {
  timer0_.Cancel();
  timer0_period_ = period;
  if (period > 0) {
    timer0_next_ = m_.Now() + period;
    timer0_.At(timer0_next_);
  }
}

// Scheduled from the last due time, not from when the event ran, so the period never drifts.
void Am186esPeripherals::Timer0Fire() {
  pic_.Latch(src_timer0_);
  timer0_next_ += timer0_period_;
  timer0_.At(timer0_next_);
}

// ---- PIO

void Am186esPeripherals::SetPinInput(int line, std::function<bool()> level) {
  input_[line] = std::move(level);
  if (input_[line]) input_lines_ |= 1u << line;
  else input_lines_ &= ~(1u << line);
  UpdateInputMasks();
}

// Out of line: the data read that calls it stays a leaf.
[[gnu::noinline]] uint32_t Am186esPeripherals::AskInputs(uint32_t lines) const {
  uint32_t v = 0;
  for (uint32_t ask = lines; ask; ask &= ask - 1) {
    int line = __builtin_ctz(ask);
    if (input_[line]()) v |= 1u << line;
  }
  return v;
}

// Only the lines a write changed are looked at, and only the listeners of those lines
// are called; with an observer attached, all levels before and after as well.
void Am186esPeripherals::WritePio(uint16_t reg, uint16_t v) {
  if (__builtin_expect(!pio_observers_.empty(), 0)) return WritePioObserved(reg, v);
  if (reg == kPioData0) return WritePioDataNoted(0, v);
  if (reg == kPioData1) return WritePioDataNoted(1, v);
  const uint32_t before = PinLevels(), outputs = out_lines_;
  SetPioRegister(reg, v);
  const uint32_t after = PinLevels();
  const PioChange c{before ^ after, outputs ^ out_lines_};
  PioChanged(c, c.levels & after & rise_lines_);
}

// A data write loads its group's latch: only the outputs among the lines whose latch bit
// changed change their level, and only those a listener follows or whose rises are
// counted need more than the store. Kept or observed writes take the longer way.
template <int kGroup>
inline void Am186esPeripherals::WritePioData(uint16_t v) {
  if (__builtin_expect(data_writes_noted_, 0)) return WritePioDataNoted(kGroup, v);
  const uint16_t changed = latch_[kGroup] ^ v;
  latch_[kGroup] = v;
  if (changed & (Half<kGroup>(watched_outputs_) | (v & Half<kGroup>(rising_outputs_))))
    return PioDataChanged(uint32_t(changed & Half<kGroup>(out_lines_)) << (16 * kGroup), uint32_t(v) << (16 * kGroup));
}

// The outputs among `changed` changed their level with a data write, and one of them is
// followed by a listener or rose and is counted; `latch` holds the written group's new
// latch (passed on: reading the half just stored as part of a word would stall the
// host's store forwarding). A write that only raises one counted line (a pulse) is its
// count and, if the line has one, a direct call of its hook.
[[gnu::noinline]] void Am186esPeripherals::PioDataChanged(uint32_t changed, uint32_t latch) {
  const uint32_t rose = changed & latch & rise_lines_;
  if ((changed & listened_lines_) || (rose & (rose - 1))) return PioChanged(PioChange{changed, 0}, rose);
  const int line = __builtin_ctz(rose);
  ++rises_[line];
  if (rose & hooked_lines_) CallRiseHook(line);
}

void Am186esPeripherals::CallRiseHook(int line) {
  const RiseHook& h = rise_hooks_[line];
  h.fn(h.ctx);
}

// The listeners of the lines in `c`, then the counts and hooks of the lines that rose.
[[gnu::noinline]] void Am186esPeripherals::PioChanged(PioChange c, uint32_t rose) {
  if ((c.levels | c.outputs) & listened_lines_) TellListeners(c);
  RaiseEdges(rose);
}

// A data write that is kept for DataWrites() or seen by an observer.
[[gnu::noinline]] void Am186esPeripherals::WritePioDataNoted(int group, uint16_t v) {
  if (!pio_observers_.empty()) return WritePioObserved(group ? kPioData1 : kPioData0, v);
  const uint32_t old = Latches();
  SetPioRegister(group ? kPioData1 : kPioData0, v);
  const uint32_t changed = (old ^ Latches()) & out_lines_;
  if (changed) PioChanged(PioChange{changed, 0}, changed & Latches() & rise_lines_);
}

// Outputs give their latch, inputs without a level function are pulled up; only the
// group's lines with a level function are asked.
template <int kGroup>
inline uint16_t Am186esPeripherals::ReadPioData() const {
  if (__builtin_expect(Half<kGroup>(asked_lines_) != 0, 0)) return ReadPioDataAsking(16 * kGroup);
  return uint16_t((latch_[kGroup] & Half<kGroup>(out_lines_)) | Half<kGroup>(pulled_up_lines_));
}

// A data read of a group with lines whose level function must be asked.
[[gnu::noinline]] uint16_t Am186esPeripherals::ReadPioDataAsking(int shift) const {
  return uint16_t((UnaskedLevels() | AskInputs(asked_lines_ & (0xFFFFu << shift))) >> shift);
}

void Am186esPeripherals::WritePioObserved(uint16_t reg, uint16_t v) {
  const uint32_t before = PinLevels(), outputs = out_lines_;
  SetPioRegister(reg, v);
  const uint32_t after = PinLevels();
  const PioChange c{before ^ after, outputs ^ out_lines_};
  PioChanged(c, c.levels & after & rise_lines_);
  for (auto& o : pio_observers_) o(before, after);
}

void Am186esPeripherals::SetPioRegister(uint16_t reg, uint16_t v) {
  int g = reg >= kPioMode1 ? 1 : 0;
  if (reg == kPioData0 || reg == kPioData1) {
    latch_[g] = v;
    if (opt_.keep_data_writes) KeepDataWrite(g, v);
  } else {
    (reg == kPioMode0 || reg == kPioMode1 ? mode_ : dir_)[g] = v;
    UpdateOutputLines();
  }
}

void Am186esPeripherals::TellListeners(const PioChange& c) {
  for (const Listener& l : pio_listeners_)
    if ((c.levels | c.outputs) & l.lines) l.fn(l.ctx, c);
}

// The counts and hooks of the counted lines that rose, by line number.
inline void Am186esPeripherals::RaiseEdges(uint32_t rose) {
  for (; rose; rose &= rose - 1) {
    const int line = __builtin_ctz(rose);
    ++rises_[line];
    if (hooked_lines_ & (1u << line)) CallRiseHook(line);
  }
}

[[gnu::noinline]] void Am186esPeripherals::KeepDataWrite(int group, uint16_t v) { data_writes_.push_back(DataWrite{m_.Now(), group, v}); }

// ---- watchdog

void Am186esPeripherals::EnableWatchdog(Time timeout, std::function<void()> on_expiry) {
  wdt_timeout_ = timeout;
  wdt_expiry_ = std::move(on_expiry);
  ArmWatchdog();
}

// A restart moves the time-out's timer later, which costs no queue work until it is due.
[[gnu::noinline]] void Am186esPeripherals::ArmWatchdog() { wdt_.After(wdt_timeout_); }

// The restart's re-arm is the last thing done, so the common byte needs no stack frame.
inline void Am186esPeripherals::WatchdogByte(uint8_t v) {
  const bool restart = v == 0x55 && wdt_seen_aa_;
  wdt_seen_aa_ = v == 0xAA;
  if (restart) {
    ++wdt_restarts_;
    if (wdt_timeout_ > 0) return ArmWatchdog();
  }
}

// ---- register access

// One warning per address, for the first access of either kind.
void Am186esPeripherals::WarnUnmodelled(uint16_t port, const char* access) {
  if (!warned_.insert(port).second) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "peripheral block: %s of unmodelled register %04Xh", access, port);
  m_.Warn(buf);
}

// The PIO data registers and the watchdog ahead of the others: the firmware reads and
// writes them on every pass of its loop. The other registers are kept out of line, so
// these few need no stack frame.
uint16_t Am186esPeripherals::ReadW(uint16_t port) {
  if (port == kPioData0) return ReadPioData<0>();
  if (port == kPioData1) return ReadPioData<1>();
  return ReadRegister(port);
}

[[gnu::noinline]] uint16_t Am186esPeripherals::ReadRegister(uint16_t port) {
  if (const CtlReg* c = FindCtl(port)) return c->value;
  switch (port) {
    case kInService: return StatusBits(true);
    case kRequest: return StatusBits(false);
    case kPioMode0: return mode_[0];
    case kPioMode1: return mode_[1];
    case kPioDir0: return dir_[0];
    case kPioDir1: return dir_[1];
    case kPioData0: return ReadPioData<0>();
    case kPioData1: return ReadPioData<1>();
    case kSysCon: return sysconfig_;
    case kRelease: return opt_.release_level;
    case kEoi: case kWdtCon: return 0;
    default: return ReadUnmodelled(port);
  }
}

// Kept apart from the register switches, which stay small for the registers in use.
uint16_t Am186esPeripherals::ReadUnmodelled(uint16_t port) {
  WarnUnmodelled(port, "read");
  return other_[port];
}

void Am186esPeripherals::WriteUnmodelled(uint16_t port, uint16_t v) {
  if (port == kRelease) {
    m_.Warn("peripheral block: write to the read-only release level register FFF4h");
    return;
  }
  WarnUnmodelled(port, "write");
  other_[port] = v;
}

void Am186esPeripherals::WriteW(uint16_t port, uint16_t v) {
  if (port == kPioData0) return WritePioData<0>(v);
  if (port == kPioData1) return WritePioData<1>(v);
  // An end of interrupt closes every handler: ahead of the other registers, and apart
  // from them, so it saves none of the host registers that their writes need.
  if (port == kEoi) return WriteEoi(v);
  WriteRegister(port, v);
}

[[gnu::noinline]] void Am186esPeripherals::WriteRegister(uint16_t port, uint16_t v) {
  if (CtlReg* c = FindCtl(port)) {
    c->value = v & c->bits;
    WriteCtl(*c->src, v, c->has_level);
    return;
  }
  switch (port) {
    case kPioMode0: case kPioDir0: case kPioData0: case kPioMode1: case kPioDir1: case kPioData1:
      WritePio(port, v);
      return;
    case kWdtCon: WatchdogByte(uint8_t(v)); return;
    case kSysCon: sysconfig_ = v; return;
    case kInService: case kRequest: return;
    default: WriteUnmodelled(port, v); return;
  }
}

[[gnu::noinline]] void Am186esPeripherals::WriteEoi(uint16_t v) {
  if (v & kEoiNonSpecific) pic_.EoiNonSpecific();
  else pic_.Eoi(uint8_t(v & kEoiType));
}

uint8_t Am186esPeripherals::ReadB(uint16_t port) {
  uint16_t w = ReadW(uint16_t(port & ~1u));
  return uint8_t(port & 1 ? w >> 8 : w);
}

void Am186esPeripherals::WriteB(uint16_t port, uint8_t v) {
  if (port == kWdtCon) return WatchdogByte(v);
  WriteHalf(port, v);
}

[[gnu::noinline]] void Am186esPeripherals::WriteHalf(uint16_t port, uint8_t v) {
  uint16_t reg = uint16_t(port & ~1u);
  uint16_t w = reg == kEoi ? 0 : ReadW(reg);
  w = port & 1 ? uint16_t((w & 0x00FF) | (v << 8)) : uint16_t((w & 0xFF00) | v);
  WriteW(reg, w);
}

}  // namespace sim

// The processor's on-chip peripheral block (Am186ES-type register layout), I/O FF00h-FFFFh.
//
// Models:
// - PIO groups 0 and 1 (FF70h/FF72h/FF74h and FF76h/FF78h/FF7Ah: mode, direction, data).
//   Per line: mode 1/direction 0 is a PIO output; every other combination reads the pin's
//   external level (mode 0/direction 0 is the line's normal function, treated as an input
//   here). A data write always loads the output latch; a data read gives the latch for
//   outputs and the external level for the others. The rising edges of chosen lines are
//   counted (CountPioRises; a board's pulse input); the counts are the board's view and
//   survive Reset.
// - The interrupt controller on a sim::BasicIntController, fully nested: sources timer 0
//   (type 08h, control FF32h), INT5 (0Ah, FF34h), INT6 (0Bh, FF36h), INT0 (0Ch, FF38h),
//   INT1 (0Dh, FF3Ah), INT2 (0Eh, FF3Ch), INT3 (0Fh, FF3Eh), INT4 (10h, FF40h), serial
//   port 1 (11h, FF42h) and serial port 0 (14h, FF44h). Control bits 2-0 priority, bit 3
//   mask, and for INT0-INT4 bit 4 level mode (1 = level, 0 = edge); INT5 and INT6 are
//   always edge-triggered. Bits 0-4 (INT0 and INT1: 0-6; INT5 and INT6: 0-3) read back as
//   written, and bit 4 of the timer and serial controls has no effect. End of interrupt at
//   FF22h: bit 15 set = non-specific, otherwise specific for the type in bits 4-0.
//   In-service register FF2Ch and request register FF2Eh (read only), bit layout of this
//   model: bit 0 timer 0, bit 2 INT5, bit 3 INT6 (the places of the DMA channels they
//   share on the real part), bits 4-8 INT0-INT4, bit 9 serial port 1, bit 10 serial port 0.
//   The external inputs INT0-INT6 are driven by the board (SetIntInput).
// - The processor watchdog: the bytes AAh then 55h written to FFE6h restart its count
//   (a word write counts with its low byte). When enabled (EnableWatchdog) and not
//   restarted within its time-out, the on_expiry callback runs; the board decides what
//   a reset means.
// - FFF0h system configuration: plain 16-bit read/write with a configurable value at
//   reset; no effect is modelled (bits 8 and 10 switch the clock outputs off).
// - FFF4h processor release level: read only, the board variant's value.
//
// Not modelled: the timers' count, compare and mode registers (timer 0 is a periodic
// request whose period the OS sets with SetTimer0Period), DMA, chip selects, the
// refresh unit, the watchdog's configuration keys and its NMI option, the DMA interrupts
// that share INT5 and INT6, the mask and priority-mask registers and the interrupt status
// register.
// Any register not listed reads back what was last written and draws one warning per
// address, so a driver's wrong address shows in a test.
//
// Choices where the datasheet leaves room: every PIO line comes out of reset in its
// normal function (mode 0, direction 0) with latch 0; interrupt control registers come
// out of reset as 000Fh (masked, lowest priority), serial sources are level requests,
// timer 0 and INT0 (at reset) edge requests. Byte accesses to word registers read or
// write the addressed half.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "machine/machine.h"

namespace sim {

class Am186esPeripherals : public PortDevice {
 public:
  static constexpr uint16_t kFirst = 0xFF00, kLast = 0xFFFF;
  enum Reg : uint16_t {
    kEoi = 0xFF22, kInService = 0xFF2C, kRequest = 0xFF2E,
    kTimer0Ctl = 0xFF32, kInt5Ctl = 0xFF34, kInt6Ctl = 0xFF36, kInt0Ctl = 0xFF38, kInt1Ctl = 0xFF3A,
    kInt2Ctl = 0xFF3C, kInt3Ctl = 0xFF3E, kInt4Ctl = 0xFF40, kSp1Ctl = 0xFF42, kSp0Ctl = 0xFF44,
    kPioMode0 = 0xFF70, kPioDir0 = 0xFF72, kPioData0 = 0xFF74,
    kPioMode1 = 0xFF76, kPioDir1 = 0xFF78, kPioData1 = 0xFF7A,
    kWdtCon = 0xFFE6, kSysCon = 0xFFF0, kRelease = 0xFFF4,
  };
  // Interrupt control registers: priority, mask, level mode (INT0); masked at lowest priority at reset.
  static constexpr uint16_t kCtlPriority = 0x0007, kCtlMask = 0x0008, kCtlLevel = 0x0010;
  static constexpr uint16_t kCtlResetValue = 0x000F;

  struct Options {
    uint16_t release_level = 0x0000;  // FFF4h
    uint16_t sysconfig = 0x0000;      // FFF0h at reset
    // Every PIO data write is kept for DataWrites(); a long run that never looks at them
    // (a runner) turns this off, as the list would grow by megabytes a virtual second.
    bool keep_data_writes = true;
  };
  struct DataWrite {
    Time time;
    int group;  // 0 or 1
    uint16_t value;
  };

  Am186esPeripherals(Machine& m, Options o);
  explicit Am186esPeripherals(Machine& m) : Am186esPeripherals(m, Options{}) {}

  void Reset();

  // ---- register access (PortDevice)
  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;
  uint16_t ReadW(uint16_t port) override;
  void WriteW(uint16_t port, uint16_t v) override;

  // ---- interrupt controller
  BasicIntController& Pic() { return pic_; }
  void SetInt0(bool active) { SetIntInput(0, active); }
  // External interrupt input INTn (n = 0 to 6), active high.
  void SetIntInput(int n, bool active) { pic_.SetInput(src_int_[n], active); }
  static constexpr int kExternalInts = 7;
  void SetSerialIrq(int port, bool active) { pic_.SetInput(port == 0 ? src_sp0_ : src_sp1_, active); }
  // Timer 0 raises an edge request every `period` (0 stops it).
  void SetTimer0Period(Time period);

  // ---- PIO lines 0-31
  bool PinLevel(int line) const {
    if (IsOutput(line)) return (Latches() >> line) & 1;
    return input_[line] ? input_[line]() : true;
  }
  bool IsOutput(int line) const { return (out_lines_ >> line) & 1; }
  // External level of a line when it is not an output; default: pulled up (1).
  void SetPinInput(int line, std::function<bool()> level);
  // Called after every write of a PIO register with all 32 pin levels before and after
  // (a test tool: while one is attached, every write asks every input line twice).
  void AddPioObserver(std::function<void(uint32_t old_levels, uint32_t new_levels)> fn) {
    pio_observers_.push_back(std::move(fn));
    UpdateDataWritePath();
  }
  // Called after a PIO register write that changed the level of one of `lines`, or whether
  // it is an output, with the lines whose level and whose direction changed (all lines,
  // not only its own); the listener reads the levels it needs. Listeners run in the order
  // they were added, then the rise counts and hooks, then the observers. A data write changes
  // only the levels of outputs, so it costs a comparison of latches and no look at an input.
  struct PioChange {
    uint32_t levels, outputs;
  };
  using PioListener = void (*)(void* ctx, const PioChange& change);
  void AddPioListener(uint32_t lines, PioListener fn, void* ctx) {
    pio_listeners_.push_back({lines, fn, ctx});
    listened_lines_ |= lines;
    UpdateWatchedOutputs();
  }
  // Rising edges: from CountPioRises(line) on, every PIO register write that raises the
  // level of `line` adds one to PioRises(line). A line followed only for its rising edges,
  // such as a pulse input, costs a data write one short call on a rise and nothing on a
  // fall.
  void CountPioRises(int line) {
    rise_lines_ |= 1u << line;
    UpdateWatchedOutputs();
  }
  uint64_t PioRises(int line) const { return rises_[line]; }
  // Called when a PIO register write raises the level of `line`, after the count (one hook
  // per line; a later one replaces it, nullptr removes it). Setting a hook counts the line.
  using PioRiseHook = void (*)(void* ctx);
  void SetPioRiseHook(int line, PioRiseHook fn, void* ctx) {
    rise_hooks_[line] = {fn, ctx};
    if (fn) hooked_lines_ |= 1u << line;
    else hooked_lines_ &= ~(1u << line);
    CountPioRises(line);
  }
  uint32_t PinLevels() const {
    // Outputs give their latch, inputs without a level function are pulled up; only the
    // lines with a level function are asked.
    return asked_lines_ ? UnaskedLevels() | AskInputs(asked_lines_) : UnaskedLevels();
  }
  const std::vector<DataWrite>& DataWrites() const { return data_writes_; }

  // ---- processor watchdog
  void EnableWatchdog(Time timeout, std::function<void()> on_expiry);
  uint64_t WatchdogRestarts() const { return wdt_restarts_; }

  // ---- FFF0h as a test sees it
  uint16_t SysConfig() const { return sysconfig_; }

 private:
  static constexpr uint16_t kEoiNonSpecific = 0x8000, kEoiType = 0x001F;

  struct CtlReg {
    uint16_t addr;
    int* src;
    uint16_t bits;  // the bits that read back
    bool has_level;
    uint16_t value = kCtlResetValue;  // as it reads back
  };
  // The control registers, one row each in address order, one word apart from FF32h to
  // FF44h, so a port finds its row by its offset; built in the constructor.
  static constexpr int kCtlRegs = 10;
  CtlReg ctl_regs_[kCtlRegs];
  CtlReg* FindCtl(uint16_t port);
  void WriteCtl(int src, uint16_t v, bool has_level);
  uint16_t StatusBits(bool in_service) const;
  void WritePio(uint16_t reg, uint16_t v);
  template <int kGroup>
  void WritePioData(uint16_t v);
  // The 16 bits of a line mask that belong to group 0 or 1.
  template <int kGroup>
  static uint16_t Half(uint32_t lines) {
    return uint16_t(lines >> (16 * kGroup));
  }
  template <int kGroup>
  uint16_t ReadPioData() const;
  uint16_t ReadPioDataAsking(int shift) const;
  void WritePioDataNoted(int group, uint16_t v);
  void WritePioObserved(uint16_t reg, uint16_t v);
  void SetPioRegister(uint16_t reg, uint16_t v);
  void PioDataChanged(uint32_t changed, uint32_t latch);
  void CallRiseHook(int line);
  void PioChanged(PioChange c, uint32_t rose);
  void TellListeners(const PioChange& c);
  void RaiseEdges(uint32_t rose);
  // The levels of the input lines in `lines` that have a level function.
  uint32_t AskInputs(uint32_t lines) const;
  void KeepDataWrite(int group, uint16_t v);
  void WatchdogByte(uint8_t v);
  void WarnUnmodelled(uint16_t port, const char* access);
  uint16_t ReadUnmodelled(uint16_t port);
  // A byte write to one half of a word register: the other half is kept.
  void WriteHalf(uint16_t port, uint8_t v);
  uint16_t ReadRegister(uint16_t port);
  void WriteRegister(uint16_t port, uint16_t v);
  void WriteEoi(uint16_t v);
  void WriteUnmodelled(uint16_t port, uint16_t v);
  void UpdateOutputLines() {
    out_lines_ = uint32_t(mode_[0] & ~dir_[0] & 0xFFFF) | (uint32_t(mode_[1] & ~dir_[1] & 0xFFFF) << 16);
    UpdateInputMasks();
    UpdateWatchedOutputs();
  }
  void UpdateInputMasks() {
    pulled_up_lines_ = ~out_lines_ & ~input_lines_;
    asked_lines_ = ~out_lines_ & input_lines_;
  }
  void UpdateWatchedOutputs() {
    watched_outputs_ = listened_lines_ & out_lines_;
    rising_outputs_ = rise_lines_ & out_lines_;
  }
  void UpdateDataWritePath() { data_writes_noted_ = opt_.keep_data_writes || !pio_observers_.empty(); }
  void ArmWatchdog();
  void Timer0Fire();

  Machine& m_;
  Options opt_;
  BasicIntController pic_;
  int src_timer0_, src_sp1_, src_sp0_;
  int src_int_[kExternalInts];

  uint16_t mode_[2] = {0, 0}, dir_[2] = {0, 0};
  // The latches of groups 0 and 1: a data write stores and compares only its own half.
  uint16_t latch_[2] = {0, 0};
  uint32_t Latches() const { return latch_[0] | uint32_t(latch_[1]) << 16; }
  uint32_t out_lines_ = 0;  // the lines that are PIO outputs (mode 1, direction 0)
  // What a data write or read needs, kept up to date whenever a line's direction, a level
  // function, a listener or a counted line changes, so the common write and read test one mask:
  uint32_t watched_outputs_ = 0;  // outputs that a listener follows
  uint32_t rising_outputs_ = 0;   // outputs whose rises are counted
  uint32_t pulled_up_lines_ = ~0u;  // inputs without a level function
  // The levels of the outputs and of the pulled-up inputs (every line but those asked).
  uint32_t UnaskedLevels() const { return (Latches() & out_lines_) | pulled_up_lines_; }
  uint32_t asked_lines_ = 0;        // inputs with a level function
  bool data_writes_noted_ = true;   // data writes are kept or observed
  std::function<bool()> input_[32];
  uint32_t input_lines_ = 0;  // the lines with a level function
  std::vector<std::function<void(uint32_t, uint32_t)>> pio_observers_;
  struct Listener {
    uint32_t lines;
    PioListener fn;
    void* ctx;
  };
  std::vector<Listener> pio_listeners_;
  uint32_t listened_lines_ = 0;  // the union of the listeners' lines
  struct RiseHook {
    PioRiseHook fn = nullptr;
    void* ctx = nullptr;
  };
  RiseHook rise_hooks_[32];
  uint32_t rise_lines_ = 0;    // the lines whose rises are counted
  uint32_t hooked_lines_ = 0;  // the lines with a rising-edge hook
  uint64_t rises_[32] = {};
  std::vector<DataWrite> data_writes_;

  uint16_t sysconfig_ = 0;
  std::map<uint16_t, uint16_t> other_;
  std::set<uint16_t> warned_;

  Time timer0_period_ = 0, timer0_next_ = 0;
  Timer timer0_;

  bool wdt_seen_aa_ = false;
  Time wdt_timeout_ = 0;
  std::function<void()> wdt_expiry_;
  Timer wdt_;
  uint64_t wdt_restarts_ = 0;
};

}  // namespace sim

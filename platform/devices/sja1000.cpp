/*
 * Simulates a CAN controller behind 32 I/O ports, with port accesses from the driver on one side
 * and callbacks from the bus on the other. A transmit command turns the TX buffer into a frame and
 * kicks the bus, which fetches it through TxRequest and reports the outcome. A received frame
 * passes the acceptance filter into a 64-byte ring, which the driver reads through a window and
 * frees message by message. Both paths share the status flags, error counters and interrupt bits,
 * and whatever changes the interrupt bits must end in UpdateInt so that the INT output follows.
 * Reset mode takes the node off the bus and unlocks the configuration registers.
 */
#include "sja1000.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// PeliCAN register addresses, from the controller's datasheet.
enum : uint8_t {
  kMod = 0, kCmr = 1, kSr = 2, kIr = 3, kIer = 4, kBtr0 = 6, kBtr1 = 7, kOcr = 8,
  kAlc = 11, kEcc = 12, kEwlr = 13, kRxErr = 14, kTxErr = 15,
  kBuf = 16, kBufLast = 28, kAcr0 = 16, kAmr0 = 20, kRmc = 29, kRbsa = 30, kCdr = 31,
};
enum : uint8_t { kModRm = 0x01, kModLom = 0x02, kModStm = 0x04, kModAfm = 0x08, kModSm = 0x10 };
enum : uint8_t { kCmdTr = 0x01, kCmdAt = 0x02, kCmdRrb = 0x04, kCmdCdo = 0x08, kCmdSrr = 0x10 };
enum : uint8_t {
  kSrRbs = 0x01, kSrDos = 0x02, kSrTbs = 0x04, kSrTcs = 0x08, kSrRs = 0x10, kSrTs = 0x20, kSrEs = 0x40, kSrBs = 0x80,
};
enum : uint8_t {
  kIrRi = 0x01, kIrTi = 0x02, kIrEi = 0x04, kIrDoi = 0x08, kIrWui = 0x10, kIrEpi = 0x20, kIrAli = 0x40, kIrBei = 0x80,
};
enum : uint8_t { kCdrPeli = 0x80, kCdrResetOnly = 0xE0, kCdrAlways = 0x0F };
// Error code capture: type in bits 7-6, direction (1 = receiving) in bit 5, segment in 4-0.
enum : uint8_t {
  // The three fields are ORed together: kEccFormRx comes to 7Ah, which is type 1, receiving,
  // segment 1Ah.
  kEccAckTx = 0xC0 | 0x19, kEccBitTx = 0x00 | 0x08, kEccStuffRx = 0x80 | 0x20 | 0x08, kEccFormRx = 0x40 | 0x20 | 0x1A,
};

constexpr Time kClock = 62500;  // one period of the 16 MHz oscillator, in ps

}  // namespace

// The cached bit time and tolerance start at 0, so they are derived here before any BTR write.
Sja1000::Sja1000(Machine& m, std::string name) : m_(m), name_(std::move(name)) { TimingChanged(); }

// The timer callbacks capture this, so each pending event must be cancelled before the object
// goes. gap_ev_ needs its own line because CancelTimers leaves it out.
Sja1000::~Sja1000() {
  CancelTimers();
  if (gap_ev_) m_.Cancel(gap_ev_);
  if (bus_) bus_->Detach(this);
}

void Sja1000::TimingChanged() {
  bit_time_ = CanBitTimeFromBtr(btr0_, btr1_);
  tolerance_ = CanToleranceFromBtr(btr0_, btr1_);
}

// Plain text in: a register access that may warn builds no string unless it does.
void Sja1000::Note(const char* what) { m_.Warn(name_ + ": " + what); }

// Clearing the stuck fault does not itself leave reset mode; the driver has to write the mode
// register again.
void Sja1000::ClearFaults() {
  for (uint8_t& x : read_xor_) x = 0;
  stuck_in_reset_ = false;
}

void Sja1000::ConnectTo(CanMedium* bus) {
  if (bus_) bus_->Detach(this);
  bus_ = bus;
  if (bus_) bus_->Attach(this);
}

// Covers the timers that must not survive a reset: the bus-off recovery and the end of a transmit
// suspension. An id of 0 means no event is pending, which is why the callbacks zero their id
// first.
void Sja1000::CancelTimers() {
  for (EventQueue::Id* id : {&recover_ev_, &wake_ev_}) {
    if (*id) m_.Cancel(*id);
    *id = 0;
  }
}

// ---------------------------------------------------------------- interrupt output

void Sja1000::Raise(uint8_t bits) {
  ir_ |= uint8_t(bits & ier_ & ~kIrRi);
  UpdateInt();
}

// Calls the output only on a change of level, so it can be called freely after any change to ir_,
// ier_, the FIFO or the RI gap.
void Sja1000::UpdateInt() {
  bool active = (ir_ | RiBit()) != 0;
  if (active == int_active_) return;
  int_active_ = active;
  if (int_out_) int_out_(active);
}

// Compares the present state with the last one reported (es_, bs_, passive_) and raises the
// difference. With EWLR at 96, a counter going from 95 to 96 gives EI, and going to 97 gives
// nothing more.
void Sja1000::UpdateErrorState() {
  bool es = err_.tec >= ewl_ || err_.rec >= ewl_;
  bool bs = err_.bus_off;
  bool passive = err_.Passive();
  uint8_t raise = 0;
  if (es != es_ || bs != bs_) raise |= kIrEi;
  // Both the old and the new state must be outside bus-off, so entering or leaving bus-off gives
  // EI alone.
  if (!bs && !bs_ && passive != passive_) raise |= kIrEpi;
  es_ = es;
  bs_ = bs;
  passive_ = passive;
  if (raise) Raise(raise);
}

uint8_t Sja1000::Status() const {
  uint8_t s = 0;
  if (!lens_.empty()) s |= kSrRbs;
  if (dos_) s |= kSrDos;
  if (tbs_) s |= kSrTbs;
  if (tcs_) s |= kSrTcs;
  if (rs_) s |= kSrRs;
  if (ts_) s |= kSrTs;
  // Taken from the live counters; es_ and bs_ only remember what UpdateErrorState last reported.
  if (err_.tec >= ewl_ || err_.rec >= ewl_) s |= kSrEs;
  if (err_.bus_off) s |= kSrBs;
  return s;
}

// ---------------------------------------------------------------- reset and modes

void Sja1000::SetResetInput(bool low) {
  // Only the falling edge resets; repeated low calls do nothing. Releasing the input leaves rm_
  // set, so the driver must still take the controller out of reset mode.
  if (low && !rst_low_) {
    rst_low_ = true;
    HardReset();
  } else if (!low) {
    rst_low_ = false;
  }
}

// What a hardware reset and reset mode share: off the bus, a pending transmission
// abandoned and its buffer released, the FIFO emptied. Returns whether one was pending.
bool Sja1000::DropToReset() {
  if (bus_) bus_->Withdraw(this);
  CancelTimers();
  bool abandoned = tx_pending_;
  abandoned_ += abandoned;
  rm_ = true;
  on_bus_ = on_air_ = false;
  tx_pending_ = false;
  tbs_ = ts_ = rs_ = true;
  // rbsa_, used_ and lens_ describe the same ring and must be emptied together, or Store would
  // append at a place that matches no message. The bytes in fifo_ stay.
  rbsa_ = used_ = 0;
  lens_.clear();
  dos_ = false;
  ri_gap_ = false;
  return abandoned;
}

void Sja1000::HardReset() {
  DropToReset();
  cdr_ = 0;
  mod_bits_ = 0;
  ier_ = ir_ = 0;
  ewl_ = 96;
  err_ = CanErrorCounters{};
  es_ = bs_ = passive_ = false;
  tcs_ = true;
  single_shot_ = false;
  alc_held_ = ecc_held_ = false;
  UpdateInt();
}

void Sja1000::EnterReset(Entry why) {
  bool abandoned = DropToReset();
  // Bus-off entry keeps ir_, because TxFailed has just put BEI and EI there for the driver to
  // read.
  if (why == Entry::kSoftware) ir_ = 0;
  if (abandoned && opts_.reset_abort_sets_ti) ir_ |= uint8_t(kIrTi & ier_);
  UpdateInt();
}

void Sja1000::LeaveReset() {
  rm_ = false;
  // Outside bus-off the node starts to join at once. In bus-off rm_ is already clear, but OnBus
  // stays false until the 1408 bit times have run.
  if (!err_.bus_off) {
    StartJoin(m_.Now());
    return;
  }
  // Entering reset mode during the wait cancels the event, and the next LeaveReset starts the full
  // count again.
  Time done = m_.Now() + 128 * 11 * BitTime();
  recover_ev_ = m_.At(done, [this, done] {
    recover_ev_ = 0;
    err_ = CanErrorCounters{};
    // The counters are cleared first, so this call sees BS go away and raises EI; bs_ is still set
    // at that point, which holds EPI back.
    UpdateErrorState();
    StartJoin(done);
  });
}

// With a bus, the node only listens here, and on_bus_ waits for the bus to call Integrated.
// Without one there is nothing to wait for.
void Sja1000::StartJoin(Time) {
  if (bus_) {
    bus_->Listen(this);
    return;
  }
  on_bus_ = true;
  ts_ = rs_ = false;
}

void Sja1000::Integrated(Time) {
  // The controller may have gone back to reset while it was listening, and then the call must not
  // put it on the bus.
  if (rm_ || rst_low_ || err_.bus_off) return;
  on_bus_ = true;
  ts_ = rs_ = false;
  // A request made before the node had joined was stored without a kick, so it is started here.
  if (tx_pending_ && bus_) bus_->Kick(this);
}

// ---------------------------------------------------------------- commands

void Sja1000::Request(bool single_shot) {
  if (!tbs_) {
    Note("transmission request while a transmission is pending");
    return;
  }
  CanFrame f;
  uint8_t info = txbuf_[0];
  f.extended = (info & 0x80) != 0;
  f.remote = (info & 0x40) != 0;
  f.dlc = uint8_t(info & 0x0F);
  int d;
  if (f.extended) {
    f.id = (uint32_t(txbuf_[1]) << 21) | (uint32_t(txbuf_[2]) << 13) | (uint32_t(txbuf_[3]) << 5) | (txbuf_[4] >> 3);
    d = 5;
  } else {
    // Identifiers are left-aligned across the bytes: 24h and 60h give (24h << 3) | (60h >> 5) =
    // 123h.
    f.id = (uint32_t(txbuf_[1]) << 3) | (txbuf_[2] >> 5);
    d = 3;
  }
  for (int i = 0; i < 8 && d + i < 13; ++i) f.data[i] = txbuf_[d + i];
  tx_frame_ = f;
  tbs_ = tcs_ = false;
  tx_pending_ = true;
  single_shot_ = single_shot;
  if (OnBus() && bus_) bus_->Kick(this);
}

// Gives up the pending frame: the buffer is released and TI raised, while TCS stays 0 to show that
// the frame was not completed.
void Sja1000::EndSingleShot() {
  tx_pending_ = false;
  tbs_ = true;
  tcs_ = false;
  Raise(kIrTi);
}

void Sja1000::Abort() {
  if (!tx_pending_) return;
  // A frame on the air cannot be recalled. It may still succeed through TxDone; if it fails,
  // TxFailed ends it instead of retrying.
  if (on_air_) {
    single_shot_ = true;  // this attempt finishes; no retransmission
    return;
  }
  EndSingleShot();
}

void Sja1000::Release() {
  if (lens_.empty()) return;
  int len = lens_.front();
  lens_.pop_front();
  // The window start wraps at 64: a message of 11 bytes released at 58 moves it to 5.
  rbsa_ = (rbsa_ + len) & 63;
  used_ -= len;
  // The FIFO still holds a message, so RI would simply stay set. Hiding it for 4 x 62.5 ns = 250
  // ns gives an edge-triggered interrupt input a new edge.
  if (!lens_.empty() && opts_.release_int_gap && (ier_ & kIrRi)) {
    ri_gap_ = true;
    UpdateInt();
    // A second release within the gap restarts it, so an older event cannot end the new gap early.
    if (gap_ev_) m_.Cancel(gap_ev_);
    gap_ev_ = m_.After(4 * kClock, [this] {
      gap_ev_ = 0;
      ri_gap_ = false;
      UpdateInt();
    });
    return;
  }
  UpdateInt();
}

// ---------------------------------------------------------------- register access

// The RX window on a short path of its own, with nothing to save or restore: a driver's
// service routine reads it most (13 bytes a message). The rest out of line.
uint8_t Sja1000::ReadB(uint16_t port) {
  const uint8_t reg = uint8_t(port & 31);
  // These conditions must agree with the window case in ReadPeli, and the flipped bits of
  // FaultReadBack must be applied here too, since this path bypasses ReadRegister.
  if (reg >= kBuf && reg <= kBufLast && !rst_low_ && PeliCan() && !rm_)
    return uint8_t(fifo_[(rbsa_ + reg - kBuf) & 63] ^ read_xor_[reg]);
  return ReadRegister(reg);
}

[[gnu::noinline]] uint8_t Sja1000::ReadRegister(uint8_t reg) {
  if (rst_low_) return 0xFF;
  const uint8_t v = PeliCan() ? ReadPeli(reg) : ReadBasic(reg);
  return uint8_t(v ^ read_xor_[reg]);
}

uint8_t Sja1000::ReadBasic(uint8_t reg) {
  if (reg == kMod) return uint8_t((rm_ ? 1 : 0) | mod_bits_);
  if (reg == kCdr) return cdr_;
  char buf[64];
  std::snprintf(buf, sizeof buf, "read of register %u in BasicCAN mode (not modelled)", unsigned(reg));
  Note(buf);
  return 0xFF;
}

uint8_t Sja1000::ReadPeli(uint8_t reg) {
  if (reg >= kBuf && reg <= kBufLast && !rm_) return fifo_[(rbsa_ + reg - kBuf) & 63];
  switch (reg) {
    case kMod: return Mode();
    case kCmr: return 0xFF;
    case kSr: return Status();
    case kIr: {
      // The value is taken before ir_ is cleared. RI comes from the FIFO, so it survives the read
      // and keeps INT active until the messages are released.
      uint8_t v = uint8_t(ir_ | RiBit());
      ir_ = 0;
      UpdateInt();
      return v;
    }
    case kIer: return ier_;
    case kBtr0: return btr0_;
    case kBtr1: return btr1_;
    case kOcr: return ocr_;
    // Reading lifts the hold, so the next lost arbitration can be captured; the ECC case works the
    // same way for bus errors.
    case kAlc: alc_held_ = false; return alc_;
    case kEcc: ecc_held_ = false; return ecc_;
    case kEwlr: return ewl_;
    case kRxErr: return uint8_t(err_.rec);
    case kTxErr: return uint8_t(err_.tec);
    case kRmc: return uint8_t(lens_.size());
    case kRbsa: return uint8_t(rbsa_);
    case kCdr: return cdr_;
    default: break;
  }
  if (reg >= kBuf && reg <= kBufLast) {  // reset mode
    if (reg < kAmr0) return acr_[reg - kAcr0];
    if (reg < kAmr0 + 4) return amr_[reg - kAmr0];
  }
  return 0x00;
}

void Sja1000::WriteB(uint16_t port, uint8_t v) {
  uint8_t reg = uint8_t(port & 31);
  if (rst_low_) return;
  // Handled ahead of the mode split, because CDR bit 7 is what selects the mode. In operating mode
  // the upper bits are kept: 80h with 07h written becomes 87h.
  if (reg == kCdr) {
    cdr_ = rm_ ? uint8_t(v & (kCdrResetOnly | kCdrAlways)) : uint8_t((cdr_ & kCdrResetOnly) | (v & kCdrAlways));
    return;
  }
  if (PeliCan()) {
    WritePeli(reg, v);
    return;
  }
  if (reg == kMod) {  // BasicCAN control register: reset request and interrupt enables
    mod_bits_ = uint8_t(v & 0x1E);
    if (!(v & 1) && rm_ && !stuck_in_reset_) {
      Note("BasicCAN operating mode (not modelled)");
      // StartJoin is not called, so on_bus_ stays false and the node takes no part on the bus in
      // this mode.
      rm_ = false;
    } else if ((v & 1) && !rm_) {
      EnterReset(Entry::kSoftware);
    }
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "write of register %u in BasicCAN mode (not modelled)", unsigned(reg));
  Note(buf);
}

void Sja1000::WritePeli(uint8_t reg, uint8_t v) {
  switch (reg) {
    case kMod: {
      if (rm_) {
        // The mode bits are stored before the reset bit is acted on, so writing 08h in reset mode
        // selects the single filter and leaves reset mode in one access. In operating mode a write
        // of 09h enters reset mode but leaves the filter bit alone.
        mod_bits_ = uint8_t(v & (kModLom | kModStm | kModAfm | kModSm));
        if (v & (kModLom | kModStm)) Note("listen-only / self-test mode (not modelled)");
      } else {
        mod_bits_ = uint8_t((mod_bits_ & ~kModSm) | (v & kModSm));
      }
      if (v & kModSm) Note("sleep mode (not modelled)");
      if ((v & kModRm) && !rm_) EnterReset(Entry::kSoftware);
      else if (!(v & kModRm) && rm_ && !stuck_in_reset_) LeaveReset();
      return;
    }
    case kCmr:
      // Clearing the overrun works in reset mode as well; the commands after the next line do not.
      if (v & kCmdCdo) dos_ = false;
      if (rm_) return;
      if (v & kCmdRrb) Release();
      if (v & kCmdSrr) Note("self reception request taken as a transmission request");
      // AT together with TR means single shot, so it counts as an abort only when no transmission
      // is requested.
      if (v & (kCmdTr | kCmdSrr)) Request((v & kCmdAt) != 0);
      else if (v & kCmdAt) Abort();
      return;
    case kIer:
      ier_ = v;
      UpdateInt();
      return;
    default: break;
  }
  if (reg >= kBuf && reg <= kBufLast) {
    if (!rm_) {
      if (tbs_) {
        txbuf_[reg - kBuf] = v;
      } else {
        ++locked_writes_;
        Note("write to the TX buffer while it is locked (TBS = 0)");
      }
    } else if (reg < kAmr0) {
      acr_[reg - kAcr0] = v;
    } else if (reg < kAmr0 + 4) {
      amr_[reg - kAmr0] = v;
    }
    return;
  }
  // The banked addresses 16-28 returned above, because they are writable in both modes with
  // different targets.
  if (!rm_) return;  // the rest is writable in reset mode only
  switch (reg) {
    case kBtr0: btr0_ = v; TimingChanged(); break;
    case kBtr1: btr1_ = v; TimingChanged(); break;
    case kOcr: ocr_ = v; break;
    case kEwlr: ewl_ = v; UpdateErrorState(); break;
    case kRxErr: err_.rec = v; UpdateErrorState(); break;
    case kTxErr: err_.tec = v; UpdateErrorState(); break;
    case kRbsa: rbsa_ = v & 63; break;
    default: break;
  }
}

// ---------------------------------------------------------------- acceptance filter

bool Sja1000::Accepts(const CanFrame& f) const {
  // A set AMR bit means don't care: with ACR 24h and AMR 01h, both 24h and 25h pass. The compared
  // mask leaves out bits that carry nothing in that position.
  auto match = [&](uint8_t msg, int i, uint8_t compared = 0xFF) {
    return ((uint8_t(msg ^ acr_[i]) & uint8_t(~amr_[i])) & compared) == 0;
  };
  // A remote frame or one without data has n = 0, and the data byte comparisons below then count
  // as passed.
  int n = f.DataBytes();
  uint8_t rtr = f.remote ? 1 : 0;
  if (mod_bits_ & kModAfm) {  // single filter, 32 bits
    if (f.extended) {
      return match(uint8_t(f.id >> 21), 0) && match(uint8_t(f.id >> 13), 1) && match(uint8_t(f.id >> 5), 2) &&
             match(uint8_t(((f.id & 0x1F) << 3) | (rtr << 2)), 3, 0xFC);
    }
    // Standard: identifier and RTR, then the first two data bytes where the frame has them.
    return match(uint8_t(f.id >> 3), 0) && match(uint8_t(((f.id & 7) << 5) | (rtr << 4)), 1, 0xF0) &&
           (n < 1 || match(f.data[0], 2)) && (n < 2 || match(f.data[1], 3));
  }
  // Dual filter: either one passes the frame.
  if (f.extended) {
    bool f1 = match(uint8_t(f.id >> 21), 0) && match(uint8_t(f.id >> 13), 1);
    bool f2 = match(uint8_t(f.id >> 21), 2) && match(uint8_t(f.id >> 13), 3);
    return f1 || f2;
  }
  uint8_t id_hi = uint8_t(f.id >> 3), id_lo = uint8_t(((f.id & 7) << 5) | (rtr << 4));
  // The first filter splits the first data byte over two registers: for A5h, the Ah is compared
  // with the low half of ACR1 and the 5 with the low half of ACR3. The second filter sees no data.
  bool f1 = match(id_hi, 0) && match(id_lo, 1, 0xF0) &&
            (n < 1 || (match(uint8_t(f.data[0] >> 4), 1, 0x0F) && match(uint8_t(f.data[0] & 0x0F), 3, 0x0F)));
  bool f2 = match(id_hi, 2) && match(id_lo, 3, 0xF0);
  return f1 || f2;
}

void Sja1000::Store(const CanFrame& f) {
  uint8_t msg[13];
  uint8_t rtr = f.remote ? 1 : 0;
  msg[0] = uint8_t((f.extended ? 0x80 : 0) | (rtr << 6) | (f.dlc & 0x0F));
  int h;
  if (f.extended) {
    msg[1] = uint8_t(f.id >> 21);
    msg[2] = uint8_t(f.id >> 13);
    msg[3] = uint8_t(f.id >> 5);
    msg[4] = uint8_t(((f.id & 0x1F) << 3) | (rtr << 2));
    h = 5;
  } else {
    msg[1] = uint8_t(f.id >> 3);
    msg[2] = uint8_t(((f.id & 7) << 5) | (rtr << 4));
    h = 3;
  }
  std::memcpy(msg + h, f.data, sizeof f.data);  // all eight: the message has room
  int len = h + f.DataBytes();
  // A message is stored whole or not at all: with 54 bytes used, 11 more make 65 and it is lost.
  // DOI comes only for the first loss until the driver clears DOS.
  if (used_ + len > 64) {
    if (!dos_) {
      dos_ = true;
      Raise(kIrDoi);
    }
    return;
  }
  // Into the FIFO after the messages in it, wrapping at its end.
  const int at = (rbsa_ + used_) & 63, to_end = std::min(len, 64 - at);
  std::memcpy(fifo_ + at, msg, size_t(to_end));
  if (to_end < len) std::memcpy(fifo_, msg + to_end, size_t(len - to_end));
  used_ += len;
  lens_.push_back(len);
  UpdateInt();
}

// Goes through the filter and the FIFO as RxDone does, but leaves the error counters untouched.
void Sja1000::InjectFrame(const CanFrame& f) {
  if (rm_ || rst_low_) return;
  if (Accepts(f)) Store(f);
}

void Sja1000::InjectBusError() {
  if (rm_ || rst_low_) return;
  RxFailed(CanError::kStuff, m_.Now());
}

// ---------------------------------------------------------------- on the bus

const CanFrame* Sja1000::TxRequest(Time t) {
  // Before resume_at_ the frame is held back without being dropped; the event set by SuspendUntil
  // kicks the bus again when the time comes.
  if (!tx_pending_ || !OnBus() || t < resume_at_) return nullptr;
  return &tx_frame_;
}

void Sja1000::SuspendUntil(Time t) {
  resume_at_ = t;
  if (wake_ev_) m_.Cancel(wake_ev_);
  wake_ev_ = m_.At(t, [this] {
    wake_ev_ = 0;
    if (tx_pending_ && bus_ && OnBus()) bus_->Kick(this);
  });
}

// The first error is kept until the driver reads ECC, so later ones do not overwrite it.
void Sja1000::CaptureEcc(uint8_t code) {
  if (ecc_held_) return;
  ecc_ = code;
  ecc_held_ = true;
}

void Sja1000::TxStarted(Time) {
  on_air_ = true;
  ts_ = true;
}

void Sja1000::TxDone(Time t) {
  // Read before TxOk changes the counters: whether the node must suspend depends on its state
  // while it was sending.
  bool passive = err_.Passive();
  on_air_ = false;
  ts_ = false;
  tx_pending_ = false;
  tbs_ = tcs_ = true;
  err_.TxOk();
  UpdateErrorState();
  Raise(kIrTi);
  // The 3 bits of intermission and the 8 of suspension.
  if (passive) SuspendUntil(t + 11 * BitTime());
}

void Sja1000::TxFailed(CanError e, Time t) {
  on_air_ = false;
  ts_ = false;
  CaptureEcc(e == CanError::kAck ? kEccAckTx : kEccBitTx);
  uint8_t raise = kIrBei;
  bool off = err_.TxError(e == CanError::kAck);
  // The counters take their bus-off values before UpdateErrorState runs, so EI and the status are
  // worked out from 127 and 0.
  if (off) {
    err_.tec = 127;
    err_.rec = 0;
  }
  Raise(raise);
  UpdateErrorState();
  if (off) {
    EnterReset(Entry::kBusOff);
    // EnterReset has already dropped the frame and cancelled the timers; going on would set a new
    // suspension timer in reset mode.
    return;
  }
  if (single_shot_) EndSingleShot();
  // Applies even when a single shot has just ended, since the wait then holds for the next
  // request.
  if (err_.Passive()) SuspendUntil(t + 25 * BitTime());
}

void Sja1000::ArbitrationLost(int bit, Time) {
  ts_ = false;
  rs_ = true;
  if (!alc_held_) {
    alc_ = uint8_t(bit & 31);
    alc_held_ = true;
  }
  Raise(kIrAli);
  if (single_shot_ && tx_pending_) EndSingleShot();
}

void Sja1000::RxStarted(Time) { rs_ = true; }

void Sja1000::RxDone(const CanFrame& f, Time) {
  rs_ = false;
  err_.RxOk();
  // The counters are settled before the frame is stored, so an error state interrupt comes ahead
  // of the receive interrupt.
  UpdateErrorState();
  if (Accepts(f)) Store(f);
}

void Sja1000::RxFailed(CanError e, Time) {
  rs_ = false;
  CaptureEcc(e == CanError::kForm ? kEccFormRx : kEccStuffRx);
  err_.RxError();
  Raise(kIrBei);
  UpdateErrorState();
}

}  // namespace sim

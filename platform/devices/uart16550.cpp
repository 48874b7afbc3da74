/*
 * Register reads and writes change the latches, the FIFOs and the line settings, and both end in
 * Update, which derives the interrupt level afresh and reports it on a change. A transmitted byte
 * goes from WriteThr into tx_, from there through StartShift onto the wire, and the event at the
 * frame's end runs ShiftDone, which starts the next. In the other direction the receiver hands
 * characters to OnChar, which queues them in rx_ for ReadRbr. Both directions take their timing
 * and format from div_ and lcr_ through BitTime and Format.
 */
#include "uart16550.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
const int kTriggerLevels[4] = {1, 4, 8, 14};
}

Uart16550::Uart16550(Machine& m, uint16_t base, std::function<void(bool)> irq)
    : m_(m), base_(base), irq_(std::move(irq)) {}

Uart16550::~Uart16550() {
  // Both callbacks capture this, so neither may stay queued after the object is gone.
  m_.Cancel(shift_ev_);
  m_.Cancel(timeout_ev_);
}

void Uart16550::Connect(SerialLine& line, int end) {
  tx_wire_ = &line.DrivenBy(end);
  rx_uart_ = std::make_unique<UartReceiver>(m_, line.HeardBy(end), [this](const LineChar& c) { OnChar(c); });
  // ConfigureReceiver returns early while there is no receiver, so settings written before the
  // connection take effect here.
  ConfigureReceiver();
}

void Uart16550::Reset() {
  // This must come before lcr_ and shifting_ are cleared, as they tell whether the line holds a
  // break or a frame drawn ahead to its end.
  if ((shifting_ || (lcr_ & kLcrBreak)) && tx_wire_) tx_wire_->ReleaseFrom(m_.Now());
  m_.Cancel(shift_ev_);
  m_.Cancel(timeout_ev_);
  shift_ev_ = timeout_ev_ = 0;
  // Taken before mcr_ is zeroed; the callback waits until the state is reset, so the peer reads
  // the new outputs.
  bool modem_changed = (mcr_ & 0x0F) != 0;
  ier_ = fcr_ = lcr_ = mcr_ = scr_ = 0;
  msr_ = uint8_t(msr_ & 0xF0);
  div_ = 0;
  lsr_latched_ = 0;
  thre_pending_ = timeout_ = shifting_ = false;
  rx_.clear();
  tx_.clear();
  last_read_ = 0;
  warned_loop_ = false;
  ConfigureReceiver();
  if (modem_changed && on_modem_) on_modem_();
  Update();
}

// ---- registers

uint8_t Uart16550::ReadB(uint16_t port) {
  uint8_t v = 0;
  switch ((port - base_) & 7) {
    case kRbr: v = (lcr_ & kLcrDlab) ? uint8_t(div_) : ReadRbr(); break;
    case kIer: v = (lcr_ & kLcrDlab) ? uint8_t(div_ >> 8) : ier_; break;
    case kIir: v = ReadIir(); break;
    case kLcr: v = lcr_; break;
    case kMcr: v = mcr_; break;
    case kLsr: v = ReadLsr(); break;
    case kMsr:
      v = msr_;
      msr_ = uint8_t(msr_ & 0xF0);
      break;
    default: v = scr_; break;
  }
  Update();
  return v;
}

void Uart16550::WriteB(uint16_t port, uint8_t v) {
  switch ((port - base_) & 7) {
    case kRbr:
      if (lcr_ & kLcrDlab) {
        div_ = uint16_t((div_ & 0xFF00) | v);
        ConfigureReceiver();
        // A byte held back by divisor 0 starts as soon as either half makes the divisor nonzero. A
        // frame already under way keeps the end computed when it started.
        StartShift();
      } else {
        WriteThr(v);
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        div_ = uint16_t((div_ & 0x00FF) | (v << 8));
        ConfigureReceiver();
        StartShift();
      } else {
        ier_ = uint8_t(v & 0x0F);
        // Every write that enables the interrupt while the holding register is empty
        // raises it again, whatever the bit held before.
        thre_pending_ = (ier_ & kIerThre) && tx_.empty();
      }
      break;
    case kIir: WriteFcr(v); break;
    case kLcr: WriteLcr(v); break;
    case kMcr: WriteMcr(v); break;
    case kScr: scr_ = v; break;
    default: break;  // LSR and MSR are read only
  }
  Update();
}

uint8_t Uart16550::Iir() const {
  uint8_t fifo = FifosOn() ? kIirFifos : 0;
  bool rx_due = FifosOn() ? RxLevel() >= TriggerLevel() : !rx_.empty();
  uint8_t id = kIirNone;
  // The order of the tests is the priority. Each pending code has bit 0 clear, which is what
  // IntrActive tests.
  if ((ier_ & kIerRls) && (lsr_latched_ & kLsrLatched))
    id = kIirRls;
  else if ((ier_ & kIerRda) && rx_due)
    id = kIirRda;
  else if ((ier_ & kIerRda) && timeout_)
    id = kIirTimeout;
  else if ((ier_ & kIerThre) && thre_pending_)
    id = kIirThre;
  else if ((ier_ & kIerMs) && (msr_ & 0x0F))
    id = kIirMs;
  return uint8_t(fifo | id);
}

uint8_t Uart16550::ReadIir() {
  uint8_t v = Iir();
  // If a higher source is reported instead, the THRE interrupt stays pending for a later read.
  if ((v & 0x0F) == kIirThre) thre_pending_ = false;
  return v;
}

uint8_t Uart16550::Lsr() const {
  uint8_t v = lsr_latched_;
  if (!rx_.empty()) v |= kLsrDr;
  if (tx_.empty()) v |= kLsrThre;
  if (tx_.empty() && !shifting_) v |= kLsrTemt;
  if (FifosOn() && std::any_of(rx_.begin(), rx_.end(), [](const RxChar& c) { return c.errors != 0; }))
    v |= kLsrFifoErr;
  return v;
}

uint8_t Uart16550::ReadLsr() {
  uint8_t v = Lsr();
  // Only the latches go; bit 7 is worked out from rx_ and stays set until the faulty characters
  // have left the FIFO.
  lsr_latched_ = 0;
  return v;
}

// The top two bits are the index: fcr_ 81h gives 2, hence level 8.
int Uart16550::TriggerLevel() const { return kTriggerLevels[fcr_ >> 6]; }

void Uart16550::WriteFcr(uint8_t v) {
  bool was_on = FifosOn();
  if (!(v & kFcrEnable)) {
    if (was_on) {
      rx_.clear();
      tx_.clear();
      timeout_ = false;
    }
    fcr_ = uint8_t(fcr_ & ~kFcrEnable);
    return;
  }
  // Sampled before the clearing below, so that resetting an already empty FIFO raises no THRE
  // interrupt.
  bool tx_had = !tx_.empty();
  if (!was_on || (v & kFcrRxReset)) {
    rx_.clear();
    timeout_ = false;
  }
  if (!was_on || (v & kFcrTxReset)) tx_.clear();
  if (tx_had && tx_.empty()) thre_pending_ = true;
  // The reset bits are not stored, which makes them clear themselves: writing C7h leaves C1h.
  fcr_ = uint8_t(v & (kFcrTrigger | 0x08 | kFcrEnable));
  ArmTimeout();
}

void Uart16550::WriteLcr(uint8_t v) {
  uint8_t old = lcr_;
  lcr_ = v;
  if (((old ^ v) & kLcrBreak) && tx_wire_) {
    if (v & kLcrBreak)
      tx_wire_->Space(m_.Now(), kNever);
    else
      tx_wire_->ReleaseFrom(m_.Now());
  }
  // Break and DLAB are left out of the mask, so going from 03h to 83h to reach the divisor does
  // not reconfigure the receiver.
  if ((old ^ v) & 0x3F) ConfigureReceiver();
}

void Uart16550::WriteMcr(uint8_t v) {
  uint8_t old = mcr_;
  mcr_ = uint8_t(v & 0x1F);
  if ((mcr_ & kMcrLoop) && !warned_loop_) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "uart %03Xh: loopback is not modelled", unsigned(base_));
    m_.Warn(buf);
    warned_loop_ = true;
  }
  // The mask leaves out the loopback bit, which is no output to the peer.
  if (((old ^ mcr_) & 0x0F) && on_modem_) on_modem_();
}

void Uart16550::SetModemInput(uint8_t bit, bool on) {
  // Repeating a level is no change and must set no change bit.
  if (bool(msr_ & bit) == on) return;
  msr_ = uint8_t(on ? (msr_ | bit) : (msr_ & ~bit));
  // The change bits sit four places below their lines; RI's is set on its trailing edge only.
  if (bit != kMsrRi || !on) msr_ = uint8_t(msr_ | (bit >> 4));
  Update();
}

// ---- transmitter

void Uart16550::WriteThr(uint8_t v) {
  thre_pending_ = false;
  if (int(tx_.size()) >= Depth()) {
    ++tx_lost_;
    char buf[80];
    std::snprintf(buf, sizeof buf, "uart %03Xh: THR written with the transmit FIFO full; byte lost", unsigned(base_));
    m_.Warn(buf);
    return;
  }
  tx_.push_back(v);
  // With the shifter idle and a divisor set, the byte leaves tx_ at once, so THRE becomes pending
  // again within this write and one more byte fits even without FIFOs.
  StartShift();
}

Time Uart16550::BitTime() const {
  // Zero stands for a stopped clock; StartShift and ArmTimeout both test for it.
  if (div_ == 0) return 0;
  // Adding half the divisor of the division rounds to the nearest unit. Divisor 8 means 921600 / 8
  // = 115200 bits per second.
  return Time((uint64_t(kSec) * div_ + kClockBase / 2) / kClockBase);
}

SerialFormat Uart16550::Format() const {
  SerialFormat f;
  // For example, LCR 1Bh gives 5 + 3 = 8 data bits, one stop bit and even parity.
  f.data_bits = uint8_t(5 + (lcr_ & 3));
  f.stop_bits = (lcr_ & kLcrStop2) ? 2 : 1;
  if (!(lcr_ & kLcrPe))
    f.parity = SerialFormat::kNone;
  else if (lcr_ & kLcrStick)
    f.parity = (lcr_ & kLcrEven) ? SerialFormat::kSpace : SerialFormat::kMark;
  else
    f.parity = (lcr_ & kLcrEven) ? SerialFormat::kEven : SerialFormat::kOdd;
  return f;
}

void Uart16550::StartShift() {
  if (shifting_ || tx_.empty()) return;
  Time bit = BitTime();
  if (bit == 0) return;
  SerialFormat f = Format();
  // Bits above the character width are dropped: with 7 data bits, C1h goes out as 41h.
  uint16_t data = uint16_t(tx_.front() & ((1u << f.data_bits) - 1));
  tx_.pop_front();
  if (tx_.empty()) thre_pending_ = true;
  shifting_ = true;
  // This end serves when no line is connected; otherwise DrawFrame supplies it.
  Time end = m_.Now() + Time(f.FrameBits()) * bit;
  if (tx_wire_) end = DrawFrame(*tx_wire_, m_.Now(), bit, f, data);
  shift_ev_ = m_.At(end, [this] { ShiftDone(); });
}

void Uart16550::ShiftDone() {
  shift_ev_ = 0;
  // Must be cleared before StartShift, which does nothing while a frame is being shifted.
  shifting_ = false;
  ++sent_;
  StartShift();
  Update();
}

// ---- receiver

void Uart16550::ConfigureReceiver() {
  if (!rx_uart_) return;
  rx_uart_->Configure(BitTime(), Format());
  rx_uart_->Enable(div_ != 0);
  // The character time may have changed, so the deadline is worked out again from the last
  // activity.
  ArmTimeout();
}

void Uart16550::OnChar(const LineChar& c) {
  RxChar r;
  if (c.brk) {
    r = {0, uint8_t(kLsrBi | kLsrFe)};
  } else {
    r.data = uint8_t(c.data);
    r.errors = uint8_t((c.parity_error ? kLsrPe : 0) | (c.framing_error ? kLsrFe : 0));
  }
  if (int(rx_.size()) >= Depth()) {
    ++overruns_;
    lsr_latched_ |= kLsrOe;
    if (!FifosOn()) {  // the holding register takes the new character
      rx_.back() = r;
      TopArrived();
    }
  } else {
    rx_.push_back(r);
    // Errors of a character queued behind others are latched later, when ReadRbr brings it to the
    // top.
    if (rx_.size() == 1) TopArrived();
  }
  last_rx_activity_ = m_.Now();
  // Cleared first because ArmTimeout schedules nothing while the time-out stands. A character lost
  // to overrun counts as activity too.
  timeout_ = false;
  ArmTimeout();
  Update();
}

uint8_t Uart16550::ReadRbr() {
  if (rx_.empty()) return last_read_;
  last_read_ = rx_.front().data;
  rx_.pop_front();
  if (!rx_.empty()) TopArrived();
  last_rx_activity_ = m_.Now();
  timeout_ = false;
  ArmTimeout();
  return last_read_;
}

void Uart16550::TopArrived() { lsr_latched_ |= rx_.front().errors; }

void Uart16550::ArmTimeout() {
  m_.Cancel(timeout_ev_);
  timeout_ev_ = 0;
  Time ct = CharTime();
  if (!FifosOn() || rx_.empty() || ct == 0 || timeout_) return;
  // After a change of rate or FIFO mode the deadline may already lie in the past: last activity at
  // 0, character time 10 and now 60 give 60, not 40.
  Time at = std::max(last_rx_activity_ + 4 * ct, m_.Now());
  timeout_ev_ = m_.At(at, [this] {
    timeout_ev_ = 0;
    timeout_ = true;
    Update();
  });
}

void Uart16550::Update() {
  bool level = IntrActive() && (mcr_ & kMcrOut2);
  if (level == irq_level_) return;
  // Stored before the call, so a callback that reads IrqActive or causes another Update meets the
  // new level.
  irq_level_ = level;
  if (irq_) irq_(level);
}

}  // namespace sim

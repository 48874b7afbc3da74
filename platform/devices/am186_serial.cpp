#include "am186_serial.h"

#include <cstdio>

namespace sim {

namespace {
constexpr uint16_t kMode1 = 1, kMode3 = 3, kMode4 = 4;
}

Am186Serial::Am186Serial(Machine& m, uint16_t base, std::function<void(bool)> irq)
    : m_(m), base_(base), irq_(std::move(irq)), fmt_(FormatOfControl()), shift_done_(m, [this] { ShiftDone(); }) {}

Am186Serial::~Am186Serial() { m_.Cancel(brk_ev_); }

void Am186Serial::Connect(SerialLine& line, int end) {
  tx_wire_ = &line.DrivenBy(end);
  rx_ = std::make_unique<UartReceiver>(m_, line.HeardBy(end), [this](const LineChar& c) { OnChar(c); });
  ConfigureReceiver();
}

void Am186Serial::Reset() {
  if (shifting_ && tx_wire_) tx_wire_->ReleaseFrom(m_.Now());
  shift_done_.Cancel();
  m_.Cancel(brk_ev_);
  ctl_ = div_ = errors_ = 0;
  fmt_ = FormatOfControl();
  rdr_ = thr_full_ = shifting_ = false;
  rbr_ = thr_ = 0;
  warned_mode_ = 0xFFFF;
  bit_clock_ = 0;
  ConfigureReceiver();
  Update();
}

uint16_t Am186Serial::Status() const {
  uint16_t s = errors_;
  if (rdr_) s |= kStsRdr;
  if (!thr_full_) s |= kStsThre;
  if (!thr_full_ && !shifting_) s |= kStsTemt;
  return s;
}

Time Am186Serial::BitTime() const {
  if (div_ == 0) return 0;
  if (bit_clock_ != m_.ClockHz()) {
    bit_clock_ = m_.ClockHz();
    bit_ = Time(16ull * div_ * uint64_t(kSec) / bit_clock_);
  }
  return bit_;
}

SerialFormat Am186Serial::FormatOfControl() const {
  SerialFormat f;
  uint16_t mode = ctl_ & kCtlMode;
  bool pe = ctl_ & kCtlPe;
  SerialFormat::Parity par = (ctl_ & kCtlEven) ? SerialFormat::kEven : SerialFormat::kOdd;
  if (mode == kMode1 && pe) {
    f.data_bits = 7;
    f.parity = par;
  } else if (mode == kMode3 && pe) {
    f.parity = par;
  } else if (mode == kMode4 && !pe) {
    f.data_bits = 7;
  }
  return f;
}

// ---- registers

// Every change of state calls Update(), so only a read that changes state (the receive
// data register) needs it.
uint16_t Am186Serial::ReadW(uint16_t port) {
  switch (Reg(port)) {
    case kCtl: return ctl_;
    case kSts: return Status();
    case kRd: {
      uint16_t v = ReadRd();
      Update();
      return v;
    }
    case kBaud: return div_;
    default: return 0;
  }
}

void Am186Serial::WriteW(uint16_t port, uint16_t v) {
  switch (Reg(port)) {
    case kCtl: WriteControl(v); break;
    case kSts: WriteStatus(v); break;
    case kTd: WriteTd(uint8_t(v)); break;
    case kBaud:
      div_ = v;
      bit_clock_ = 0;  // BitTime() computes it anew
      ConfigureReceiver();
      break;
    default: break;
  }
  Update();
}

// Byte accesses: the data registers act on their low byte only; a byte write to another
// register replaces that half and keeps the other.
uint8_t Am186Serial::ReadB(uint16_t port) {
  bool high = (port - base_) & 1;
  uint16_t r = Reg(port);
  if (r == kRd || r == kTd) {
    if (high || r == kTd) return 0;
    uint8_t v = ReadRd();
    Update();
    return v;
  }
  uint16_t w = r == kCtl ? ctl_ : r == kSts ? Status() : r == kBaud ? div_ : 0;
  return uint8_t(high ? w >> 8 : w);
}

void Am186Serial::WriteB(uint16_t port, uint8_t v) {
  bool high = (port - base_) & 1;
  uint16_t r = Reg(port);
  if (r == kTd) {
    if (!high) WriteTd(v);
    Update();
    return;
  }
  if (r == kRd) return;
  uint16_t w = r == kCtl ? ctl_ : r == kSts ? Status() : r == kBaud ? div_ : 0;
  // Writing 01h to the high byte of divisor 0082h gives 0182h. For the status register the kept
  // half is written back as read, so its error bits survive WriteStatus.
  w = high ? uint16_t((w & 0x00FF) | (v << 8)) : uint16_t((w & 0xFF00) | v);
  WriteW(uint16_t(base_ + r), w);
}

void Am186Serial::WriteControl(uint16_t v) {
  uint16_t old = ctl_;
  ctl_ = v;
  if ((old ^ v) & (kCtlMode | kCtlPe | kCtlEven)) fmt_ = FormatOfControl();
  if (FrameModeModelled()) warned_mode_ = 0xFFFF;
  if ((v & kCtlUnmodelled) && (v & kCtlUnmodelled) != (old & kCtlUnmodelled)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "serial %04Xh: control bits %04Xh are not modelled", unsigned(base_),
                  unsigned(v & kCtlUnmodelled));
    m_.Warn(buf);
  }
  if ((old & kCtlTxEn) && !(v & kCtlTxEn) && shifting_) {
    // The transmitter is switched off in the middle of a frame: the frame is cut.
    shift_done_.Cancel();
    shifting_ = false;
    ++cut_;
    if (tx_wire_) tx_wire_->ReleaseFrom(m_.Now());
  }
  if (v & kCtlTxEn) StartShift();
  // The receiver follows the format, its enable and the bit time, not the other bits
  // (a driver writes the interrupt enables often).
  if (((old ^ v) & (kCtlMode | kCtlPe | kCtlEven | kCtlRxEn)) || BitTime() != rx_bit_) ConfigureReceiver();
}

bool Am186Serial::FrameModeModelled() const {
  uint16_t mode = ctl_ & kCtlMode;
  bool pe = ctl_ & kCtlPe;
  return (mode == kMode1) || (mode == kMode3 && pe) || (mode == kMode4 && !pe);
}

// Called as a frame starts to be sent or has been received: a driver passes through
// unmodelled modes between its control and format writes, and only a frame framed in
// one is worth a warning. Once per mode until a modelled one is selected again.
void Am186Serial::WarnUnmodelledFrameMode() {
  if (FrameModeModelled()) return;
  uint16_t key = uint16_t(ctl_ & (kCtlMode | kCtlPe));
  if (key == warned_mode_) return;
  warned_mode_ = key;
  char buf[96];
  std::snprintf(buf, sizeof buf, "serial %04Xh: frame mode %u%s is not modelled; framing 8N1", unsigned(base_),
                unsigned(ctl_ & kCtlMode), (ctl_ & kCtlPe) ? " with parity" : "");
  m_.Warn(buf);
}

// A 0 written to an error bit clears it and a 1 leaves it as it was, so a write cannot set an
// error.
void Am186Serial::WriteStatus(uint16_t v) { errors_ = uint16_t(errors_ & (v | ~kStsErrors)); }

void Am186Serial::WriteTd(uint8_t v) {
  if (thr_full_) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "serial %04Xh: transmit data written while the holding register is full",
                  unsigned(base_));
    m_.Warn(buf);
  }
  thr_ = v;
  thr_full_ = true;
  StartShift();
}

uint8_t Am186Serial::ReadRd() {
  rdr_ = false;
  return rbr_;
}

// ---- transmitter

void Am186Serial::StartShift() {
  if (shifting_ || !thr_full_ || !(ctl_ & kCtlTxEn)) return;
  Time bit = BitTime();
  if (bit == 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "serial %04Xh: transmitting with divisor 0", unsigned(base_));
    m_.Warn(buf);
    return;
  }
  WarnUnmodelledFrameMode();
  const SerialFormat& f = fmt_;
  uint16_t data = uint16_t(thr_ & ((1u << f.data_bits) - 1));
  thr_full_ = false;
  shifting_ = true;
  Time end = m_.Now() + Time(f.FrameBits()) * bit;
  if (tx_wire_) end = DrawFrame(*tx_wire_, m_.Now(), bit, f, data);
  shift_done_.At(end);
}

void Am186Serial::ShiftDone() {
  shifting_ = false;
  ++sent_;
  StartShift();
  Update();
}

// ---- receiver

void Am186Serial::ConfigureReceiver() {
  if (!rx_) return;
  Time bit = BitTime();
  rx_bit_ = bit;
  rx_->Configure(bit, fmt_);
  rx_->Enable((ctl_ & kCtlRxEn) && bit > 0);
}

void Am186Serial::OnChar(const LineChar& c) {
  WarnUnmodelledFrameMode();
  if (rdr_) errors_ |= kStsOe;
  if (c.brk) {
    rbr_ = 0;
    errors_ |= kStsBrk0;
    Time bit = BitTime();
    Time long_at = c.start + Time(2 * fmt_.FrameBits() + 3) * bit;
    if (c.low_until >= long_at) {
      m_.Cancel(brk_ev_);
      brk_ev_ = m_.At(std::max(long_at, m_.Now()), [this] {
        brk_ev_ = 0;
        errors_ |= kStsBrk1;
        Update();
      });
    }
  } else {
    const SerialFormat& f = fmt_;
    rbr_ = uint8_t(c.data);
    if (f.data_bits == 7 && f.parity != SerialFormat::kNone && c.parity_bit) rbr_ |= 0x80;
    if (c.parity_error) errors_ |= kStsPe;
    if (c.framing_error) errors_ |= kStsFe;
  }
  rdr_ = true;
  Update();
}

void Am186Serial::Update() {
  bool level = (rdr_ && (ctl_ & kCtlRxIe)) || (!thr_full_ && (ctl_ & kCtlTxIe)) ||
               (errors_ && (ctl_ & kCtlRsIe));
  // irq_ is called on a change of level only, so Update may be called freely.
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

}  // namespace sim

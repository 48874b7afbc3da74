#include "eeprom24c16.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace sim {

namespace {
constexpr uint8_t kDeviceCodeMask = 0xF0, kDeviceCode = 0xA0;  // 1010 in the select byte
constexpr uint8_t kSelectRead = 0x01;
constexpr uint16_t kCounterMask = Eeprom24c16::kSize - 1;
constexpr uint16_t kPageMask = Eeprom24c16::kPageSize - 1;
}  // namespace

Eeprom24c16::Eeprom24c16(Machine& m, Options o) : m_(m), opt_(o) { mem_.fill(0xFF); }

Eeprom24c16::~Eeprom24c16() {
  // The scheduled callback holds a pointer to this object, so it must not outlive it.
  if (cycle_event_) m_.Cancel(cycle_event_);
}

void Eeprom24c16::Reset() {
  phase_ = Phase::kIdle;
  pull_ = false;
  writing_ = false;
  loaded_ = 0;
  bits_ = 0;
  mon_active_ = false;
}

// ---- lines

bool Eeprom24c16::Line(bool master) const {
  if (stuck_ >= 0) return stuck_ != 0;
  return master && !pull_;
}

bool Eeprom24c16::SdaLine() const { return Line(master_); }

void Eeprom24c16::ChangeLines(bool scl, bool sda_master, bool wp) {
  wp_ = wp;
  if (sda_master != master_) {
    bool before = Line(master_);
    master_ = sda_master;
    bool after = Line(master_);
    if (scl_ && before != after) {
      if (after) OnStop();
      else OnStart();
    }
  }
  if (scl != scl_) {
    scl_ = scl;
    if (scl) {
      bool sda = Line(master_);
      MonitorRise(sda);
      OnRise(sda);
    } else {
      MonitorFall();
      OnFall();
    }
  }
  bool contending = Contending();
  if (contending && !contending_) ++contentions_;
  contending_ = contending;
}

// ---- device logic

void Eeprom24c16::OnStart() {
  Record(BusEvent::kStart, 0, false);
  mon_active_ = true;
  mon_bits_ = 0;
  pull_ = false;
  writing_ = false;  // a start instead of a stop abandons the buffered bytes
  loaded_ = 0;
  // The address counter is left alone, so the address loaded by a dummy write survives the
  // repeated start.
  phase_ = Phase::kRecv;
  rx_ = RxKind::kSelect;
  bits_ = 0;
  shift_ = 0;
}

void Eeprom24c16::OnStop() {
  Record(BusEvent::kStop, 0, false);
  mon_active_ = false;
  pull_ = false;
  if (writing_ && loaded_ && !wp_ && !busy_) StartWriteCycle();
  writing_ = false;
  loaded_ = 0;
  phase_ = Phase::kIdle;
}

void Eeprom24c16::OnRise(bool sda) {
  switch (phase_) {
    case Phase::kRecv:
      shift_ = uint8_t((shift_ << 1) | (sda ? 1 : 0));
      ++bits_;
      break;
    case Phase::kSend:
      ++bits_;
      break;
    case Phase::kSendAck:
      master_ack_ = !sda;
      break;
    default:
      break;
  }
}

void Eeprom24c16::OnFall() {
  switch (phase_) {
    case Phase::kRecv:
      // The falling edge that follows a start arrives with no bits counted and is ignored here.
      if (bits_ < 8) break;
      bits_ = 0;
      if (TakeByte(shift_)) {
        pull_ = true;
        phase_ = Phase::kAckOut;
      } else {
        pull_ = false;
        phase_ = Phase::kIdle;
      }
      break;
    case Phase::kAckOut:
      pull_ = false;
      bits_ = 0;
      shift_ = 0;
      // For a read, the edge that ends the acknowledge must already put out the top bit, because
      // the master samples it at the next rise.
      if (reading_) {
        LoadSendByte();
        phase_ = Phase::kSend;
        Drive(send_ & 0x80);
      } else {
        phase_ = Phase::kRecv;
      }
      break;
    case Phase::kSend:
      if (bits_ >= 8) {
        pull_ = false;
        master_ack_ = false;
        phase_ = Phase::kSendAck;
      } else {
        // After the first rise bits_ is 1, so this drives bit 6; bit 7 went out when the byte was
        // loaded.
        Drive((send_ >> (7 - bits_)) & 1);
      }
      break;
    case Phase::kSendAck:
      if (master_ack_) {
        LoadSendByte();
        bits_ = 0;
        phase_ = Phase::kSend;
        Drive(send_ & 0x80);
      } else {
        pull_ = false;
        phase_ = Phase::kIdle;
      }
      break;
    default:
      break;
  }
}

bool Eeprom24c16::SelectFaulted(NoAck which) const {
  return fail_ == which && select_no_ >= fail_from_ && (fail_to_ < 0 || select_no_ < fail_to_);
}

bool Eeprom24c16::TakeByte(uint8_t b) {
  switch (rx_) {
    case RxKind::kSelect: {
      // Every select byte takes a number, including those for other device codes and those refused
      // while busy, so all of them use up a FailAck window.
      select_no_ = selects_seen_++;
      bool ours = (b & kDeviceCodeMask) == kDeviceCode;
      if (!ours || busy_ || SelectFaulted(NoAck::kSelect)) {
        ++selects_refused_;
        // Counted after the refusal is decided: with K = 2 the second select ends the cycle but is
        // itself still refused, and the third is answered.
        if (ours && busy_) BusyTry();
        return false;
      }
      block_ = uint8_t((b >> 1) & 7);
      reading_ = (b & kSelectRead) != 0;
      // Select A7h gives block 3 and a read, so a counter of 025h becomes 325h.
      if (reading_) counter_ = uint16_t((block_ << 8) | (counter_ & 0xFF));
      else rx_ = RxKind::kAddress;
      return true;
    }
    case RxKind::kAddress:
      if (SelectFaulted(NoAck::kAddress)) return false;
      counter_ = uint16_t((block_ << 8) | b);
      page_base_ = uint16_t(counter_ & ~kPageMask);
      writing_ = true;
      loaded_ = 0;
      rx_ = RxKind::kData;
      return true;
    case RxKind::kData:
      if (SelectFaulted(NoAck::kData)) return false;
      // In kAckData mode the byte is buffered even with WP high; whether it is written depends on
      // WP at the stop.
      if (wp_ && opt_.wp_mode == WpMode::kNackData) return false;
      page_[counter_ & kPageMask] = b;
      loaded_ = uint16_t(loaded_ | (1u << (counter_ & kPageMask)));
      // Wraps inside the page: from 12Fh with page base 120h the next position is 120h.
      counter_ = uint16_t(page_base_ | ((counter_ + 1) & kPageMask));
      return true;
  }
  return false;
}

void Eeprom24c16::LoadSendByte() {
  // The counter moves on at loading, so during a transfer it already points past the byte being
  // sent, and a read ended by the master continues from there.
  send_ = mem_[counter_];
  counter_ = uint16_t((counter_ + 1) & kCounterMask);
}

// ---- write cycle

void Eeprom24c16::StartWriteCycle() {
  busy_ = true;
  // OnStop clears loaded_ as soon as this returns, so the cycle needs its own copy.
  cycle_page_ = page_;
  cycle_loaded_ = loaded_;
  cycle_base_ = page_base_;
  if (never_ends_) return;
  if (busy_tries_ >= 0) {
    busy_left_ = busy_tries_;
    if (busy_left_ == 0) EndWriteCycle();
    return;
  }
  cycle_event_ = m_.After(opt_.write_cycle, [this] {
    // Cleared first, so that the destructor does not cancel an event that has already run.
    cycle_event_ = 0;
    EndWriteCycle();
  });
}

void Eeprom24c16::BusyTry() {
  // A cycle that was started on the clock stays on the clock, even if SetBusyTries is called while
  // it runs.
  if (never_ends_ || busy_tries_ < 0 || cycle_event_) return;
  if (--busy_left_ <= 0) EndWriteCycle();
}

void Eeprom24c16::EndWriteCycle() {
  for (int i = 0; i < kPageSize; ++i)
    if (cycle_loaded_ & (1u << i)) mem_[cycle_base_ + i] = cycle_page_[i];
  busy_ = false;
  ++write_cycles_;
  if (!file_.empty() && !Save(file_)) m_.Warn("EEPROM: cannot save " + file_);
}

// ---- faults

void Eeprom24c16::FailAck(NoAck which, int skip, int count) {
  fail_ = which;
  // With 3 selects seen, skip 1 and count 2 give the window [4, 6): selects 4 and 5, numbered from
  // 0.
  fail_from_ = selects_seen_ + skip;
  fail_to_ = count < 0 ? -1 : fail_from_ + count;
}

// ---- content

void Eeprom24c16::Preset(int address, const std::vector<uint8_t>& bytes) {
  // SetByte masks the address, so bytes past 7FFh wrap round to 000h.
  for (size_t i = 0; i < bytes.size(); ++i) SetByte(int(address + i), bytes[i]);
}

bool Eeprom24c16::Load(const std::string& path) {
  mem_.fill(0xFF);
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i < data.size() && i < size_t(kSize); ++i) mem_[i] = uint8_t(data[i]);
  if (data.size() != size_t(kSize)) {
    m_.Warn("EEPROM: " + path + " holds " + std::to_string(data.size()) + " bytes, not 2048");
    return false;
  }
  return true;
}

// Written to a side file and renamed over the old one, so a crash never leaves half a file.
bool Eeprom24c16::Save(const std::string& path) const {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(mem_.data()), kSize);
    if (!out) return false;
  }
  // The stream was closed at the end of the block above, so its buffer is flushed before the
  // rename.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool Eeprom24c16::UseFile(const std::string& path) {
  // Set even when Load then returns false: the next completed write cycle replaces a file of the
  // wrong size with a full 2048 bytes.
  file_ = path;
  return Load(path);
}

// ---- trace

void Eeprom24c16::MonitorRise(bool sda) {
  if (!mon_active_) return;
  if (mon_bits_ < 8) {
    // Only the driver of the byte comes from the device's phase; bytes the device ignores are
    // still traced.
    if (mon_bits_ == 0) mon_by_device_ = phase_ == Phase::kSend;
    mon_shift_ = uint8_t((mon_shift_ << 1) | (sda ? 1 : 0));
    if (++mon_bits_ == 8) Record(BusEvent::kByte, mon_shift_, mon_by_device_);
  } else if (mon_bits_ == 8) {
    mon_ack_ = !sda;
    mon_bits_ = 9;
  }
}

// The 9th bit counts once its clock pulse is complete: a stop while SCL is still high
// (as after the last byte of a sequential read) is no acknowledge.
void Eeprom24c16::MonitorFall() {
  if (!mon_active_ || mon_bits_ != 9) return;
  Record(mon_ack_ ? BusEvent::kAck : BusEvent::kNack, 0, !mon_by_device_);
  mon_bits_ = 0;
}

void Eeprom24c16::Record(BusEvent::Kind k, uint8_t v, bool by_device) {
  trace_.push_back(BusEvent{k, m_.Now(), v, by_device});
}

}  // namespace sim

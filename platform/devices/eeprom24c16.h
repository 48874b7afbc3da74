// A 2 KB two-wire serial EEPROM of the 24C16 class, seen line by line.
//
// The board feeds it the levels of three lines whenever a PIO register write changes one
// of them: the clock SCL, what the master does with SDA (drives it low, or lets it go: a
// released line or an output latch of 1 are both "high" from the master), and the
// write-protect input WP. SDA is wired-AND with a pull-up: the line is low when the master
// drives it low or the device pulls it low. The board reads the line back through SdaLine().
//
// Models:
// - Start (SDA falls while SCL is high) and stop (SDA rises while SCL is high), seen in
//   any state, also in the middle of a byte; both reset the receiver. Data is sampled on
//   the rising SCL edge; the device changes SDA only after a falling edge.
// - Select byte 1010 b2 b1 b0 R/W: all eight blocks answer (b2-b0 are address bits
//   A10-A8); a select with another device code is not acknowledged. The device's
//   acknowledge pulls SDA low from the 8th falling edge to the 9th falling edge.
// - Writes: select, word address (A7-A0), data bytes. Data bytes are buffered by page
//   (16 bytes); the low 4 address bits count up and wrap inside the page, so a 17th byte
//   overwrites the first one buffered. A stop after at least one data byte starts the
//   internal write cycle, which writes only the bytes buffered; a stop right after the
//   address byte starts none (it only loads the address); a start instead of a stop
//   abandons the buffered bytes.
// - The write cycle lasts `write_cycle` on the virtual clock (default 5 ms), or, set by
//   SetBusyTries(K), exactly K select bytes: the device leaves the first K selects during
//   the cycle unanswered and answers the next one. While the cycle runs no select byte is
//   acknowledged (acknowledge polling). The content changes when the cycle ends.
// - Reads: after a read select the device sends the byte at its address counter; a
//   master acknowledge asks for the next byte, a high 9th bit ends the read (the device
//   then waits for a stop or start). The counter is 11 bits wide and rolls over from 7FFh
//   to 000h, across blocks, as the 24C16 does. A dummy write (select and address, then a
//   repeated start) loads the counter for a random read.
// - Write protect: WP is looked at for every data byte and at the stop that would start a
//   write cycle; with WP high no write cycle starts.
// - Content: 2048 bytes, 00h-7FFh = block × 256 + address; blank is FFh. It can be loaded
//   from and saved to a file of 2048 bytes; with UseFile it is saved after every completed
//   write cycle.
// - A trace of what a bus analyser would show: start, stop, every complete byte with the
//   party that drove it, and the 9th bit as acknowledge or no acknowledge once its clock
//   pulse has ended (a stop inside the 9th clock pulse leaves no acknowledge).
// - Faults: the device leaves select, address or data bytes unacknowledged (for a window
//   of select bytes, or for ever); SDA stuck low or high; a write cycle that never ends.
//   Contention (the master drives SDA high while the device pulls it low) is counted,
//   not treated as a fault: it happens briefly after every byte whose last bit is 1.
//
// Not modelled: bus timing (set-up, hold, minimum clock high and low times), noise
// filtering, power-on and brown-out behaviour, an internal write cycle cut by power loss.
//
// Choices where the datasheet leaves room:
// - Write protect (WpMode): by default (kNackData) the device acknowledges select and
//   address but not a data byte that arrives while WP is high, and buffers nothing for it;
//   kAckData acknowledges everything and only refuses to start the write cycle. In both
//   the whole 2 KB is protected.
// - After a data byte it did not acknowledge, the device ignores the bus until the next
//   start or stop; bytes it acknowledged before are still written at that stop.
// - A read select loads A10-A8 of the counter from its block bits and keeps A7-A0.
// - After a write cycle the counter points past the last byte written, wrapped in its page.
// - A stop in the middle of a data byte drops that byte; the complete bytes are written.
// - When SCL and the master's SDA change in one call, the SDA change is taken first.
// - Reset() returns the bus logic to idle and releases SDA; content and a running write
//   cycle are not touched.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace sim {

class Eeprom24c16 {
 public:
  static constexpr int kSize = 2048, kPageSize = 16;
  static constexpr Time kDefaultWriteCycle = 5 * kMs;

  enum class WpMode { kNackData, kAckData };
  // Which byte of a transfer the device leaves unacknowledged (FailAck).
  enum class NoAck { kNone, kSelect, kAddress, kData };

  struct Options {
    Time write_cycle = kDefaultWriteCycle;
    WpMode wp_mode = WpMode::kNackData;
  };

  struct BusEvent {
    enum Kind { kStart, kStop, kByte, kAck, kNack } kind;
    Time time;
    uint8_t value;  // kByte: the byte
    // kByte: the device drove the byte. kAck/kNack: the byte before came from the master,
    // so this bit is the device's answer (false: the master's answer to a device byte).
    bool by_device;
  };

  Eeprom24c16(Machine& m, Options o);
  explicit Eeprom24c16(Machine& m) : Eeprom24c16(m, Options{}) {}
  ~Eeprom24c16();
  Eeprom24c16(const Eeprom24c16&) = delete;
  Eeprom24c16& operator=(const Eeprom24c16&) = delete;

  void Reset();

  // ---- lines
  // Levels after a change: SCL, SDA as the master leaves it (false = driven low), WP.
  // A call that changes no line and no contention does nothing, and returns at once.
  void SetLines(bool scl, bool sda_master, bool wp) {
    if (scl == scl_ && sda_master == master_ && wp == wp_ && Contending() == contending_) return;
    ChangeLines(scl, sda_master, wp);
  }
  // The SDA line as the wired-AND of master, device and pull-up (or a stuck level).
  bool SdaLine() const;
  bool DevicePullsSda() const { return pull_; }
  uint64_t Contentions() const { return contentions_; }

  // ---- content
  uint8_t Byte(int address) const { return mem_[address & (kSize - 1)]; }
  void SetByte(int address, uint8_t v) { mem_[address & (kSize - 1)] = v; }
  void Preset(int address, const std::vector<uint8_t>& bytes);
  void Fill(uint8_t v) { mem_.fill(v); }
  const std::array<uint8_t, kSize>& Content() const { return mem_; }
  // Loads a file of 2048 bytes; a missing file is a blank device (FFh). A file of another
  // size loads what it holds (the rest blank), warns on the machine and returns false.
  bool Load(const std::string& path);
  bool Save(const std::string& path) const;
  // Loads `path` and saves the content there after every completed write cycle.
  bool UseFile(const std::string& path);
  uint64_t WriteCycles() const { return write_cycles_; }
  bool Busy() const { return busy_; }

  // ---- timing and faults
  // Busy for exactly K select bytes per write cycle (K >= 0); K < 0: back to the time.
  void SetBusyTries(int k) { busy_tries_ = k; }
  void SetWriteCycleNeverEnds(bool on) { never_ends_ = on; }
  // From the select byte after the next `skip` ones, `count` select bytes (< 0: all) get
  // their transfer's `which` byte unacknowledged. NoAck::kNone clears the fault.
  void FailAck(NoAck which, int skip = 0, int count = -1);
  // SDA held at a level whatever master and device do (-1: not stuck).
  void SetSdaStuck(int level) { stuck_ = level; }
  void SetWpMode(WpMode m) { opt_.wp_mode = m; }

  // ---- trace
  const std::vector<BusEvent>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  // Selects that the device left unanswered since construction.
  uint64_t SelectsRefused() const { return selects_refused_; }

 private:
  enum class Phase { kIdle, kRecv, kAckOut, kSend, kSendAck };
  enum class RxKind { kSelect, kAddress, kData };

  bool Line(bool master) const;
  void ChangeLines(bool scl, bool sda_master, bool wp);
  bool Contending() const { return stuck_ < 0 && master_ && pull_; }
  void OnStart();
  void OnStop();
  void OnRise(bool sda);
  void OnFall();
  bool TakeByte(uint8_t b);  // a received byte; returns whether to acknowledge it
  bool SelectFaulted(NoAck which) const;
  void LoadSendByte();
  void Drive(bool bit) { pull_ = !bit; }
  void BusyTry();
  void StartWriteCycle();
  void EndWriteCycle();
  void MonitorRise(bool sda);
  void MonitorFall();
  void Record(BusEvent::Kind k, uint8_t v, bool by_device);

  Machine& m_;
  Options opt_;
  std::array<uint8_t, kSize> mem_;
  std::string file_;

  // lines
  bool scl_ = true, master_ = true, wp_ = true, pull_ = false, contending_ = false;
  int stuck_ = -1;
  uint64_t contentions_ = 0;

  // device logic
  Phase phase_ = Phase::kIdle;
  RxKind rx_ = RxKind::kSelect;
  int bits_ = 0;
  uint8_t shift_ = 0;
  bool reading_ = false;       // the current transfer is a read
  bool master_ack_ = false;
  uint8_t send_ = 0;           // the byte being sent
  uint16_t counter_ = 0;       // 11-bit address counter
  uint8_t block_ = 0;
  bool writing_ = false;       // a write transfer whose address byte was taken
  uint16_t page_base_ = 0;
  std::array<uint8_t, kPageSize> page_{};
  uint16_t loaded_ = 0;        // page positions buffered, one bit each

  // write cycle
  bool busy_ = false, never_ends_ = false;
  int busy_tries_ = -1, busy_left_ = 0;
  EventQueue::Id cycle_event_ = 0;
  std::array<uint8_t, kPageSize> cycle_page_{};
  uint16_t cycle_loaded_ = 0, cycle_base_ = 0;
  uint64_t write_cycles_ = 0;

  // faults
  NoAck fail_ = NoAck::kNone;
  int64_t fail_from_ = 0, fail_to_ = 0;  // select numbers [from, to), to < 0: no end
  int64_t select_no_ = 0;               // number of the current transfer's select byte
  int64_t selects_seen_ = 0;

  // monitor
  bool mon_active_ = false;
  int mon_bits_ = 0;
  uint8_t mon_shift_ = 0;
  bool mon_by_device_ = false;
  bool mon_ack_ = false;
  std::vector<BusEvent> trace_;
  uint64_t selects_refused_ = 0;
};

}  // namespace sim

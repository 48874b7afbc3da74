// A digital I/O module in one backplane slot, answering in the slot's I/O window (20h
// bytes from the slot's base address) on the 8-bit bus.
//
// Window, offsets from the base (every access is bytewise; a 16-bit access at p is byte p,
// then byte p + 1):
//   write +0..+3  output bits 0-7, 8-15, 16-23, 24-31, as written      (kind kDio)
//   write +1..+2  output bits 0-7, 8-15, as written                     (kind kUdio)
//   read  +1..+4  input bits 0-7, 8-15, 16-23, 24-31, complemented
//   read/write +5..+6  configuration word bits 0-7, 8-15, complemented both ways (kind kUdio)
// Outputs() gives the output bits as the port wrote them; SetInputs() sets the levels of
// the input pins (a test or a rack attach point), which read complemented; Config() gives
// the configuration as the module takes it, the complement of what was written.
//
// Not modelled: what the outputs drive, input filtering and its delay, the module's
// identification bytes, any other offset (reads FFh, writes ignored, one warning each).
//
// Choices:
// - The two kinds differ in where the outputs sit: a plain module (kDio) takes 32 outputs
//   from +0; a configurable module (kUdio) takes 16 outputs from +1 and has the
//   configuration word at +5, whose bits are kept but change nothing else in the model.
// - At reset: outputs 0, inputs 0 (every input bit reads 1), configuration 0 (reads FFFFh).
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "machine/machine.h"

namespace sim {

class DioModule : public PortDevice {
 public:
  enum class Kind { kDio, kUdio };
  static constexpr uint16_t kWindowSize = 0x20;

  struct Access {
    Time time;
    uint16_t offset;
    uint8_t value;
    bool write;
  };

  DioModule(Machine& m, uint16_t base, Kind kind = Kind::kDio);
  void Reset();

  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;

  uint16_t Base() const { return base_; }
  Kind ModuleKind() const { return kind_; }
  uint32_t Outputs() const { return out_; }
  void SetInputs(uint32_t levels) { in_ = levels; }
  uint32_t Inputs() const { return in_; }
  uint16_t Config() const { return uint16_t(~cfg_raw_); }
  // Every byte access with its window offset, in order.
  const std::vector<Access>& Accesses() const { return log_; }

 private:
  void SetByte(uint32_t& word, int byte, uint8_t v) {
    word = (word & ~(0xFFu << (8 * byte))) | (uint32_t(v) << (8 * byte));
  }
  void Warn(uint16_t off, const char* what);

  Machine& m_;
  uint16_t base_;
  Kind kind_;
  uint32_t out_ = 0, in_ = 0;
  uint16_t cfg_raw_ = 0xFFFF;
  std::vector<Access> log_;
  std::set<uint16_t> warned_;
};

}  // namespace sim

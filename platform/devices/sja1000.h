// SJA1000-type stand-alone CAN controller with a 16 MHz oscillator, run in PeliCAN mode,
// on 32 consecutive I/O ports (register = port & 1Fh).
//
// What it models
// - Hardware reset input (held while low): BasicCAN mode with reset request set
//   (register 0 is the control register, bit 0 reset request), CDR 00h, IER 00h, IR 00h,
//   SR 3Ch (TBS, TCS, RS, TS), EWLR 96, error counters 0, RX FIFO empty, INT inactive.
//   Bus timing, OCR, acceptance code and mask and the TX buffer keep their contents.
//   While the input is low, writes are ignored and reads give FFh.
// - CDR: bit 7 (PeliCAN), bit 6 (comparator bypass) and bit 5 writable in reset mode only,
//   bits 3-0 always; bit 4 reads 0. BasicCAN mode is modelled only as far as a driver needs
//   to switch it to PeliCAN: register 0 bit 0 and CDR; other BasicCAN accesses are reported.
// - MOD: reset mode (bit 0) set and cleared at once; listen-only, self-test and the single
//   acceptance filter bit writable in reset mode only; bits 7-5 read 0. After reset mode
//   ends the controller takes part only after 11 recessive bit times on the bus.
// - Register banks: in reset mode 16-19 are ACR0-3 and 20-23 AMR0-3; in operating mode a
//   write to 16-28 goes to the TX buffer and a read of 16-28 shows the RX window (the
//   current message and, past its end, the FIFO bytes that follow, wrapping at 64).
//   BTR0/BTR1, OCR, EWLR, RXERR, TXERR, RBSA, ACR/AMR are writable in reset mode only; a
//   write in operating mode is ignored. CMR reads FFh, reserved registers read 00h.
// - CMR: TR (with AT: single shot), AT, RRB, CDO. TR and AT are ignored in reset mode;
//   TR while a transmission is pending is ignored and reported. SRR is taken as TR
//   (self reception not modelled) and reported.
// - TX buffer writes while TBS = 0 are lost and reported (LockedBufferWrites()).
// - SR: RBS, DOS, TBS, TCS, RS, TS, ES (a counter at or above EWLR), BS.
// - IR: bits set only for sources enabled in IER; reading IR clears every bit except RI,
//   which is 1 while the FIFO holds a message and IER bit 0 is set. TI when TBS goes
//   0 -> 1 (completion, abort, end of a single shot); EI on every change of ES or BS; EPI
//   on each change between error active and error passive outside bus-off; DOI on the
//   0 -> 1 change of DOS; ALI on each lost arbitration, BEI on each bus error (ALC and ECC
//   captured and held until read). WUI (sleep) is not modelled.
// - INT output, active (low) while any IR bit is set; reported as active/inactive.
// - 64-byte RX FIFO of messages (info byte, 2 or 4 identifier bytes, min(DLC, 8) data
//   bytes, none for a remote frame); DLC kept as received; RMC, RBSA; a message that does
//   not fit is lost and sets DOS. In the received identifier bytes the RTR bit is shown in
//   bit 4 (standard) or bit 2 (extended); the other unused bits read 0.
// - Acceptance filter, single (MOD bit 3) and dual mode, as the datasheet lays them out.
// - Fault confinement on the bus (CanErrorCounters): error warning, error passive,
//   bus-off above 255 with reset mode set by the chip, TXERR 127 and RXERR 0; after the
//   CPU leaves reset mode, recovery takes 128 x 11 bit times, then BS, ES and both counters
//   clear (EI). An error-passive transmitter suspends 8 bits after the intermission.
// - Automatic retransmission after an error or a lost arbitration, unless single shot.
//
// Choices where the datasheet leaves room (see Options for the alternatives):
// - Entering reset mode (MOD bit 0 set by the CPU) with a transmission pending: the frame
//   is cut off the bus, TBS = 1 (buffer released), TCS unchanged (0: not completed),
//   TS = RS = 1 until the controller is back on the bus; IR is cleared and no TI comes.
//   Bus-off entry does the same but keeps IR and adds EI. The FIFO is emptied, DOS clears.
//   Option reset_abort_sets_ti: the release raises TI (kept in IR through reset mode).
// - Release of the receive buffer with another message in the FIFO: RI drops for four
//   controller clocks and comes back, so the INT output goes inactive and active again
//   (a new edge) when no other IR bit holds it. Option release_int_gap = false: INT stays
//   active while RI stays set.
//
// Not modelled: sleep and wake-up, listen-only and self-test behaviour, self reception,
// the TX buffer read-back at 96-108 and other addresses above 31, the clock output,
// access timing, overload frames; bus-off recovery counts time, not bus traffic.
//
// Faults on demand: a register that reads back with bits flipped; a controller that
// will not leave reset mode. Test tools: a received frame or a bus error at this very
// moment, to put a controller event at an exact point of a driver's run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "can_bus.h"
#include "machine/machine.h"

namespace sim {

class Sja1000 : public PortDevice, public CanNode {
 public:
  struct Options {
    bool release_int_gap = true;
    bool reset_abort_sets_ti = false;
  };

  explicit Sja1000(Machine& m, std::string name = "can");
  ~Sja1000() override;

  Options& Opts() { return opts_; }
  // The INT output: called with true when it becomes active (driven low), false when released.
  void SetIntOutput(std::function<void(bool active)> fn) { int_out_ = std::move(fn); }
  bool IntActive() const { return int_active_; }
  // The RST input: the controller is in hardware reset while it is low.
  void SetResetInput(bool low);
  // Puts the controller on a bus (null: none). Leaves the previous one.
  void ConnectTo(CanMedium* bus);
  CanMedium* Bus() const { return bus_; }

  // Register access; the port's low five bits select the register.
  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;

  // Faults on demand.
  void FaultReadBack(uint8_t reg, uint8_t xor_mask) { read_xor_[reg & 31] = xor_mask; }
  void StickInResetMode(bool on) { stuck_in_reset_ = on; }
  void ClearFaults();

  // Test tools: a frame arrives now (as if its end of frame had just passed on the bus),
  // or a bus error is seen now while receiving. Operating mode only.
  void InjectFrame(const CanFrame& f);
  void InjectBusError();

  // Inspection for tests; no side effects.
  bool PeliCan() const { return (cdr_ & 0x80) != 0; }
  bool ResetMode() const { return rm_; }
  uint8_t Mode() const { return uint8_t((rm_ ? 1 : 0) | mod_bits_); }
  uint8_t Status() const;
  uint8_t PendingIr() const { return uint8_t(ir_ | RiBit()); }
  uint8_t Ier() const { return ier_; }
  uint8_t Btr0() const { return btr0_; }
  uint8_t Btr1() const { return btr1_; }
  uint8_t Ocr() const { return ocr_; }
  uint8_t Ewl() const { return ewl_; }
  int Tec() const { return err_.tec; }
  int Rec() const { return err_.rec; }
  bool BusOff() const { return err_.bus_off; }
  uint8_t Acr(int i) const { return acr_[i & 3]; }
  uint8_t Amr(int i) const { return amr_[i & 3]; }
  uint8_t TxBuffer(int i) const { return txbuf_[i % 13]; }
  int RxMessages() const { return int(lens_.size()); }
  uint64_t LockedBufferWrites() const { return locked_writes_; }
  // Transmission requests that reset mode (or a hardware reset) ended before completion.
  uint64_t AbandonedFrames() const { return abandoned_; }
  // Whether a frame with these fields passes the acceptance filter as set now.
  bool Accepts(const CanFrame& f) const;

  // CanNode
  std::string NodeName() const override { return name_; }
  Time BitTime() const override { return bit_time_; }
  double Tolerance() const override { return tolerance_; }
  bool OnBus() const override { return on_bus_ && !rm_ && !rst_low_ && !err_.bus_off; }
  bool Acknowledges() const override { return OnBus(); }
  bool ErrorActive() const override { return err_.Active(); }
  const CanFrame* TxRequest(Time t) override;
  void TxStarted(Time t) override;
  void TxDone(Time t) override;
  void TxFailed(CanError e, Time t) override;
  void ArbitrationLost(int bit, Time t) override;
  void RxStarted(Time t) override;
  void RxDone(const CanFrame& f, Time t) override;
  void RxFailed(CanError e, Time t) override;
  void Integrated(Time t) override;
  void BusGone() override { bus_ = nullptr; }
  bool Retries() const override { return !single_shot_; }
  const CanErrorCounters* Counters() const override { return &err_; }

 private:
  enum class Entry { kSoftware, kBusOff };
  uint8_t RiBit() const { return (!lens_.empty() && (ier_ & 0x01) && !ri_gap_) ? 0x01 : 0x00; }
  void Raise(uint8_t bits);
  void UpdateInt();
  void UpdateErrorState();
  bool DropToReset();
  void HardReset();
  void EnterReset(Entry why);
  void LeaveReset();
  void StartJoin(Time from);
  void Request(bool single_shot);
  void Abort();
  void Release();
  void Store(const CanFrame& f);
  void EndSingleShot();
  void SuspendUntil(Time t);
  void CancelTimers();
  void CaptureEcc(uint8_t code);
  uint8_t ReadRegister(uint8_t reg);  // any register but the open RX window
  uint8_t ReadPeli(uint8_t reg);
  uint8_t ReadBasic(uint8_t reg);
  // The bus timing the bus asks for at every frame, kept from the BTR registers.
  void TimingChanged();
  void WritePeli(uint8_t reg, uint8_t v);
  void Note(const char* what);

  Machine& m_;
  std::string name_;
  Options opts_;
  CanMedium* bus_ = nullptr;
  std::function<void(bool)> int_out_;
  bool int_active_ = false;

  bool rst_low_ = false;
  uint8_t cdr_ = 0;
  bool rm_ = true;
  uint8_t mod_bits_ = 0;  // MOD bits 4-1 (PeliCAN) or control register bits 4-1 (BasicCAN)
  uint8_t ier_ = 0, ir_ = 0;
  bool ri_gap_ = false;
  uint8_t btr0_ = 0, btr1_ = 0, ocr_ = 0, ewl_ = 96;
  Time bit_time_ = 0;
  double tolerance_ = 0;
  uint8_t acr_[4] = {}, amr_[4] = {};
  uint8_t txbuf_[13] = {};
  CanFrame tx_frame_;
  bool tbs_ = true, tcs_ = true, rs_ = true, ts_ = true;
  bool tx_pending_ = false, single_shot_ = false, on_air_ = false;
  CanErrorCounters err_;
  bool es_ = false, bs_ = false, passive_ = false;
  uint8_t alc_ = 0, ecc_ = 0;
  bool alc_held_ = false, ecc_held_ = false;

  uint8_t fifo_[64] = {};
  int rbsa_ = 0, used_ = 0;
  // Lengths of the messages in the FIFO, oldest first: at most 21 (3 bytes each at least).
  struct Lengths {
    uint8_t len[32] = {};
    int first = 0, count = 0;
    bool empty() const { return count == 0; }
    int size() const { return count; }
    int front() const { return len[first]; }
    void pop_front() {
      first = (first + 1) & 31;
      --count;
    }
    void push_back(int n) { len[(first + count++) & 31] = uint8_t(n); }
    void clear() { first = count = 0; }
  } lens_;
  bool dos_ = false;

  bool on_bus_ = false;
  Time resume_at_ = 0;
  EventQueue::Id recover_ev_ = 0, gap_ev_ = 0, wake_ev_ = 0;

  uint8_t read_xor_[32] = {};
  bool stuck_in_reset_ = false;
  uint64_t locked_writes_ = 0, abandoned_ = 0;
};

}  // namespace sim

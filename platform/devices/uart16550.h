// A 16550-type UART (the slot controller's COM2 to COM4), as a device on the 8-bit port bus.
//
// Registers, as offsets from the base (8 bits each; a 16-bit access is two byte accesses,
// low byte first, so a word at offset 0 with the divisor latch selected is DLL then DLM):
//   0  RBR (read) / THR (write); DLL while LCR bit 7 (DLAB) is set
//   1  IER: bit 0 received data, 1 transmitter holding register empty, 2 receiver line
//      status, 3 modem status; DLM while DLAB is set
//   2  IIR (read) / FCR (write)
//   3  LCR: bits 1-0 data bits 5-8, bit 2 stop bits, 3 parity enable, 4 even, 5 stick,
//      6 break, 7 DLAB
//   4  MCR: bit 0 DTR, 1 RTS, 2 OUT1, 3 OUT2, 4 loopback
//   5  LSR: 0 data ready, 1 overrun, 2 parity error, 3 framing error, 4 break, 5 THR
//      empty, 6 transmitter empty, 7 error in the receive FIFO
//   6  MSR: 0 CTS changed, 1 DSR changed, 2 RI trailing edge, 3 DCD changed, 4 CTS, 5 DSR,
//      6 RI, 7 DCD
//   7  scratch
// The bit rate is 921600 / divisor (the baud generator runs from 16 x 921600 = 14.7456 MHz).
//
// Models:
// - 16-byte transmit and receive FIFOs while FCR bit 0 is set, one-byte holding registers
//   while it is clear; FCR bits 1 and 2 empty the receive and transmit FIFO (they clear
//   themselves; a frame already in the transmit shift register completes); bits 7-6 the
//   receive trigger level 1, 4, 8 or 14; IIR bits 7-6 read 11b while the FIFOs are on.
// - The interrupt identification, computed in one place (Update) from the state every
//   time something changes, highest priority first:
//     06h receiver line status: IER bit 2 and one of OE, PE, FE, BI latched in the LSR;
//         cleared by reading the LSR;
//     04h received data: IER bit 0 and the receive FIFO at or above the trigger level
//         (data ready without FIFOs); cleared when it falls below;
//     0Ch character time-out (FIFO mode): IER bit 0, data in the receive FIFO and neither
//         a character received nor one read for four character times at the current rate
//         and format; cleared by reading RBR (and by a new character);
//     02h transmitter holding register empty: IER bit 1 and the THRE interrupt pending,
//         which is set when the transmit FIFO becomes empty and on every write of IER with
//         bit 1 set while the holding register is empty (not only on a change of the bit);
//         cleared by an IIR read that reports it, by a THR write, and by writing IER with
//         bit 1 clear;
//     00h modem status: IER bit 3 and a change bit set in the MSR; cleared by reading MSR.
// - The interrupt output is active while any identification is pending; it reaches the
//   board (the `irq` callback) only while MCR bit 3 (OUT2) is set, as on the usual boards.
// - LSR bits 1-4 are latched and cleared by reading the LSR. PE, FE and BI belong to the
//   character at the top of the receive FIFO: they are latched when that character comes
//   to the top. A break (the line at space for a whole frame) puts one 00h into the FIFO
//   with BI and FE, once per break: the receiver needs the line back at mark before it
//   takes the next frame. LSR bit 7 is set while any character in the FIFO has an error.
// - Overrun: with FIFOs, a character that completes while the FIFO holds 16 is lost and
//   the FIFO kept; without, it replaces the unread one. Both set OE.
// - Modem lines: DTR, RTS, OUT1, OUT2 out to the peer (OnModemOutputs tells it of a
//   change); CTS, DSR, RI and DCD in from the peer (SetCts...), with their change bits.
//   The UART never gates its transmitter on CTS: flow control is the driver's.
//
// Does not model: loopback (MCR bit 4; reported as a warning), DMA modes (FCR bit 3, the
// RXRDY/TXRDY pins), the 16750's 64-byte FIFOs, receiver sampling finer than the middle of
// each bit cell.
//
// Choices where the datasheet leaves one:
// - A THR write while the transmit FIFO (or the holding register) is full loses the byte
//   and is reported as a warning and counted.
// - 1.5 stop bits (5 data bits and LCR bit 2) are sent as 2.
// - The divisor is 0 at reset; with divisor 0 nothing is sent or received, and a byte
//   written then waits in the FIFO until a divisor is set.
// - RBR read with the receive FIFO empty returns the last character read.
// - Changing FCR bit 0 empties both FIFOs; an FCR write with bit 0 clear changes nothing
//   else (the datasheet's "other bits are programmed only with bit 0 set").
// - LCR bit 6 (break) holds the transmit line at space from the write until it is cleared;
//   a frame being sent meanwhile is lost in the break.
// - At reset: IER 00h, IIR 01h, FCR 00h, LCR 00h, MCR 00h, LSR 60h, change bits 0,
//   scratch 00h.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "devices/serial_line.h"
#include "machine/machine.h"

namespace sim {

class Uart16550 : public PortDevice {
 public:
  static constexpr uint16_t kRbr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;
  static constexpr uint8_t kIerRda = 0x01, kIerThre = 0x02, kIerRls = 0x04, kIerMs = 0x08;
  static constexpr uint8_t kIirNone = 0x01, kIirRls = 0x06, kIirRda = 0x04, kIirTimeout = 0x0C, kIirThre = 0x02,
                           kIirMs = 0x00, kIirFifos = 0xC0;
  static constexpr uint8_t kFcrEnable = 0x01, kFcrRxReset = 0x02, kFcrTxReset = 0x04, kFcrTrigger = 0xC0;
  static constexpr uint8_t kLcrStop2 = 0x04, kLcrPe = 0x08, kLcrEven = 0x10, kLcrStick = 0x20, kLcrBreak = 0x40,
                           kLcrDlab = 0x80;
  static constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
  static constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10, kLsrThre = 0x20,
                           kLsrTemt = 0x40, kLsrFifoErr = 0x80, kLsrLatched = 0x1E;
  static constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08, kMsrCts = 0x10,
                           kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
  static constexpr int kFifoSize = 16;
  static constexpr uint32_t kClockBase = 921600;  // bit rate = kClockBase / divisor

  // `base` is the first register; `irq` gets the interrupt output as the board sees it
  // (gated by OUT2) whenever it changes.
  Uart16550(Machine& m, uint16_t base, std::function<void(bool active)> irq = {});
  uint16_t Base() const { return base_; }
  ~Uart16550() override;

  // The UART drives `line` from `end` and listens to the other direction.
  void Connect(SerialLine& line, int end);
  void Reset();

  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;

  // ---- the peer's side of the modem lines
  void SetCts(bool on) { SetModemInput(kMsrCts, on); }
  void SetDsr(bool on) { SetModemInput(kMsrDsr, on); }
  void SetRi(bool on) { SetModemInput(kMsrRi, on); }
  void SetDcd(bool on) { SetModemInput(kMsrDcd, on); }
  bool Dtr() const { return mcr_ & kMcrDtr; }
  bool Rts() const { return mcr_ & kMcrRts; }
  bool Out2() const { return mcr_ & kMcrOut2; }
  // Called after every MCR write that changes DTR, RTS, OUT1 or OUT2.
  void OnModemOutputs(std::function<void()> fn) { on_modem_ = std::move(fn); }

  // ---- state for tests and the board, without side effects
  uint8_t Ier() const { return ier_; }
  uint8_t Iir() const;
  uint8_t Fcr() const { return fcr_; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Lsr() const;
  uint8_t Msr() const { return msr_; }
  uint16_t Divisor() const { return div_; }
  bool FifosOn() const { return fcr_ & kFcrEnable; }
  int RxLevel() const { return int(rx_.size()); }
  int TxLevel() const { return int(tx_.size()); }
  int TriggerLevel() const;
  bool IntrActive() const { return !(Iir() & kIirNone); }  // before the OUT2 gate
  bool IrqActive() const { return irq_level_; }          // as the board sees it
  Time BitTime() const;
  Time CharTime() const { return BitTime() * Format().FrameBits(); }
  SerialFormat Format() const;
  uint64_t FramesSent() const { return sent_; }
  uint64_t TxBytesLost() const { return tx_lost_; }
  uint64_t RxOverruns() const { return overruns_; }

 private:
  struct RxChar { uint8_t data, errors; };  // errors: kLsrPe, kLsrFe, kLsrBi
  int Depth() const { return FifosOn() ? kFifoSize : 1; }
  void WriteFcr(uint8_t v);
  void WriteLcr(uint8_t v);
  void WriteMcr(uint8_t v);
  void WriteThr(uint8_t v);
  uint8_t ReadRbr();
  uint8_t ReadIir();
  uint8_t ReadLsr();
  void SetModemInput(uint8_t bit, bool on);
  void StartShift();
  void ShiftDone();
  void ConfigureReceiver();
  void OnChar(const LineChar& c);
  void TopArrived();
  void ArmTimeout();
  void Update();

  Machine& m_;
  uint16_t base_;
  std::function<void(bool)> irq_;
  std::function<void()> on_modem_;
  bool irq_level_ = false;

  uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0;
  uint16_t div_ = 0;
  uint8_t lsr_latched_ = 0;  // OE, PE, FE, BI until the LSR is read
  bool thre_pending_ = false;
  bool timeout_ = false;
  Time last_rx_activity_ = 0;  // a character received or read
  std::deque<RxChar> rx_;
  std::deque<uint8_t> tx_;
  bool shifting_ = false;
  uint8_t last_read_ = 0;
  EventQueue::Id shift_ev_ = 0, timeout_ev_ = 0;
  uint64_t sent_ = 0, tx_lost_ = 0, overruns_ = 0;
  bool warned_loop_ = false;

  SerialWire* tx_wire_ = nullptr;
  std::unique_ptr<UartReceiver> rx_uart_;
};

}  // namespace sim

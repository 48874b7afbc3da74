// One asynchronous serial port of the Am186ES-type peripheral block (port 0 at FF80h,
// port 1 at FF10h), as a device on the port bus.
//
// Registers, as offsets from the port's base (16 bits each):
//   +0 control   bits 2-0 frame mode, 3 parity enable, 4 even parity, 5 receiver enable,
//                6 transmitter enable, 7 receive interrupt enable, 8 transmit interrupt
//                enable, 12 receive-status interrupt enable
//   +2 status    04h transmitter empty (holding and shift register), 08h parity error,
//                10h overrun, 20h framing error, 40h transmit holding register empty,
//                80h receive data ready, 200h short break, 400h long break
//   +4 transmit data (low byte), +6 receive data (low byte), +8 baud-rate divisor
// Offsets Ah-Fh read 0 and ignore writes.
//
// Frames (always one stop bit): mode 1 = 8 data bits, or 7 data bits and parity with bit 3;
// mode 3 with bit 3 = 8 data bits and parity; mode 4 = 7 data bits. Bit 4 selects even
// parity. The bit time is 16 x divisor clock periods of the machine's true clock, so a
// divisor that the firmware computed from a wrong clock runs at the wrong rate.
//
// Models: a transmit holding register and a shift register (no FIFO), a receive data
// register and no receive FIFO (a frame completing while receive data ready is still set
// overruns), the error and break status bits, the interrupt request
//   (receive data ready and receive interrupt enable) or (holding register empty and
//   transmit interrupt enable) or (an error or break bit and receive-status interrupt enable)
// re-evaluated after every register access and every line event and given to `irq` as a
// level whenever it changes.
//
// Does not model: modes 0, 2, 5-7 and mode 3 without parity (multiprocessor and 9-bit
// frames), mode 4 with parity, hardware flow control (bit 9), sending a break (bit 11), the
// ninth-bit registers, DMA. The port frames as mode 1 without parity in such a mode; a
// frame sent or received while one is in force is reported as a machine warning, once per
// mode until a modelled one is selected. Selecting one alone is not reported: a driver
// passes through mode 0 between its control write and its format write. Setting one of
// the control bits it does not model (EE00h) is reported at once.
//
// Choices where the datasheet leaves one:
// - Status writes: only the error and break bits (638h) can be written, and only to clear
//   them: a bit written 0 is cleared, a bit written 1 is kept. Receive data ready,
//   holding register empty and transmitter empty follow the hardware and ignore writes, so
//   writing 0000h clears the errors and nothing else.
// - Overrun: the new frame replaces the unread one in the receive data register and sets
//   10h; receive data ready stays set.
// - 7 data bits with parity (mode 1, bit 3): the receive data register holds the 7 data
//   bits and, in bit 7, the parity bit as received; mode 4 gives bit 7 = 0.
// - A frame sampled as space throughout (a break) sets 200h, receive data ready and a data
//   byte 00h, not the framing error; if the line stays at space for 2M + 3 bit times from
//   the start bit (M = bits per frame), 400h is set as well at that moment.
// - Transmitting: a byte written while the holding register is empty moves to the idle
//   shift register at once, so holding register empty is set again at once and the next
//   byte waits in the holding register until the frame ends. A write while the holding
//   register is full replaces its byte and is reported as a warning.
// - Clearing the transmitter enable while a frame is shifting cuts it: the line goes back
//   to mark at once (the receiver reads the frame's remaining bits as 1) and the shift
//   register is empty; a byte in the holding register stays there until the transmitter
//   is enabled again. Clearing the receiver enable drops a frame being received.
// - Changing the divisor or the format takes effect at once for the receiver; a frame
//   already on the line keeps the timing it started with.
// - Divisor 0: nothing is sent or received; a transmission attempted with it is reported
//   as a warning.
// - At reset: control 0, divisor 0, status 44h (transmitter empty), no byte received.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "devices/serial_line.h"
#include "machine/machine.h"

namespace sim {

class Am186Serial : public PortDevice {
 public:
  // Register offsets and bits, from the peripheral block's datasheet.
  static constexpr uint16_t kCtl = 0, kSts = 2, kTd = 4, kRd = 6, kBaud = 8;
  static constexpr uint16_t kCtlMode = 0x0007, kCtlPe = 0x0008, kCtlEven = 0x0010, kCtlRxEn = 0x0020,
                            kCtlTxEn = 0x0040, kCtlRxIe = 0x0080, kCtlTxIe = 0x0100, kCtlRsIe = 0x1000,
                            kCtlUnmodelled = 0xEE00;
  static constexpr uint16_t kStsTemt = 0x0004, kStsPe = 0x0008, kStsOe = 0x0010, kStsFe = 0x0020,
                            kStsThre = 0x0040, kStsRdr = 0x0080, kStsBrk0 = 0x0200, kStsBrk1 = 0x0400,
                            kStsErrors = 0x0638;

  // `base` is the port's first register (FF10h for port 1, FF80h for port 0).
  Am186Serial(Machine& m, uint16_t base, std::function<void(bool active)> irq = {});
  uint16_t Base() const { return base_; }
  ~Am186Serial() override;

  // The port drives `line` from `end` and listens to the other direction.
  void Connect(SerialLine& line, int end);
  void Reset();

  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;
  uint16_t ReadW(uint16_t port) override;
  void WriteW(uint16_t port, uint16_t v) override;

  // For tests and the board: state without side effects.
  uint16_t Control() const { return ctl_; }
  uint16_t Status() const;
  uint16_t Divisor() const { return div_; }
  bool IrqActive() const { return irq_level_; }
  Time BitTime() const;
  SerialFormat Format() const { return fmt_; }
  uint64_t FramesSent() const { return sent_; }
  uint64_t FramesCut() const { return cut_; }

 private:
  uint16_t Reg(uint16_t port) const { return uint16_t((port - base_) & 0xFFFE); }
  void WriteControl(uint16_t v);
  void WriteStatus(uint16_t v);
  void WriteTd(uint8_t v);
  uint8_t ReadRd();
  bool FrameModeModelled() const;
  void WarnUnmodelledFrameMode();
  // The frame format of the control register, kept in fmt_ (recomputed when a control write
  // changes the format bits).
  SerialFormat FormatOfControl() const;
  void StartShift();
  void ShiftDone();
  void ConfigureReceiver();
  void OnChar(const LineChar& c);
  void Update();

  Machine& m_;
  uint16_t base_;
  std::function<void(bool)> irq_;
  bool irq_level_ = false;

  uint16_t ctl_ = 0, div_ = 0;
  uint16_t errors_ = 0;  // the 638h bits
  bool rdr_ = false;
  uint8_t rbr_ = 0;
  bool thr_full_ = false, shifting_ = false;
  uint8_t thr_ = 0;
  SerialFormat fmt_;
  // BitTime() for div_ at the clock rate bit_clock_ (recomputed when either changes).
  mutable Time bit_ = 0;
  mutable uint32_t bit_clock_ = 0;
  Timer shift_done_;  // the frame in the shift register has left
  EventQueue::Id brk_ev_ = 0;
  uint64_t sent_ = 0, cut_ = 0;
  uint16_t warned_mode_ = 0xFFFF;

  SerialWire* tx_wire_ = nullptr;
  std::unique_ptr<UartReceiver> rx_;
  Time rx_bit_ = 0;  // the bit time the receiver was last configured with
};

}  // namespace sim

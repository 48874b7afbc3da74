// The slot controller board: the machine, the processor's peripheral block with its two
// serial ports, the controller OS, the backplane with its eight slot lines and slot
// windows, and the digital I/O modules fitted in slots.
//
// Board parts modelled here:
// - The CPU clock variant: 20.2752, 40 (default) or 80 MHz, each with its usual OS type at
//   F000:0015 (10h, 12h, 32h: the codes whose clock constants agree with the clock); the
//   OS type can be overridden for odd combinations.
// - The interrupt controller of the peripheral block with every control register from
//   FF34h to FF44h (INT5, INT6, INT0-INT4, serial ports 1 and 0) and end of interrupt at
//   FF22h. External inputs INT0-INT6 are free for the board's devices (Pb().SetIntInput).
// - Serial ports: the processor's port 0 (FF80h, type 14h) is COM0, joined by the
//   backplane to the line of the one selected slot; port 1 (FF10h, type 11h) is COM1, on
//   ComLine(1) with a host at its far end.
// - The 16550-type UARTs of COM2 (300h, interrupt output on INT4), COM3 (40h, INT6) and
//   COM4 (120h, INT5), each on its own line, ComLine(n), with a host at its far end. A
//   UART's interrupt output reaches its input only while its OUT2 is set (the UART model
//   gates it); INT4 is programmed edge-triggered by the drivers, INT5 and INT6 always are.
// - The backplane (0000h, 01E0h, 01C0h, 0100h) and a backplane line per slot: SlotLine(k)
//   has the module of slot k at its far end (in-process: the line's host; in a rack: the
//   bridge to the module's machine). Whenever the backplane's route changes, serial port 0
//   is connected to the routed slot's line, or to an open line (nothing at its far end) when
//   no slot, or more than one, is selected. A frame already on a line when the route
//   changes finishes on that line; the port's receiver hunts on the new line from the change.
// - Slot windows: a digital I/O module can be fitted in any slot (Options::dio), answering
//   at the slot's base address (80h, A0h, C0h, E0h, 140h, 160h, 180h, 1A0h); an empty slot's
//   window reads FFh (nothing on the bus).
// - The latch at 0000h starts with the low byte of the OS shadow word at 0040:007E, so the
//   shadow and the hardware agree at power-up; latch 01E0h starts at 0Fh (no slot 4-7 selected,
//   interrupt lines enabled). The selection outlives a program: nothing is reset when it ends.
//
// Not modelled: the controller's own LEDs and display (the OS keeps the LED record in its
// data area), a restart of the controller (a far call to FFFF:0000 ends the program's run
// as on every board), the watchdog (not refreshed by the library).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/am186_serial.h"
#include "devices/am186es.h"
#include "devices/backplane.h"
#include "devices/dio_module.h"
#include "devices/serial_line.h"
#include "devices/uart16550.h"
#include "machine/machine.h"
#include "os/controller_os.h"

int ImageMain(void);

namespace sim {

class ControllerBoard {
 public:
  enum class Clock { k20MHz, k40MHz, k80MHz };
  static constexpr int kSlots = 8;
  static constexpr uint16_t kSlotBase[kSlots] = {0x80, 0xA0, 0xC0, 0xE0, 0x140, 0x160, 0x180, 0x1A0};

  enum class SlotDevice { kNone, kDio, kUdio };

  struct Options {
    Clock clock = Clock::k40MHz;
    int os_type = -1;  // -1: the clock variant's usual OS type
    uint32_t tick_start = 0;
    uint16_t dio_record_off = 0x0100;  // the OS word at 0040:007A
    uint16_t shadow = 0x0000;          // the OS word at 0040:007E (latch 0000h starts at its low byte)
    uint8_t latch_b = 0x0F;            // latch 01E0h at power-up
    uint8_t backplane_code = Backplane::kCodeEightSlots;
    uint8_t net_id = 0;
    std::array<SlotDevice, kSlots> dio{};  // what answers in each slot's window
  };

  explicit ControllerBoard(Options o);
  ControllerBoard() : ControllerBoard(Options{}) {}
  ~ControllerBoard();
  ControllerBoard(const ControllerBoard&) = delete;
  ControllerBoard& operator=(const ControllerBoard&) = delete;

  static uint32_t ClockHz(Clock c);
  static uint8_t UsualOsType(Clock c);

  Machine& M() { return m_; }
  Am186esPeripherals& Pb() { return pb_; }
  ControllerOs& Os() { return os_; }
  const Options& Opts() const { return opt_; }

  // ---- serial ports
  // The processor's serial ports: 0 is COM0 (routed to a slot), 1 is COM1.
  Am186Serial& Serial(int port) { return port == 0 ? sp0_ : sp1_; }
  // The UART of COM2, COM3 or COM4, its base and interrupt input.
  static constexpr uint16_t kUartBase[3] = {0x300, 0x040, 0x120};
  static constexpr int kUartInt[3] = {4, 6, 5};
  Uart16550& Uart(int com) { return *uarts_[size_t((com - 2) % 3)]; }
  // The line of COM1 to COM4, a host at its far end.
  SerialLine& ComLine(int com) { return com == 1 ? com1_line_ : *uart_lines_[size_t((com - 2) % 3)]; }

  // ---- backplane and slots
  Backplane& Bp() { return bp_; }
  // The backplane line of slot k; the module in slot k is at its far end (SerialLine::kFar).
  SerialLine& SlotLine(int slot) { return *slot_lines_[size_t(slot & 7)]; }
  // The line serial port 0 is on while no slot is routed; nothing is at its far end.
  SerialLine& OpenLine() { return open_line_; }
  // The slot whose line serial port 0 is on now, or Backplane::kNone.
  int Route() const { return bp_.Route(); }
  // Called after each route change, once port 0 is on its new line.
  void OnRouteChange(std::function<void(int slot)> fn) { on_route_ = std::move(fn); }
  // The digital I/O module in a slot, or null.
  DioModule* Dio(int slot) { return dio_[size_t(slot & 7)].get(); }

  // Boots the OS and starts the program at its entry point.
  void Start(std::function<int()> entry);
  void Start() { Start(ImageMain); }
  Machine::StopReason RunFor(Time d) { return m_.RunFor(d); }
  Machine::StopReason RunUntil(const std::function<bool()>& done, Time timeout) { return m_.RunUntil(done, timeout); }

  // Every slot line's host (and the open line's) takes the rate and format of serial port
  // 0; nothing changes while its divisor is 0.
  void SlotHostsFollowPort0();

 private:
  static ControllerOs::Options OsOptions(const Options& o);
  void Reroute(int slot);

  Options opt_;
  Machine m_;
  Am186esPeripherals pb_;
  SerialLine com1_line_, open_line_;
  std::vector<std::unique_ptr<SerialLine>> slot_lines_;
  Am186Serial sp0_, sp1_;
  std::vector<std::unique_ptr<SerialLine>> uart_lines_;
  std::vector<std::unique_ptr<Uart16550>> uarts_;
  ControllerOs os_;
  Backplane bp_;
  std::array<std::unique_ptr<DioModule>, kSlots> dio_;
  std::function<void(int)> on_route_;
};

}  // namespace sim

// The module board: the machine, the processor's peripheral block, the OS, and the
// board's own parts. Other devices (EEPROM, serial ports, CAN controller) are members
// wired in the constructor.
//
// Board parts modelled here:
// - The CPU clock variant: 20.2752, 40 or 80 MHz, each with its processor release level
//   (FFF4h: 85D9h on the 80 MHz part, 0000h on the others) and its usual OS type (10h on
//   the 20 MHz board, 21h on the others); both can be overridden for odd combinations.
// - The external watchdog on PIO9: each rising edge of PIO9 is a pulse; it restarts a
//   time-out (pio9_timeout, 0 = not fitted). The processor's watchdog has its own time-out
//   (cpu_watchdog, 0 = off). The board's usual values, kCpuWatchdog and kPio9Watchdog,
//   are 20 s each: the firmware refreshes only in its service loop, and its longest bounded
//   wait without a refresh is the host-link drain of a full transmit ring at 1200 baud
//   (about 8.5 s, bounded at about 17 s). Unit tests leave both off unless they test them.
// - A watchdog expiry is a board reset: it is recorded (WatchdogResets) and reported as a
//   machine fault, which ends the image's run. Rebooting after it is not modelled yet.
// - LEDs: error LED on PIO25, activity LED on PIO26, both lit when their line is low.
// - The CAN controller on I/O ports 00h-1Fh: its INT output (active low) drives INT0
//   (active while INT is active); it is held in hardware reset while PIO18 is low. It sits
//   on the board's own CAN bus, where test peers attach (declare them after the board).
// - The two-wire EEPROM on PIO group 0: SCL = PIO2, SDA = PIO4, WP = PIO3. SDA is wired-AND
//   with a pull-up: the master's side is the latch while PIO4 is an output and released
//   otherwise, and PIO4 read as an input gives the line. Its content comes from
//   eeprom_file (missing file = blank, saved again after every completed write cycle) or,
//   without a file, from eeprom_content (the rest blank).
// - A far call to FFFF:0000 ends the image's run: the board records the moment (time,
//   interrupt flag, the vectors the image still held) and the OS takes back the vectors.
//   The devices keep their state and keep running on the virtual clock, so a byte being
//   shifted out or an EEPROM write cycle completes. Starting the image again with its
//   globals at their load values needs a fresh process: a runner re-executes itself.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/am186_serial.h"
#include "devices/am186es.h"
#include "devices/can_bus.h"
#include "devices/eeprom24c16.h"
#include "devices/sja1000.h"
#include "devices/serial_line.h"
#include "machine/machine.h"
#include "os/module_os.h"

int ImageMain(void);

namespace sim {

class ModuleBoard {
 public:
  enum class Clock { k20MHz, k40MHz, k80MHz };
  static constexpr Time kCpuWatchdog = 20 * kSec;
  static constexpr Time kPio9Watchdog = 20 * kSec;
  static constexpr int kEeScl = 2, kEeWp = 3, kEeSda = 4, kPio9 = 9, kCanReset = 18, kErrorLed = 25, kActivityLed = 26;

  struct RestartRecord {
    Time at = 0;
    bool interrupts_enabled = false;
    std::vector<uint8_t> taken_vectors;  // vectors not given back before the jump
  };

  struct Options {
    Clock clock = Clock::k40MHz;
    int os_type = -1;        // -1: the clock variant's usual OS type
    int release_level = -1;  // -1: the clock variant's FFF4h value
    uint16_t sysconfig = 0x0000;
    Time cpu_watchdog = 0;   // 0: off
    Time pio9_timeout = 0;   // 0: no external watchdog
    uint32_t tick_start = 0;
    std::string eeprom_file;              // empty: no file
    std::vector<uint8_t> eeprom_content;  // without a file: the first bytes of the EEPROM
    bool keep_pio_writes = true;          // the peripheral block keeps every PIO data write
    bool keep_can_log = true;             // the board's CAN bus keeps its log (CanBus::Log)
  };

  explicit ModuleBoard(Options o);
  ModuleBoard() : ModuleBoard(Options{}) {}
  ~ModuleBoard();
  ModuleBoard(const ModuleBoard&) = delete;
  ModuleBoard& operator=(const ModuleBoard&) = delete;

  // Called as each board is destroyed, before its machine stops (the tests check there
  // that its models reported nothing they did not expect).
  static void SetTeardownCheck(std::function<void(ModuleBoard&)> check);

  static uint32_t ClockHz(Clock c);
  static uint16_t ReleaseLevel(Clock c);
  static uint8_t UsualOsType(Clock c);

  Machine& M() { return m_; }
  Am186esPeripherals& Pb() { return pb_; }
  ModuleOs& Os() { return os_; }
  // The processor's serial ports; port 1 is the host link, on HostLine() with a host at
  // its far end. Port 0 is not wired on this board.
  Am186Serial& Serial(int port) { return port == 0 ? sp0_ : sp1_; }
  SerialLine& HostLine() { return host_line_; }
  // The CAN controller and the board's own bus, which it is on unless a runner connects
  // it elsewhere (a rack's bus).
  Sja1000& Can() { return can_; }
  CanBus& Bus() { return can_bus_; }
  Eeprom24c16& Eeprom() { return eeprom_; }
  const Options& Opts() const { return opt_; }

  // Boots the OS and starts the image at its entry point.
  void Start(std::function<int()> entry);
  void Start() { Start(ImageMain); }
  Machine::StopReason RunFor(Time d) { return m_.RunFor(d); }
  Machine::StopReason RunUntil(const std::function<bool()>& done, Time timeout) { return m_.RunUntil(done, timeout); }

  // ---- what a bench engineer sees
  uint64_t Pio9Pulses() const { return pb_.PioRises(kPio9); }
  bool ErrorLedLit() const { return pb_.IsOutput(kErrorLed) && !pb_.PinLevel(kErrorLed); }
  bool ActivityLedLit() const { return pb_.IsOutput(kActivityLed) && !pb_.PinLevel(kActivityLed); }
  int WatchdogResets() const { return int(resets_.size()); }
  const std::vector<std::string>& Resets() const { return resets_; }
  bool RestartRequested() const { return m_.RestartRequested(); }
  const std::vector<RestartRecord>& Restarts() const { return restarts_; }

  // For tests and benches: the host on HostLine() takes the rate serial port 1's divisor
  // gives (and, with `format`, the port's frame format); nothing changes while the
  // divisor is 0.
  void HostFollowsPort(bool format = false);

 private:
  static ModuleOs::Options OsOptions(const Options& o);
  // The PIO lines the board's parts follow by level: the EEPROM's and the CAN reset.
  // PIO9 is followed for its rising edges only: the peripheral block counts them, and
  // with the external watchdog fitted each one restarts it (OnPio9Rise).
  static constexpr uint32_t kEeLines = (1u << kEeScl) | (1u << kEeWp) | (1u << kEeSda);
  static constexpr uint32_t kPioLines = kEeLines | (1u << kCanReset);
  static void OnPio(void* board, const Am186esPeripherals::PioChange& c);
  static void OnPio9Rise(void* board);
  void ArmPio9() {
    if (opt_.pio9_timeout > 0) pio9_.After(opt_.pio9_timeout);
  }
  void WatchdogReset(const std::string& which);
  // The EEPROM's lines from the PIO levels.
  void FeedEeprom();
  void OnRestart();

  Options opt_;
  Machine m_;
  Am186esPeripherals pb_;
  SerialLine host_line_;
  Am186Serial sp0_, sp1_;
  ModuleOs os_;
  CanBus can_bus_;
  Sja1000 can_;
  Eeprom24c16 eeprom_;
  Timer pio9_;
  std::vector<std::string> resets_;
  std::vector<RestartRecord> restarts_;
};

}  // namespace sim

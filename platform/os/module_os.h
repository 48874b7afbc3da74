// The module's small OS, as far as a loaded image sees it.
//
// Models:
// - Its 1 ms hardware timer: timer 0 of the peripheral block (type 08h, priority 0, the
//   highest). The OS's own routine for it advances the 32-bit tick count at 0040:006C
//   (low word) / 0040:006E (high word), sends its own specific end of interrupt, and then
//   raises software interrupt 09h, and every 55th time also 1Ch (about 18.2 Hz), through
//   the vector table as it is at that moment. The tick therefore keeps counting whoever
//   owns 09h, and because the end of interrupt comes first, other interrupts (and a
//   further timer interrupt) are served inside a 09h handler that enables interrupts.
// - Default handlers for the vectors it owns: 09h and 1Ch return; 0Ch, 11h and 14h send
//   a specific end of interrupt and return; 29h is the console (AL = character, AH = 0Eh)
//   into a console sink, kept as text for tests and passed to an optional callback.
// - The OS-type byte at F000:0015 (ROM), the byte at 0040:0080 (set to 01h at boot; the
//   OS does nothing with it afterwards), the heap (the machine's, with its limit).
// - Boot: vectors above, INT0 and serial-port interrupt controls masked (000Fh), timer 0
//   unmasked at priority 0, PIO2 and PIO3 outputs high, PIO9 an output low; then the image
//   starts at `main` with interrupts enabled.
// - ReclaimVectors: writes its own handlers back into every vector it owns.
// - Restart (a far call to FFFF:0000): TakeBackVectors puts the whole vector table back
//   as it was when the image started, so no vector leads into the old image any more;
//   TakenVectors lists the vectors the image still held at that moment.
//
// Not modelled: a file system, other services, the data area beyond the bytes above,
// reloading the image after a restart (the board reports the restart; a runner starts
// the image again as a new process).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/am186es.h"
#include "machine/machine.h"

namespace sim {

class ModuleOs {
 public:
  struct Options {
    uint8_t os_type = 0x21;
    uint32_t tick_start = 0;     // tick count at boot
    uint32_t timer_per_tick = 1; // 1 ms timer interrupts per tick (1: a 1 ms tick)
    uint32_t timer_per_1c = 55;  // 1 ms timer interrupts per int 1Ch
    size_t heap_bytes = 256 * 1024;
  };
  static constexpr uint16_t kDataSeg = 0x0040, kTickOff = 0x006C, kFlagOff = 0x0080;
  static constexpr uint16_t kRomSeg = 0xF000, kOsTypeOff = 0x0015;

  ModuleOs(Machine& m, Am186esPeripherals& pb, Options o);

  void Boot();
  // Starts the image on the machine's system thread at its entry point.
  void StartImage(std::function<int()> entry);
  void ReclaimVectors();
  // The vector types whose entry differs from the table as it was when the image started.
  std::vector<uint8_t> TakenVectors() const;
  void TakeBackVectors();

  uint32_t Ticks() const;
  void SetTicks(uint32_t t);
  uint8_t OsFlagByte() const;
  const std::string& Console() const { return console_; }
  void ClearConsole() { console_.clear(); }
  void SetConsoleSink(std::function<void(char)> sink) { sink_ = std::move(sink); }
  uint64_t TimerInterrupts() const { return timer_count_; }
  // The vector table entry of a default handler the OS installs (for tests).
  uint32_t OwnHandler(uint8_t type) const;

 private:
  void TimerRoutine();
  void ConsoleRoutine();
  void Eoi(uint8_t type);

  Machine& m_;
  Am186esPeripherals& pb_;
  Options opt_;
  std::string console_;
  std::function<void(char)> sink_;
  uint64_t timer_count_ = 0;
  uint32_t per_tick_ = 0, per_1c_ = 0;
  struct Owned { uint8_t type; uint32_t address; };
  std::vector<Owned> owned_;
  std::vector<uint32_t> boot_vectors_;  // the table as the image found it
};

}  // namespace sim

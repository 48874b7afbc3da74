// The slot controller's OS, as far as a loaded program sees it.
//
// Models:
// - Its 1 ms hardware timer: timer 0 of the peripheral block (type 08h, priority 0). The
//   OS's routine advances the 32-bit tick count at 0040:006C (low word) / 0040:006E (high
//   word) in one store and sends its own specific end of interrupt.
// - The keyboard service, software interrupt 16h: AH = 00h waits for a key and removes it
//   (AX = the key word); AH = 01h and AH = 11h peek: zero flag set when no key waits,
//   otherwise clear with AX = the waiting key word, which stays. While waiting the service
//   runs with interrupts enabled, as a keyboard service does, so devices and the tick keep
//   going. Key words come from a queue that tests and runners fill (PushKey, PushText).
// - The console, software interrupt 29h: AL goes out as one raw byte (nothing added) into a
//   transcript kept for tests and an optional sink.
// - The OS data words a program reads: 0040:007A holds the offset of the per-slot
//   digital-output record (default 0100h, so the record is 0040:0100-011F), 0040:007E is the
//   shadow of backplane latch 0000h, 0040:004C-006B the per-slot LED record (zero at boot).
// - The OS-type byte at F000:0015 (ROM) and the heap (the machine's, with its limit).
// - Default handlers for the hardware vectors a program may take over (INT0-INT6, the two
//   serial ports): each sends a specific end of interrupt and counts an unexpected interrupt;
//   NMI (02h) is counted the same way. Programs: started at `main` with interrupts enabled;
//   its return value is kept as the exit status.
//
// Not modelled: a file system, other services (date, disk, video), scan codes (every key
// word carries 0 in bits 8-15 unless pushed as a whole word), keyboard type-ahead limits.
//
// Choices:
// - PushText turns each character into the key word 00xxh: a carriage return is Enter
//   000Dh and a backspace 0008h, as the OS delivers them.
// - A key pushed while a program waits in AH = 00h is taken at the next preemption point.
//   WaitingForKey() tells a test that the program is waiting and no key is queued.
// - The wait charges 1000 cycles per turn (a polling loop), so virtual time runs on.
// - A read with no key queued made inline (no program thread, a unit test calling the
//   library directly) is a machine fault instead of a wait that nothing could end.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "devices/am186es.h"
#include "machine/machine.h"

namespace sim {

class ControllerOs {
 public:
  struct Options {
    uint8_t os_type = 0x12;
    uint32_t tick_start = 0;
    uint16_t dio_record_off = 0x0100;  // the word at 0040:007A
    uint16_t shadow = 0x0000;          // the word at 0040:007E
    size_t heap_bytes = 256 * 1024;
  };
  static constexpr uint16_t kDataSeg = 0x0040, kLedOff = 0x004C, kTickOff = 0x006C, kDioWordOff = 0x007A,
                            kShadowOff = 0x007E;
  static constexpr uint16_t kRomSeg = 0xF000, kOsTypeOff = 0x0015;
  static constexpr uint8_t kIntKeyboard = 0x16, kIntConsole = 0x29;
  static constexpr int kSlots = 8;

  ControllerOs(Machine& m, Am186esPeripherals& pb, Options o);

  void Boot();
  // Starts the program on the machine's system thread at its entry point.
  void StartProgram(std::function<int()> entry);
  bool Exited() const { return exited_; }
  int ExitStatus() const { return exit_status_; }

  // ---- keyboard
  void PushKey(uint16_t word) { keys_.push_back(word); }
  void PushText(const std::string& text);
  size_t KeysQueued() const { return keys_.size(); }
  bool WaitingForKey() const { return waiting_ && keys_.empty(); }

  // ---- console
  const std::string& Console() const { return console_; }
  void ClearConsole() { console_.clear(); }
  void SetConsoleSink(std::function<void(char)> sink) { sink_ = std::move(sink); }

  // ---- OS data
  uint32_t Ticks() const;
  void SetTicks(uint32_t t);
  uint16_t Shadow() const;
  uint32_t LedEntry(int slot) const;
  uint32_t DioEntry(int slot) const;  // through the offset at 0040:007A
  uint64_t UnexpectedInterrupts() const { return unexpected_; }
  uint32_t OwnHandler(uint8_t type) const;

 private:
  void TimerRoutine();
  void KeyboardRoutine();
  void ConsoleRoutine();
  void Unexpected(uint8_t type, bool eoi);

  Machine& m_;
  Am186esPeripherals& pb_;
  Options opt_;
  std::deque<uint16_t> keys_;
  bool waiting_ = false;
  std::string console_;
  std::function<void(char)> sink_;
  uint64_t unexpected_ = 0;
  bool exited_ = false;
  int exit_status_ = 0;
  struct Owned { uint8_t type; uint32_t address; };
  std::vector<Owned> owned_;
};

}  // namespace sim

// The slot controller's backplane: its latches and inputs on the 8-bit I/O bus.
//
// Registers (from the backplane's wiring):
//   0000h write  latch A: bits 0-3 select slots 0-3, bit 4 A9, bit 5 A12, bit 6 B1A5, bit 7 B1A6
//   01E0h write  latch B: bits 0-3 enable slot interrupt lines 0-3, bits 4-7 select slots 4-7
//   01C0h read   bits 0-3 the slot interrupt lines, bits 4-7 the backplane code (5: eight slots)
//   0100h read   the complement of the controller's network identifier
// The slot I/O windows are not part of this model: whatever sits in a slot (a digital I/O
// module, or nothing) answers at the slot's window addresses on the bus itself.
//
// Models:
// - Both latches hold the last byte written. Which slots are selected (bits 0-3 of latch A,
//   bits 4-7 of latch B) is evaluated after every latch write and kept as a history, so the
//   order in which a driver changes the two latches can be checked. Exactly one selected
//   slot is the route: the controller's serial port 0 reaches that slot's backplane line.
//   None selected, or more than one, routes nothing; more than one is also recorded as a
//   fault (DoubleSelections) that tests can assert on. A slot beyond the backplane's count
//   (slots 4-7 of a four-slot backplane) is selectable but routes nothing.
// - Slot interrupt lines 0-3: a rising request from a slot sets the line's latch while its
//   enable bit (latch B bit n) is 1; the line reads 1 at 01C0h while latched. Writing the
//   enable bit 0 clears the latch and holds requests off until it is 1 again.
// - The lines A9, A12, B1A5 and B1A6 are outputs only; their levels can be read by tests.
//
// Not modelled: what drives the slot interrupt requests on a real module, the lines' wiring
// to the processor's interrupt inputs (no library routine uses it), settling times after a
// route change.
//
// Choices:
// - Reading 0000h or 01E0h returns FFh (write-only latches; the bus floats high), and a
//   write to 01C0h or 0100h is ignored; both draw one warning per port.
// - A 16-bit access is two byte accesses, low address first.
// - At power-up latch A and latch B hold the board's initial values; the board takes latch
//   A from the OS shadow, so the two agree.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "machine/machine.h"

namespace sim {

class Backplane : public PortDevice {
 public:
  static constexpr uint16_t kLatchA = 0x0000, kNetId = 0x0100, kSlotInt = 0x01C0, kLatchB = 0x01E0;
  static constexpr uint8_t kCodeEightSlots = 5;
  static constexpr int kSlots = 8, kIntLines = 4;
  static constexpr int kNone = -1;

  struct Options {
    uint8_t code = kCodeEightSlots;  // backplane code, bits 4-7 of 01C0h
    uint8_t net_id = 0;
    uint8_t latch_a = 0x00;
    uint8_t latch_b = 0x0F;
  };
  // One evaluation of the selection, after a latch write.
  struct Selection {
    Time time;
    uint16_t port;  // the latch written
    uint8_t value;
    uint8_t slots;  // bit k: slot k selected
  };

  Backplane(Machine& m, Options o);
  explicit Backplane(Machine& m) : Backplane(m, Options{}) {}

  void Reset();

  // ---- register access (PortDevice)
  uint8_t ReadB(uint16_t port) override;
  void WriteB(uint16_t port, uint8_t v) override;

  // ---- the route
  // The slot that serial port 0 reaches, or kNone.
  int Route() const { return route_; }
  // Called whenever the route changes, with the new route (kNone for none).
  void OnRouteChange(std::function<void(int slot)> fn) { on_route_ = std::move(fn); }
  uint8_t SelectedSlots() const;
  const std::vector<Selection>& History() const { return history_; }
  // Evaluations that found more than one slot selected.
  const std::vector<Selection>& DoubleSelections() const { return doubles_; }
  int SlotCount() const { return opt_.code == kCodeEightSlots ? 8 : 4; }

  // ---- lines and inputs
  uint8_t LatchA() const { return latch_a_; }
  uint8_t LatchB() const { return latch_b_; }
  bool A9() const { return latch_a_ & 0x10; }
  bool A12() const { return latch_a_ & 0x20; }
  bool B1A5() const { return latch_a_ & 0x40; }
  bool B1A6() const { return latch_a_ & 0x80; }
  // A slot's interrupt request on line n (0-3); a rising request latches the line.
  void SetIntRequest(int line, bool active);
  bool IntLatched(int line) const { return int_latched_[line]; }

 private:
  void Evaluate(uint16_t port, uint8_t v);
  void Warn(uint16_t port, const char* what);

  Machine& m_;
  Options opt_;
  uint8_t latch_a_ = 0, latch_b_ = 0;
  bool int_request_[kIntLines] = {}, int_latched_[kIntLines] = {};
  int route_ = kNone;
  std::function<void(int)> on_route_;
  std::vector<Selection> history_, doubles_;
  std::set<uint16_t> warned_;
};

}  // namespace sim

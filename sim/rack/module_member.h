// A firmware image as a member of a rack: the module board runs in the windows the rack
// grants; its host link (serial port 1) and its CAN controller reach the rack over the
// member link (member_link.h) instead of a socket and a bus of its own.
//
// - The CAN controller is connected to a RackCanPort: what the controller asks of a bus
//   (withdraw, listen, a frame to send) goes to the rack stamped in virtual time, and the
//   rack's bus answers with notes, which the port applies to the controller at the start of
//   the next window, at the times the bus made them.
// - The host link: raw bytes from an outside attachment are held until the module
//   listens, then put on the line at the port's settings (as the image runner does);
//   characters from another member's serial port (the controller's) are drawn on the line
//   as they were sent, at their rate and format. Every character the module sends goes to
//   the rack with the port's rate and format.
// - The window hand-over is made on the image's own thread, at the first preemption point
//   at or after the window's end, so a window costs no switch between threads.
// - A restart (far call to FFFF:0000): the devices finish what they were doing (in
//   windows run from the driving thread), the controller leaves the bus, the EEPROM file is
//   saved, and the process executes itself again; the shared block carries the clock base
//   and the bus session across.
#pragma once
#include <functional>

#include "devices/can_bus.h"
#include "member_link.h"
#include "runner/options.h"

namespace rack {

// The member's end of the rack's CAN bus, as the medium a controller model is on.
class RackCanPort : public sim::CanMedium {
 public:
  RackCanPort(sim::Machine& m, MemberLink& link) : m_(m), link_(link) {}
  sim::Machine& M() override { return m_; }
  void Attach(sim::CanNode* n) override { node_ = n; }
  void Detach(sim::CanNode* n) override;
  void Kick(sim::CanNode*) override { Sample(); }
  void Withdraw(sim::CanNode*) override;
  void Listen(sim::CanNode*) override;

  // Applies one note of the rack's bus to the node; a note made before the node last left
  // the bus belongs to an earlier session on it and only counts as applied.
  void Deliver(const CanNote& note);
  // Reports the node's state when it differs from the last report.
  void Sample();
  // Leaves the bus for good (before a re-execution).
  void Leave();

 private:
  sim::Machine& m_;
  MemberLink& link_;
  sim::CanNode* node_ = nullptr;
  bool reported_ = false;
  CanState last_{};
};

// Runs the image `entry` as a rack member (the image executable's --member mode).
int RunModuleMember(const sim::RunnerOptions& opt, char** argv, std::function<int()> entry);

}  // namespace rack

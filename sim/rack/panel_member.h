// The panel program as a member of a rack (rack_protocol.h): its clock is the rack's,
// window by window, and its line's serial port is the panel's byte link (kLinkHost),
// which the rack joins to the backplane line of the slot it selects.
//
// - RunUntil(t) takes windows until t: at each window's end the characters sent so far
//   and the selection go to the rack, the characters of the modules come back stamped
//   and reach the port's receive side when their stop bit is in.
// - A byte written takes its time on the line: 10 bits at the port's rate (8 data bits,
//   no parity, one stop bit as the programs open it), one after the other; a character
//   goes to the rack in the window in which it starts.
// - A received character is taken when it was sent at the port's format and within 3 %
//   of its rate (the module's 114900 baud against the panel's 115200 are 0.26 % apart);
//   others are dropped, as a receiver would garble them.
// - While the program waits for its user without letting time pass (the text view of a
//   --fast run waiting for its next command), the member holds its window and the whole
//   rack waits with it.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "member_link.h"
#include "panelworld.h"

namespace rack {

class PanelMember : public panel::World {
 public:
  // `port`: the panel's backplane port (0 on Lumo, 1 on Tarvo).
  PanelMember(MemberLink& link, int port, bool paced);
  // The end of the program: what is still queued goes out, the member leaves.
  void Finish();

  panel::Micros Now() const override { return panel::Micros(now_ / sim::kUs); }
  void RunUntil(panel::Micros t) override;
  bool Paced() const override { return paced_; }
  void PortOpen(int port, const panel::PortSettings& s) override;
  void PortClose(int port) override;
  void PortWrite(int port, const uint8_t* bytes, size_t n) override;
  void SelectSlot(int slot) override;

 private:
  bool NextWindow();
  void TakeInputs();
  void PutOutputs();
  void DeliverDue();
  MemberLink& link_;
  int port_;
  bool paced_;
  bool in_window_ = false, open_ = false;
  Time now_ = 0, end_ = 0;
  Time bit_ = 0, tx_free_ = 0;
  panel::PortSettings settings_;
  std::deque<LinkChar> tx_;
  std::vector<LinkChar> rx_;  // by end time
  int select_ = -1;
  bool select_changed_ = false, rate_changed_ = false;
};

}  // namespace rack

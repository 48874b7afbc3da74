// A module's CAN controller as a node on the rack's bus. The controller itself runs in
// the module's process; this node answers the bus's questions from what the module last
// reported (CanState) and passes every call of the bus on to the module as a CanNote.
//
// A module learns of a note only in the next window, and reports what it did about it
// after that, so the node foresees what the controller does on its own at each note,
// by the same rules the controller model follows: a frame sent or a single shot ended is
// no longer requested, the error counters move (error passive, bus-off), a passive
// transmitter suspends, a listening controller joins the bus when it is integrated. Each
// report carries the number of notes the module has applied; the notes after it are
// foreseen again on top of the report. What the firmware does in reply (a new frame
// after a transmit interrupt, reset mode) reaches the bus a window later than on one
// clock: that is the rack's rounding of reactions shorter than a window.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "devices/can_bus.h"
#include "rack_protocol.h"

namespace rack {

class BusProxy : public sim::CanNode {
 public:
  BusProxy(sim::CanBus& bus, std::string name, std::function<void(const CanNote&)> to_member);
  ~BusProxy() override;

  // At the report's time: the module's state, and its commands.
  void Report(const CanState& s);
  void Command(CanCommandKind kind);
  // The module has left for good: off the bus, and what it still reported is ignored.
  void Retire();

  std::string NodeName() const override { return name_; }
  sim::Time BitTime() const override { return view_.bit_time; }
  double Tolerance() const override { return view_.tolerance; }
  bool FollowsAnyRate() const override { return view_.follows_any_rate; }
  bool OnBus() const override { return view_.on_bus && !view_.err.bus_off; }
  bool Acknowledges() const override { return view_.acknowledges && OnBus(); }
  bool ErrorActive() const override { return view_.err.Active(); }
  const sim::CanFrame* TxRequest(sim::Time t) override;
  void TxStarted(sim::Time t) override;
  void TxDone(sim::Time t) override;
  void TxFailed(sim::CanError e, sim::Time t) override;
  void ArbitrationLost(int bit, sim::Time t) override;
  void RxStarted(sim::Time t) override;
  void RxDone(const sim::CanFrame& f, sim::Time t) override;
  void RxFailed(sim::CanError e, sim::Time t) override;
  void Integrated(sim::Time t) override;
  void BusGone() override { bus_ = nullptr; }

 private:
  struct View {
    sim::Time bit_time = 0;
    double tolerance = 0.005;
    bool follows_any_rate = false, on_bus = false, acknowledges = false, retries = true;
    bool has_frame = false;
    sim::CanFrame frame;
    sim::CanErrorCounters err;
    sim::Time resume_at = 0;
  };
  void Send(CanNote n);
  static void Foresee(View* v, const CanNote& n);
  void WakeAt(sim::Time t);

  sim::CanBus* bus_;
  std::string name_;
  std::function<void(const CanNote&)> to_member_;
  uint64_t sent_ = 0;
  std::deque<CanNote> unapplied_;
  View view_;
  sim::EventQueue::Id wake_ = 0;
  bool retired_ = false;
};

}  // namespace rack

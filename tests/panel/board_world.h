// A panel controller's world holding one module board, in the test's process: the line's
// backplane port reaches the board's host link when the module's slot is selected, and
// the panel's clock is the board's virtual clock, so a library's wait runs the module.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "boards/module_board.h"
#include "devices/can_bus.h"
#include "panelmaker.h"
#include "panelworld.h"

namespace paneltest {

class BoardWorld : public panel::World {
 public:
  BoardWorld(sim::ModuleBoard& board, int slot, int port) : board_(board), slot_(slot), port_(port) {
    board_.HostLine().Host().OnReceive([this](const sim::LineChar& c) {
      if (open_ && selected_ == slot_ && !c.brk) Deliver(port_, uint8_t(c.data));
    });
  }
  ~BoardWorld() override { board_.HostLine().Host().OnReceive(nullptr); }

  panel::Micros Now() const override { return panel::Micros(board_.M().Now() / sim::kUs); }
  void RunUntil(panel::Micros t) override {
    const sim::Time target = sim::Time(t) * sim::kUs;
    if (target > board_.M().Now()) board_.RunFor(target - board_.M().Now());
  }
  void PortOpen(int port, const panel::PortSettings& s) override {
    if (port != port_) return;
    open_ = true;
    sim::SerialFormat f;
    f.data_bits = uint8_t(s.data_bits);
    f.parity = sim::SerialFormat::Parity(s.parity);
    board_.HostLine().Host().SetRate(s.baud);
    board_.HostLine().Host().SetFormat(f);
  }
  void PortClose(int port) override {
    if (port == port_) open_ = false;
  }
  void PortWrite(int port, const uint8_t* b, size_t n) override {
    if (port == port_ && open_ && selected_ == slot_) board_.HostLine().Host().Send(std::string(b, b + n));
  }
  void SelectSlot(int slot) override { selected_ = slot; }

 private:
  sim::ModuleBoard& board_;
  int slot_, port_;
  int selected_ = -1;
  bool open_ = false;
};

// A test with a module board in `slot`, a CAN node on its bus, and the panel's world over
// the board (its libraries on `port`) while the test lives; the maker's libraries start afresh.
struct BoardInSlot : ::testing::Test {
  sim::ModuleBoard board;
  sim::CanTestPeer node{board.Bus(), "node"};
  BoardWorld world;

  BoardInSlot(int slot, int port) : world(board, slot, port) {
    panel::maker::Reset();
    panel::SetWorld(&world);
  }
  ~BoardInSlot() override {
    panel::maker::Reset();
    panel::SetWorld(nullptr);
  }
  // The module's start-up.
  void StartModule() {
    board.Start();
    board.RunFor(100 * sim::kMs);
  }
};

}  // namespace paneltest

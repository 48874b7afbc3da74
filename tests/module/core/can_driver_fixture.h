// The module board with a test peer on its CAN bus, the CAN driver called from the test
// thread as program context (interrupts are taken at its target calls).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "can_hooks.h"
#include "canchip.h"
#include "canpio.h"
#include "canqueue.h"
#include "target.h"

namespace cantest {

using sim::CanBus;
using sim::CanFrame;
using sim::CanTestPeer;
using sim::kMs;
using sim::kUs;
using sim::Time;

// One frame in the fields ReadCanMsg gives.
struct Msg {
  uint8_t ext = 0, rtr = 0, len = 0;
  uint32_t id = 0;
  uint8_t data[8] = {};
};

// One module board with a peer; construct one at a time (the last machine built is the
// one the target interface talks to).
struct Bench {
  sim::ModuleBoard board;
  sim::Machine& m = board.M();
  sim::Sja1000& can = board.Can();
  CanTestPeer peer{board.Bus(), "peer"};
  int int0 = -1;

  explicit Bench(sim::ModuleBoard::Options o = {}) : board(o) {
    board.Os().Boot();
    int0 = board.Pb().Pic().SourceOfType(0x0C);
  }

  // The start-up's controller steps at a table rate with the accept-all filter.
  void Up(uint32_t rate = 1000000) {
    InitCanPio();
    ASSERT_EQ(InitCanChip(), 0);
    ASSERT_EQ(SetCanBaud(rate, 0, 0), 0);
    ASSERT_EQ(SetCanAccMask(0, 0xFFFFFFFFu), 0);
    peer.SetBitRate(rate);
    Idle(20 * (sim::kSec / rate));
  }
  // Program context with nothing to do: interrupts are taken as they come.
  void Idle(Time t) {
    Time until = m.Now() + t;
    while (m.Now() < until) InPortB(0x80);
  }
  // Idles until the peer has received n frames in all (or the time is up).
  void IdleUntilPeerHas(size_t n, Time limit = 500 * kMs) {
    Time until = m.Now() + limit;
    while (peer.Received().size() < n && m.Now() < until) InPortB(0x80);
  }
  std::vector<Msg> Drain() {
    std::vector<Msg> v;
    Msg x;
    while (ReadCanMsg(&x.ext, &x.id, &x.rtr, &x.len, x.data) == 0) v.push_back(x);
    return v;
  }
  // Keeps INT0 requests pending in the interrupt controller (the test's own switch).
  void HoldInt0(bool hold) { board.Pb().Pic().SetMasked(int0, hold); }

  // The controller port accesses in the trace from index `from`, as "W0=01" / "R0";
  // with program_only, those of interrupt handlers are left out.
  std::vector<std::string> CanAccesses(size_t from = 0, bool program_only = false) {
    std::vector<std::string> v;
    const auto& t = m.Ports().Trace();
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i].port > 0x1F || (program_only && t[i].depth > 0)) continue;
      char buf[16];
      if (t[i].write) std::snprintf(buf, sizeof buf, "W%u=%02X", unsigned(t[i].port), unsigned(t[i].value));
      else std::snprintf(buf, sizeof buf, "R%u", unsigned(t[i].port));
      v.push_back(buf);
    }
    return v;
  }
  uint32_t Vector0C() { return m.Mem().Vector(0x0C); }
};

// Runs `step` until the transmit chain is idle with its queue empty (at most 100000 steps).
inline void WaitTxIdle(const std::function<void()>& step) {
  for (int i = 0; i < 100000 && !(bTxIdle && TxHead == TxTail); ++i) step();
  ASSERT_TRUE(bTxIdle && TxHead == TxTail);
}

inline CanFrame Seq(uint32_t n) { return CanFrame::Std(n & 0x7FF, {uint8_t(n >> 8), uint8_t(n)}); }
inline uint32_t SeqOf(const Msg& x) { return (uint32_t(x.data[0]) << 8) | x.data[1]; }
inline uint32_t SeqOf(const CanFrame& f) { return (uint32_t(f.data[0]) << 8) | f.data[1]; }
// The sequence numbers 0 to n - 1, as a run of Seq frames should arrive.
inline std::vector<uint32_t> Upto(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace cantest

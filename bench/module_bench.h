// The module board running the firmware image a benchmark links, in the benchmark's own
// process: a configuration store at 1 Mbit/s with the accept-all filter and replies on,
// a host on the serial line at the port's own rate and format, and a node on the bus
// that follows the module's rate and acknowledges. Figures come from virtual time, so
// they are the same on every host; only the wall-clock ones depend on the machine.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "devices/can_bus.h"
#include "stored_config.h"

namespace bench {

using sim::CanFrame;
using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::Machine;
using sim::ModuleBoard;
using sim::Time;

inline ModuleBoard::Options StoredOptions() {
  ModuleBoard::Options o;
  o.eeprom_content = storedcfg::Eeprom(storedcfg::OneMbitAcceptAll());
  o.keep_pio_writes = false;  // as the image executables run
  o.keep_can_log = false;
  return o;
}

[[noreturn]] inline void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

struct ModuleBench {
  ModuleBoard board{StoredOptions()};
  Machine& m = board.M();
  sim::SerialHost& host = board.HostLine().Host();
  sim::CanTestPeer node{board.Bus(), "node"};

  ModuleBench() { node.FollowRateOf(&board.Can()); }

  // Starts the image and runs through its start-up; the host then talks at the rate
  // and in the format the port was set to.
  void Boot(std::function<int()> entry = {}) {
    if (entry) board.Start(entry);
    else board.Start();
    Run(100 * kMs);
    board.HostFollowsPort(true);
  }
  void Run(Time d) {
    if (board.RunFor(d) != Machine::StopReason::kDeadline)
      Die(m.Faults().empty() ? "the image stopped" : m.Faults().back());
  }
  bool RunUntil(const std::function<bool()>& done, Time limit) {
    Machine::StopReason r = board.RunUntil(done, limit);
    if (r != Machine::StopReason::kCondition && r != Machine::StopReason::kDeadline)
      Die(m.Faults().empty() ? "the image stopped" : m.Faults().back());
    return r == Machine::StopReason::kCondition;
  }
  // Serial port 1's rate in baud, and the time of one byte on the wire.
  double LineRate() { return double(sim::kSec) / double(board.Serial(1).BitTime()); }
  Time ByteTime() { return Time(board.Serial(1).Format().FrameBits()) * board.Serial(1).BitTime(); }
  // What the host received from index `from` on.
  std::string TextFrom(size_t from) const {
    std::string s;
    const auto& rx = host.Received();
    for (size_t i = from; i < rx.size(); ++i) s += char(rx[i].data);
    return s;
  }
};

// Wall-clock seconds of fn.
inline double WallSeconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Seconds(Time t) { return double(t) / double(sim::kSec); }

// A standard data frame (123h unless told) whose eight data bytes are the hexadecimal
// digits of n, so a text line or a record shows which frame it was.
inline CanFrame Numbered(uint32_t n, uint32_t id = 0x123) {
  // By hand rather than with snprintf: the simulation-speed run makes one every 250 us,
  // and the formatter would be a measurable share of the busy module's wall time.
  static const char kHex[] = "0123456789ABCDEF";
  CanFrame f = CanFrame::Std(id, {});
  f.dlc = 8;
  for (int i = 0; i < 8; ++i) f.data[i] = uint8_t(kHex[(n >> (28 - 4 * i)) & 0xF]);
  return f;
}

inline bool NumberOf(const uint8_t* digits, uint32_t* n) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    char c = char(digits[i]);
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  *n = v;
  return true;
}

}  // namespace bench

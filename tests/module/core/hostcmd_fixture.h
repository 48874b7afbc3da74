// The running image on the module board as a bench engineer sees it: a host on the
// serial line, a peer node on the CAN bus, the LEDs and the EEPROM. The image's user
// hooks record what the core hands them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "stored_config.h"

namespace hosttest {

using sim::CanFrame;
using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::Time;

// What the user hooks of the test image saw.
struct UserCall {
  char kind;  // 'L' for a "_" line, 'B' for a "|" frame
  uint16_t len;
  std::string bytes;  // len bytes from the buffer, plus the byte after them
};
extern std::vector<UserCall> g_user_calls;

// A configuration store: 1 Mbit/s from the table, accept all, quiet and single-frame off.
inline std::vector<uint8_t> StoreWith(uint8_t quiet = 0, uint8_t single = 0, uint8_t index = 11) {
  storedcfg::Config c;
  c.can_index = index;
  c.quiet = quiet;
  c.single = single;
  return storedcfg::Eeprom(c);
}

inline sim::ModuleBoard::Options BoardWith(std::vector<uint8_t> store, bool watchdogs = false) {
  sim::ModuleBoard::Options o;
  o.eeprom_content = std::move(store);
  if (watchdogs) {
    o.cpu_watchdog = sim::ModuleBoard::kCpuWatchdog;
    o.pio9_timeout = sim::ModuleBoard::kPio9Watchdog;
  }
  return o;
}

struct Module : ::testing::Test {
  sim::ModuleBoard board;
  sim::SerialHost& host = board.HostLine().Host();
  sim::CanTestPeer peer{board.Bus(), "peer"};

  explicit Module(std::vector<uint8_t> store = StoreWith(), bool watchdogs = false)
      : board(BoardWith(std::move(store), watchdogs)) {
    g_user_calls.clear();
    peer.FollowRateOf(&board.Can());
    board.Start();
    board.RunFor(50 * kMs);
    FollowLink();
  }
  // The host follows the module's serial port settings (the rate its divisor gives).
  void FollowLink() { board.HostFollowsPort(); }

  // Sends a command and returns what the module answered: everything up to a carriage
  // return followed by a quiet line, or what came within `wait` of silence.
  std::string Ask(const std::string& cmd, Time wait = 50 * kMs) {
    host.ClearReceived();
    host.Send(cmd);
    Settle(wait);
    return host.ReceivedText();
  }
  // Runs until the host has sent everything, then until the module's answer is complete:
  // a carriage return and three byte times of quiet, or `wait` without any byte.
  void Settle(Time wait = 50 * kMs) {
    board.RunUntil([&] { return !host.Sending(); }, 10 * kSec);
    const Time byte_time = Time(10.0 * double(sim::kSec) / host.Rate());
    const Time done_quiet = 3 * byte_time > kMs ? 3 * byte_time : kMs;
    size_t seen = host.Received().size();
    Time last = board.M().Now();
    for (;;) {
      board.RunFor(kMs / 2);
      const auto& rx = host.Received();
      if (rx.size() != seen) {
        seen = rx.size();
        last = board.M().Now();
      }
      Time quiet = board.M().Now() - last;
      bool ends_line = !rx.empty() && (rx.back().data & 0x7F) == '\r';
      if ((ends_line && quiet >= done_quiet) || quiet >= wait) return;
    }
  }
  std::vector<std::string> PeerFrames() const {
    std::vector<std::string> v;
    for (const auto& r : peer.Received()) v.push_back(r.frame.ToString());
    return v;
  }
  // Frames the module completed on the bus (acknowledged), in order.
  std::vector<std::string> BusFrames() {
    std::vector<std::string> v;
    for (const auto& r : board.Bus().Log())
      if (r.outcome == sim::CanBus::Outcome::kOk && r.sender != peer.NodeName()) v.push_back(r.frame.ToString());
    return v;
  }
  void Inject(const CanFrame& f, int count = 1) {
    for (int i = 0; i < count; ++i) peer.Send(f);
    board.RunUntil([&] { return peer.Pending() == 0; }, kSec);
    board.RunFor(2 * kMs);
  }
};

}  // namespace hosttest

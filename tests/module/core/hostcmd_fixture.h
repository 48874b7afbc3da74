// The running image on the module board as a bench engineer sees it: a host on the
// serial line, a peer node on the CAN bus, the LEDs and the EEPROM. The image's user
// hooks record what the core hands them.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"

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
  std::vector<uint8_t> c(0x710, 0xFF);
  const uint8_t cfg[16] = {index, 0x00, 0x14, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, quiet, single};
  for (int i = 0; i < 16; ++i) c[0x700 + i] = cfg[i];
  return c;
}

inline sim::ModuleBoard::Options BoardWith(std::vector<uint8_t> store) {
  sim::ModuleBoard::Options o;
  o.eeprom_content = std::move(store);
  return o;
}

struct Module : ::testing::Test {
  sim::ModuleBoard board;
  sim::SerialHost& host = board.HostLine().Host();
  sim::CanTestPeer peer{board.Bus(), "peer"};

  explicit Module(std::vector<uint8_t> store = StoreWith()) : board(BoardWith(std::move(store))) {
    g_user_calls.clear();
    peer.FollowRateOf(&board.Can());
    board.Start();
    board.RunFor(50 * kMs);
    FollowLink();
  }
  // The host follows the module's serial port settings (the rate its divisor gives).
  void FollowLink() { host.SetRate(double(board.M().ClockHz()) / 16.0 / board.Serial(1).Divisor()); }

  // Sends a command and returns what the module answered within `wait` of quiet line.
  std::string Ask(const std::string& cmd, Time wait = 5 * kMs) {
    host.ClearReceived();
    host.Send(cmd);
    Settle(wait);
    return host.ReceivedText();
  }
  // Runs until the host has sent everything, then until the module has been silent for `wait`.
  void Settle(Time wait = 5 * kMs) {
    board.RunUntil([&] { return !host.Sending(); }, kSec);
    size_t seen = host.Received().size();
    Time quiet_from = board.M().Now();
    while (board.M().Now() - quiet_from < wait) {
      board.RunFor(wait / 5);
      if (host.Received().size() != seen) {
        seen = host.Received().size();
        quiet_from = board.M().Now();
      }
    }
  }
  std::vector<std::string> PeerFrames() const {
    std::vector<std::string> v;
    for (const auto& r : peer.Received()) v.push_back(r.frame.ToString());
    return v;
  }
  void Inject(const CanFrame& f, int count = 1) {
    for (int i = 0; i < count; ++i) peer.Send(f);
    board.RunUntil([&] { return peer.Pending() == 0; }, kSec);
    board.RunFor(2 * kMs);
  }
};

}  // namespace hosttest

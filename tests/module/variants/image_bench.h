// A bench for one firmware image: the module board running the image, a host on its
// serial line at the port's own rate, and a node on its CAN bus at 1 Mbit/s that
// acknowledges and records every frame the module sends.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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

constexpr int kConfigAt = int(storedcfg::kConfigAt);
// A stored configuration at 125 kbit/s with a narrow filter, quiet and single-frame
// mode off: what a host could have left behind with its settings commands.
inline std::vector<uint8_t> StoredAt125k() {
  storedcfg::Config c;
  c.can_index = 0x06;
  c.btr0 = 0x03;
  c.btr1 = 0x1C;
  c.code = 0x12345678;
  c.mask = 0x00000000;
  c.link_index = 0x07;
  c.link_data = 0x08;
  return storedcfg::Block(c);
}
// What the image leaves in bytes 0-10 at every start: 1 Mbit/s (index 11 with the
// table's pair 00h/14h), acceptance code 0, mask FFFFFFFFh.
inline std::vector<uint8_t> ForcedStore() { return {0x0B, 0x00, 0x14, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; }

// The fixed frame of the senders: standard, DLC 8, 11h 22h ... 88h.
inline CanFrame FixedFrame(uint32_t id) { return CanFrame::Std(id, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}); }

inline std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

inline std::string Printable(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n";
    else if (c < 0x20 || c > 0x7E) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else o += char(c);
  }
  return o;
}

struct ImageBench {
  ModuleBoard board;
  Machine& m = board.M();
  sim::SerialHost& host = board.HostLine().Host();
  sim::CanTestPeer node{board.Bus(), "bench"};

  explicit ImageBench(const std::vector<uint8_t>& stored = StoredAt125k()) {
    board.Eeprom().Preset(kConfigAt, stored);
    node.SetBitRate(1000000);
  }

  // Starts the image and runs through its start-up (the stores included); the host then
  // talks at the rate the port was set to.
  void Boot() {
    board.Start();
    RunFor(100 * kMs);
    ASSERT_TRUE(m.Alive()) << (m.Faults().empty() ? "" : m.Faults()[0]);
    board.HostFollowsPort();
  }
  void RunFor(Time d) {
    Machine::StopReason r = board.RunFor(d);
    ASSERT_EQ(r, Machine::StopReason::kDeadline) << (m.Faults().empty() ? "" : m.Faults()[0]);
  }
  void RunUntil(const std::function<bool()>& done, Time limit) {
    ASSERT_EQ(board.RunUntil(done, limit), Machine::StopReason::kCondition);
  }
  // The host writes bytes; the run goes on until they have left and `settle` more.
  void Host(const std::string& bytes, Time settle = 5 * kMs) {
    host.Send(bytes);
    RunFor(host.DoneAt() - m.Now() + settle);
  }
  // The bench node sends a frame; the run goes on until it is on the bus and `settle` more.
  void Inject(const CanFrame& f, Time settle = 2 * kMs) {
    size_t sent = node.Sent().size();
    node.Send(f);
    RunUntil([&] { return node.Sent().size() > sent; }, 100 * kMs);
    RunFor(settle);
  }
  std::string Text() const { return host.ReceivedText(); }
  void ClearText() { host.ClearReceived(); }
  // Frames the module put on the bus, as the bench node received them.
  std::vector<CanFrame> Frames() const {
    std::vector<CanFrame> v;
    for (const auto& r : node.Received()) v.push_back(r.frame);
    return v;
  }
  std::vector<std::string> FrameTexts() const {
    std::vector<std::string> v;
    for (const auto& r : node.Received()) v.push_back(r.frame.ToString());
    return v;
  }
  std::vector<uint8_t> StoredConfig(size_t n = 11) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(board.Eeprom().Byte(kConfigAt + int(i)));
    return v;
  }
  // The controller as the start-up left it: 1 Mbit/s, accept-all, operating mode.
  void ExpectForcedBus() {
    EXPECT_EQ(board.Can().Btr0(), 0x00);
    EXPECT_EQ(board.Can().Btr1(), 0x14);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(board.Can().Acr(i), 0x00) << "ACR" << i;
      EXPECT_EQ(board.Can().Amr(i), 0xFF) << "AMR" << i;
    }
    EXPECT_FALSE(board.Can().ResetMode());
    EXPECT_EQ(StoredConfig(), ForcedStore());
  }
};

inline std::vector<std::string> Texts(std::initializer_list<CanFrame> frames) {
  std::vector<std::string> v;
  for (const CanFrame& f : frames) v.push_back(f.ToString());
  return v;
}

}  // namespace bench

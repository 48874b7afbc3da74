// A firmware image running on the module board, driven as a host would: lines on the host
// link, frames on the board's CAN bus (where protocol peers attach), the stored settings
// preset in the EEPROM.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "devices/can_bus.h"

namespace protobench {

using sim::CanFrame;
using sim::kMs;
using sim::kSec;
using sim::Time;

// Bit-rate indexes of the module's rate table.
enum : uint8_t { kIndex125k = 6, kIndex250k = 8, kIndex500k = 9 };
constexpr uint32_t RateOfIndex(uint8_t index) {
  return index == kIndex125k ? 125000 : index == kIndex250k ? 250000 : index == kIndex500k ? 500000 : 0;
}

// An EEPROM whose configuration block holds a table bit rate, the accept-all filter and
// quiet mode on or off.
inline std::vector<uint8_t> StoredConfig(uint8_t baud_index, uint8_t quiet = 0) {
  std::vector<uint8_t> e(0x710, 0xFF);
  const uint8_t block7[16] = {baud_index, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 8, 0, quiet, 0};
  for (int i = 0; i < 16; ++i) e[0x700 + i] = block7[i];
  return e;
}

inline sim::ModuleBoard::Options BoardWith(uint8_t baud_index, uint8_t quiet = 0) {
  sim::ModuleBoard::Options o;
  o.eeprom_content = StoredConfig(baud_index, quiet);
  return o;
}

struct ImageBench {
  sim::ModuleBoard board;
  sim::SerialHost& host = board.HostLine().Host();
  size_t bus_mark = 0;

  explicit ImageBench(const sim::ModuleBoard::Options& o) : board(o) {}

  // Starts the image and waits out its start-up.
  void Start() {
    board.Start();
    board.RunFor(50 * kMs);
    host.SetRate(double(board.M().ClockHz()) / 16.0 / board.Serial(1).Divisor());
    host.ClearReceived();
    bus_mark = board.Bus().Log().size();
  }
  // Sends the line with its CR and runs until the line has been sent and `settle` more:
  // long enough for the command, its frames, a peer's answer and its printed line.
  // Returns what the module sent on the host link meanwhile.
  std::string Line(const std::string& text, Time settle = 20 * kMs) {
    host.ClearReceived();
    bus_mark = board.Bus().Log().size();
    host.Send(text + "\r");
    Run(host.DoneAt() - board.M().Now() + settle);
    return host.ReceivedText();
  }
  void Run(Time t) { ASSERT_EQ(board.RunFor(t), sim::Machine::StopReason::kDeadline); }
  // Frames that went on the bus since the last Line, by whom and as what (can-utils
  // notation), only those sent without error.
  std::vector<std::string> FramesBy(const std::string& sender) {
    std::vector<std::string> v;
    const auto& log = board.Bus().Log();
    for (size_t i = bus_mark; i < log.size(); ++i)
      if (log[i].sender == sender && log[i].outcome == sim::CanBus::Outcome::kOk) v.push_back(log[i].frame.ToString());
    return v;
  }
  std::vector<std::string> ModuleFrames() { return FramesBy("module"); }
  // Every attempt since the last Line, also the failed ones.
  size_t BusAttempts() { return board.Bus().Log().size() - bus_mark; }
};

}  // namespace protobench

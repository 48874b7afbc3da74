// A firmware image running on the module board, driven as a host would: lines on the host
// link, frames on the board's CAN bus (where protocol peers attach), the stored settings
// preset in the EEPROM.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "devices/can_bus.h"
#include "stored_config.h"

namespace protobench {

using sim::CanFrame;
using sim::kMs;
using sim::kSec;
using sim::Time;

// Bit-rate indexes of the module's rate table.
enum : uint8_t { kIndex125k = 6, kIndex250k = 8, kIndex500k = 9 };

// An EEPROM of `size` bytes whose configuration block holds a table bit rate, the
// accept-all filter and quiet mode on or off.
inline std::vector<uint8_t> StoredConfig(uint8_t baud_index, uint8_t quiet = 0, size_t size = 0) {
  storedcfg::Config c;
  c.can_index = baud_index;
  c.btr0 = c.btr1 = 0;
  c.link_data = 8;
  c.quiet = quiet;
  return storedcfg::Eeprom(c, size);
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
    board.HostFollowsPort();
    host.ClearReceived();
    bus_mark = board.Bus().Log().size();
  }
  // Sends the line with its CR and runs until the line has been sent and `settle` more:
  // long enough for the command, its frames, a peer's answer and its printed line.
  // Returns what the module sent on the host link meanwhile.
  std::string Line(const std::string& text, Time settle = 20 * kMs) {
    host.ClearReceived();
    bus_mark = board.Bus().Log().size();
    Send(text + "\r", settle);
    return host.ReceivedText();
  }
  // Sends the bytes as they are and runs until they have been sent and `settle` more.
  void Send(const std::string& bytes, Time settle = 20 * kMs) {
    host.Send(bytes);
    Run(host.DoneAt() - board.M().Now() + settle);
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

using Frames = std::vector<std::string>;

// A line from the host, the frames the module sends for it and what comes back.
struct Row {
  const char* what;
  const char* line;
  Frames sent;       // by the module, can-utils notation
  std::string text;  // on the host link: reply or the peer's answer as printed
};

inline void Check(ImageBench& img, const Row& r) {
  EXPECT_EQ(img.Line(r.line), r.text) << r.what << ": " << r.line;
  EXPECT_EQ(img.ModuleFrames(), r.sent) << r.what << ": " << r.line;
}

// A line the image refuses, with its reply.
struct RefusalRow {
  const char* what;
  const char* line;
  std::string reply;
};

// On a started image whose stored quiet mode is `quiet`: every refusal gives its reply
// and sends nothing, and the send counter stays at 0.
inline void CheckRefusals(ImageBench& img, uint8_t quiet, const std::vector<RefusalRow>& rows) {
  ASSERT_EQ(img.Line("X"), quiet ? "" : "?04\r") << "the core's own error reply shows the stored quiet mode";
  for (const RefusalRow& r : rows) {
    EXPECT_EQ(img.Line(r.line), r.reply) << r.what << ", quiet " << int(quiet);
    EXPECT_EQ(img.BusAttempts(), 0u) << r.what << ", quiet " << int(quiet);
  }
  EXPECT_EQ(img.Line("_Ts"), "Total send CAN message:0\r") << "quiet " << int(quiet);
}

}  // namespace protobench

// The rack's options and its --help text.
#pragma once
#include <string>
#include <vector>

#include "machine/time.h"

namespace rack {

constexpr int kSlots = 8;

struct RackOptions {
  enum class Line { kNone, kStdio, kPty, kUnix };
  struct Slot {
    std::string image;   // empty: no module in the slot
    std::string eeprom;  // empty: the EEPROM lives and dies with the module's process
    Line line = Line::kNone;
    std::string line_path;  // kUnix
  };
  Slot slots[kSlots];
  std::string can_path;    // empty: no CAN socket
  std::string trace_path;  // empty: no trace
  bool fast = false;
  sim::Time duration = sim::kNever;
};

enum class RackParse { kRun, kHelp, kError };

// `images`: the firmware images the rack knows. On kError, `error` is one line.
RackParse ParseRackOptions(int argc, char** argv, const std::vector<std::string>& images, RackOptions* o,
                           std::string* error);
std::string RackUsage(const std::string& program, const std::vector<std::string>& images);

}  // namespace rack

// The rack's options and its --help text.
#pragma once
#include <string>
#include <vector>

#include "machine/time.h"
#include "runner/options.h"

namespace rack {

constexpr int kSlots = 8;

struct RackOptions {
  enum class Line { kNone, kStdio, kPty, kUnix };
  struct Slot {
    std::string image;   // empty: no module in the slot
    std::string eeprom;  // empty: the EEPROM lives and dies with the module's process
    std::string clock;   // the module board's clock in MHz (20, 40, 80); empty: the image's default
    Line line = Line::kNone;
    std::string line_path;  // kUnix
  };
  Slot slots[kSlots];
  std::string controller;  // the controller position's program; empty: no controller
  std::vector<sim::DioSpec> dios;     // --dio: digital I/O modules of the controller board
  std::vector<std::string> dio_args;  // their values, passed on to the controller
  Line console = Line::kStdio;  // the controller's keyboard and screen
  std::string console_path;     // kUnix
  std::vector<sim::ComSpec> coms;     // the controller's COM1 to COM4 attached to the outside
  std::vector<std::string> com_args;  // their --com values, as the controller member takes them
  std::string panel;       // the panel program in the controller position (empty: none)
  std::string panel_view;  // its view: "window", "text" or empty (its own choice)
  std::string can_path;    // empty: no CAN socket
  std::string trace_path;  // empty: no trace
  bool fast = false;
  sim::Time duration = sim::kNever;
};

enum class RackParse { kRun, kHelp, kError };

// `images`: the firmware images the rack knows; `programs`: the controller programs. On
// kError, `error` is one line.
RackParse ParseRackOptions(int argc, char** argv, const std::vector<std::string>& images,
                           const std::vector<std::string>& programs, RackOptions* o, std::string* error);
std::string RackUsage(const std::string& program, const std::vector<std::string>& images,
                      const std::vector<std::string>& programs);

}  // namespace rack

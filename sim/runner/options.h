// The options every firmware image executable takes, and its --help text.
#pragma once
#include <string>

#include "boards/module_board.h"

namespace sim {

struct RunnerOptions {
  enum class Line { kStdio, kPty, kUnix };
  Line line = Line::kStdio;
  std::string line_path;  // kUnix
  std::string can_path;   // empty: no CAN socket, the module is alone on its bus
  std::string eeprom_path;  // empty: the EEPROM lives and dies with the process
  ModuleBoard::Clock clock = ModuleBoard::Clock::k40MHz;
  int os_type = -1;
  bool fast = false;
  Time duration = kNever;  // --for
  bool member = false;     // --member: started by a rack, which owns the links and the time
};

enum class ParseResult { kRun, kHelp, kError };

// "unix:PATH" for `option`: the path, or false with a one-line message.
bool SocketSpec(const std::string& option, const std::string& v, std::string* path, std::string* error);

// On kError, `error` holds a one-line message (without the program name).
ParseResult ParseRunnerOptions(int argc, char** argv, RunnerOptions* o, std::string* error);
std::string RunnerUsage(const std::string& program);

}  // namespace sim

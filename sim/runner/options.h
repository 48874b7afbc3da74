// The options every firmware image executable takes, and its --help text.
#pragma once
#include <string>
#include <vector>

#include "boards/module_board.h"

namespace sim {

// A controller port COM1 to COM4 attached to the outside (--com N=stdio|pty|unix:PATH).
struct ComSpec {
  enum class Kind { kStdio, kPty, kUnix };
  int com = 1;  // 1 to 4
  Kind kind = Kind::kStdio;
  std::string path;  // kUnix
};

// Parses the value of --com, "N=stdio", "N=pty" or "N=unix:PATH"; adds it to `specs`.
// False with a one-line error for a bad value, a port given twice, two ports on standard
// input and output, or a socket path another port already has.
bool AddComSpec(const std::string& value, std::vector<ComSpec>* specs, std::string* error);


// A digital I/O module in a slot of the controller board with its input pins at fixed
// levels (--dio N=HEX).
struct DioSpec {
  int slot = 0;         // 0 to 7
  uint32_t inputs = 0;  // the input pins' levels, bit i for input i
};

// Parses the value of --dio, "N=HEX" (N a slot 0 to 7, HEX up to eight hex digits); adds it
// to `specs`. False with a one-line error for a bad value or a slot given twice.
bool AddDioSpec(const std::string& value, std::vector<DioSpec>* specs, std::string* error);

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
  std::vector<ComSpec> coms;  // --com: controller programs only
  std::vector<DioSpec> dios;  // --dio: controller programs only
};

enum class ParseResult { kRun, kHelp, kError };

// "unix:PATH" for `option`: the path, or false with a one-line message.
bool SocketSpec(const std::string& option, const std::string& v, std::string* path, std::string* error);

// On kError, `error` holds a one-line message (without the program name).
ParseResult ParseRunnerOptions(int argc, char** argv, RunnerOptions* o, std::string* error);
std::string RunnerUsage(const std::string& program);

// A run refused: "PROGRAM: WHY" on standard error; returns the exit status 2.
int RefuseRun(const std::string& program, const std::string& why);
// A runner's command line: `program` gets argv[0] without its folders and `o` the options.
// Returns -1 to run; else the exit status: 0 after --help printed usage(program), 2 after
// an error was said.
int ParseCommandLine(int argc, char** argv, std::string (*usage)(const std::string&), std::string* program,
                     RunnerOptions* o);

}  // namespace sim

/*
 * Turns the command line into RunnerOptions, or into a message and an exit status.
 * ParseCommandLine is the entry: it finds the program's name, has ParseRunnerOptions walk the
 * arguments, and prints help or the error. Values with a syntax of their own go to SocketSpec,
 * AddComSpec and AddDioSpec, which report failure by returning false with the text in `error`.
 * Nothing is opened or created here, so a refused command line leaves no trace on the system.
 */
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fds.h"

namespace sim {

// Takes "unix:/tmp/a" apart and gives "/tmp/a"; `option` only names the culprit in the message.
// Whether the path can be used shows later, when it is bound. After a failure `path` may already
// hold the text that was too long.
bool SocketSpec(const std::string& option, const std::string& v, std::string* path, std::string* error) {
  // rfind from position 0 can match only at the start, so this is a prefix test. Size 5 is "unix:"
  // with no path behind it.
  if (v.rfind("unix:", 0) != 0 || v.size() == 5) {
    *error = option + ": expected unix:PATH, got '" + v + "'";
    return false;
  }
  *path = v.substr(5);
  // Checked here because a longer path does not fit a socket address; the user then hears which
  // option was wrong.
  if (path->size() > kMaxSocketPath) {
    *error = option + ": socket path longer than " + std::to_string(kMaxSocketPath) + " bytes";
    return false;
  }
  return true;
}

// Parses one port, such as "2=unix:/tmp/a" into COM 2, kind kUnix and path "/tmp/a". The list
// grows only after all checks have passed, so a refused value leaves it as it was.
bool AddComSpec(const std::string& value, std::vector<ComSpec>* specs, std::string* error) {
  ComSpec s;
  // The size test comes first: it makes value[0] and value[1] valid to read and leaves at least
  // one character after the '='.
  if (value.size() < 3 || value[1] != '=' || value[0] < '1' || value[0] > '4') {
    *error = "--com: expected N=stdio, N=pty or N=unix:PATH with N 1 to 4, got '" + value + "'";
    return false;
  }
  s.com = value[0] - '0';
  const std::string how = value.substr(2);
  if (how == "stdio") {
    s.kind = ComSpec::Kind::kStdio;
  } else if (how == "pty") {
    s.kind = ComSpec::Kind::kPty;
  } else if (how.rfind("unix:", 0) == 0 && how.size() > 5) {
    s.kind = ComSpec::Kind::kUnix;
    s.path = how.substr(5);
    if (s.path.size() > kMaxSocketPath) {
      *error = "--com: socket path longer than " + std::to_string(kMaxSocketPath) + " bytes";
      return false;
    }
  } else {
    *error = "--com: expected N=stdio, N=pty or N=unix:PATH with N 1 to 4, got '" + value + "'";
    return false;
  }
  // The earlier entries passed these checks among themselves, so comparing the new one with each
  // of them is enough to keep the whole list free of conflicts.
  for (const ComSpec& o : *specs) {
    if (o.com == s.com) {
      *error = "--com: COM" + std::to_string(s.com) + " is given twice";
      return false;
    }
    // Two ports reading one standard input would each get a random share of its bytes.
    if (o.kind == ComSpec::Kind::kStdio && s.kind == ComSpec::Kind::kStdio) {
      *error = "--com: only one port can be on standard input and output";
      return false;
    }
    if (o.kind == ComSpec::Kind::kUnix && s.kind == ComSpec::Kind::kUnix && o.path == s.path) {
      *error = "--com: COM" + std::to_string(o.com) + " and COM" + std::to_string(s.com) + " name the same socket";
      return false;
    }
  }
  specs->push_back(s);
  return true;
}

// Parses the inputs of one slot: "3=ff" gives slot 3 the value FFh. Two characters for "N=" and
// one to eight digits make the length 3 to 10, so the number always fits 32 bits.
bool AddDioSpec(const std::string& value, std::vector<DioSpec>* specs, std::string* error) {
  const std::string bad = "--dio: expected N=HEX with a slot N of 0 to 7 and up to eight hex digits, got '" + value + "'";
  if (value.size() < 3 || value.size() > 10 || value[1] != '=' || value[0] < '0' || value[0] > '7') {
    *error = bad;
    return false;
  }
  DioSpec d;
  d.slot = value[0] - '0';
  char* end = nullptr;
  const std::string hex = value.substr(2);
  d.inputs = uint32_t(std::strtoul(hex.c_str(), &end, 16));
  // strtoul alone is too lenient: it skips leading blanks and takes a sign or a 0x prefix. The
  // digit test refuses these, so "1=-1" is an error and not FFFFFFFFh.
  if (*end || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    *error = bad;
    return false;
  }
  // A repeated slot is refused instead of letting the last value win.
  for (const DioSpec& o : *specs) {
    if (o.slot == d.slot) {
      *error = "--dio: slot " + std::to_string(d.slot) + " is given twice";
      return false;
    }
  }
  specs->push_back(d);
  return true;
}

// Goes through the arguments from left to right and stops at the first error or --help, whichever
// comes first. A repeated --line, --can, --eeprom, --clock, --for or --os-type replaces the
// earlier value, while --com and --dio add up. On an error `o` keeps what was set before it.
ParseResult ParseRunnerOptions(int argc, char** argv, RunnerOptions* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return ParseResult::kHelp;
    if (a == "--fast") {
      o->fast = true;
      continue;
    }
    if (a == "--member") {
      o->member = true;
      continue;
    }
    // Decided before the value is fetched, so a mistyped last option is reported as unknown and
    // not as lacking a value. A new option with a value must be added here as well as in the chain
    // below.
    const bool takes_value = a == "--line" || a == "--can" || a == "--eeprom" || a == "--clock" ||
                             a == "--for" || a == "--os-type" || a == "--com" || a == "--dio";
    if (!takes_value) {
      *error = "unknown option '" + a + "'";
      return ParseResult::kError;
    }
    if (i + 1 >= argc) {
      *error = a + ": missing value";
      return ParseResult::kError;
    }
    // The next argument is taken whatever it looks like: in "--can --fast" the text "--fast" is
    // the value, and SocketSpec refuses it.
    const std::string v = argv[++i];
    if (a == "--com") {
      if (!AddComSpec(v, &o->coms, error)) return ParseResult::kError;
    } else if (a == "--dio") {
      if (!AddDioSpec(v, &o->dios, error)) return ParseResult::kError;
    } else if (a == "--line") {
      if (v == "stdio") {
        o->line = RunnerOptions::Line::kStdio;
      } else if (v == "pty") {
        o->line = RunnerOptions::Line::kPty;
      } else if (v.rfind("unix:", 0) == 0) {
        // A bare "unix:" gets past the prefix test above and is refused here.
        if (!SocketSpec(a, v, &o->line_path, error)) return ParseResult::kError;
        o->line = RunnerOptions::Line::kUnix;
      } else {
        *error = "--line: expected stdio, pty or unix:PATH, got '" + v + "'";
        return ParseResult::kError;
      }
    } else if (a == "--can") {
      if (!SocketSpec(a, v, &o->can_path, error)) return ParseResult::kError;
    } else if (a == "--eeprom") {
      // An empty path means "no EEPROM file" to RunImage, so accepting it would run without the
      // file the user asked for.
      if (v.empty()) {
        *error = "--eeprom: empty file name";
        return ParseResult::kError;
      }
      o->eeprom_path = v;
    } else if (a == "--clock") {
      // Compared as text, so "40.0" or "040" is an error.
      if (v == "20") o->clock = ModuleBoard::Clock::k20MHz;
      else if (v == "40") o->clock = ModuleBoard::Clock::k40MHz;
      else if (v == "80") o->clock = ModuleBoard::Clock::k80MHz;
      else {
        *error = "--clock: expected 20, 40 or 80, got '" + v + "'";
        return ParseResult::kError;
      }
    } else if (a == "--for") {
      char* end = nullptr;
      // strtod also accepts "nan", which would pass both range comparisons; the isfinite test
      // catches it. `end` shows trailing text, as in "5s", and empty input needs its own test
      // because `end` then points at a terminating zero too.
      double s = std::strtod(v.c_str(), &end);
      // Up to about 100 days, so the virtual time in picoseconds cannot overflow.
      if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 1e7) {
        *error = "--for: expected a positive number of seconds, got '" + v + "'";
        return ParseResult::kError;
      }
      o->duration = Time(std::llround(s * double(kSec)));
    } else if (a == "--os-type") {
      char* end = nullptr;
      // Base 16 without any prefix: "12" is 18. A number too large for long comes back as the
      // largest long and so fails the range test.
      long t = std::strtol(v.c_str(), &end, 16);
      if (v.empty() || *end || t < 0 || t > 0xFF) {
        *error = "--os-type: expected a hex byte, got '" + v + "'";
        return ParseResult::kError;
      }
      o->os_type = int(t);
    }
  }
  // Tested after the loop, so the order of the options does not matter and a --line replaced by a
  // later one does not count. Without --can its path is empty, which never equals the path of a
  // UNIX line.
  if (o->line == RunnerOptions::Line::kUnix && o->line_path == o->can_path) {
    *error = "--line and --can name the same socket";
    return ParseResult::kError;
  }
  return ParseResult::kRun;
}

// Has the signature ParseCommandLine expects of its `usage` argument. The text is not derived from
// the parser, so a changed option, limit or default must be changed here too.
std::string RunnerUsage(const std::string& program) {
  return "usage: " + program +
         " [options]\n"
         "Runs the firmware image on a simulated module board, paced to the wall clock.\n"
         "\n"
         "  --line stdio      host link on standard input and output (default): bytes in go to\n"
         "                    the module's serial port 1, its bytes come out raw; a terminal is\n"
         "                    put in raw mode (Enter sends a carriage return, Ctrl-C still stops)\n"
         "                    and restored at exit; end of input ends the run once the module's\n"
         "                    output is out (unless --for is given)\n"
         "  --line pty        host link on a pseudo-terminal; prints 'line: PATH' on stderr\n"
         "  --line unix:PATH  host link on a UNIX stream socket listening at PATH, one client at\n"
         "                    a time (a second one is closed at once)\n"
         "                    The host side follows the module's port settings (rate, format),\n"
         "                    so a client just sees bytes, also after the module changes them.\n"
         "  --can unix:PATH   CAN bus on a UNIX stream socket listening at PATH; prints\n"
         "                    'can: PATH' on stderr. Each client is a node on the module's bus,\n"
         "                    at the module's bit rate, acknowledging, speaking one frame a line\n"
         "                    both ways: 123#11223344, 1234ABCD#, 123#R, 123#R5,\n"
         "                    123#1122334455667788_9, 123#R8_F. Every frame on the bus goes to\n"
         "                    every client but its sender; a bad line is answered 'error: ...'.\n"
         "                    Without a client the module is alone and nothing acknowledges.\n"
         "  --eeprom FILE     EEPROM content (2048 bytes), created blank (FFh) when missing,\n"
         "                    written back after every completed write cycle\n"
         "  --clock 20|40|80  processor clock of the board variant in MHz (default 40)\n"
         "  --os-type HEX     OS-type byte (default: the clock variant's)\n"
         "  --fast            run as fast as possible instead of paced to the wall clock\n"
         "  --for SECONDS     stop after that much virtual time (restarts included)\n"
         "  --member          run as a member of a rack (build/bin/rack starts images so);\n"
         "                    the rack owns the time, the host link and the CAN bus\n"
         "  --help            this text\n"
         "\n"
         "The OS console (int 29h) and the runner's own messages go to stderr. A restart of the\n"
         "module (far call to FFFF:0000) runs the program again with the same options; the\n"
         "sockets, their clients, the pseudo-terminal and the EEPROM file carry over.\n"
         "Exit status: 0 stopped, 1 the image faulted, 2 bad options or files.\n";
}

// Writes to stderr because standard output may be the host line. The 2 sets a refused run apart
// from a faulted image, which gives 1.
int RefuseRun(const std::string& program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
  return 2;
}

// The result is an exit status, or -1 when the program should run. `usage` is passed in, so
// programs with other help texts can share the parser.
int ParseCommandLine(int argc, char** argv, std::string (*usage)(const std::string&), std::string* program,
                     RunnerOptions* o) {
  // "/opt/fw/image" becomes "image"; a name without a slash is used whole. argv[0] must be
  // present.
  const char* slash = std::strrchr(argv[0], '/');
  *program = slash ? slash + 1 : argv[0];
  std::string error;
  switch (ParseRunnerOptions(argc, argv, o, &error)) {
    // Help that was asked for is a success: it goes to standard output, where it can be piped,
    // with status 0.
    case ParseResult::kHelp: std::fputs(usage(*program).c_str(), stdout); return 0;
    case ParseResult::kError: return RefuseRun(*program, error + " (see --help)");
    case ParseResult::kRun: break;
  }
  return -1;
}

}  // namespace sim

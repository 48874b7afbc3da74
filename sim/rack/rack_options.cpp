#include "rack_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "runner/fds.h"

namespace rack {

namespace {

// "N=VALUE" with N a slot 0-7.
bool SlotValue(const std::string& option, const std::string& v, int* slot, std::string* value, std::string* error) {
  const size_t eq = v.find('=');
  if (eq != 1 || v[0] < '0' || v[0] > '9') {
    *error = option + ": expected N=VALUE with a slot N of 0 to 7, got '" + v + "'";
    return false;
  }
  *slot = v[0] - '0';
  if (*slot >= kSlots) {
    *error = option + ": slot " + std::to_string(*slot) + " is outside 0-7";
    return false;
  }
  *value = v.substr(eq + 1);
  if (value->empty()) {
    *error = option + ": nothing after '='";
    return false;
  }
  return true;
}

bool SocketPath(const std::string& option, const std::string& v, std::string* path, std::string* error) {
  if (v.rfind("unix:", 0) != 0 || v.size() == 5) {
    *error = option + ": expected unix:PATH, got '" + v + "'";
    return false;
  }
  *path = v.substr(5);
  if (path->size() > sim::kMaxSocketPath) {
    *error = option + ": socket path longer than " + std::to_string(sim::kMaxSocketPath) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

RackParse ParseRackOptions(int argc, char** argv, const std::vector<std::string>& images, RackOptions* o,
                           std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return RackParse::kHelp;
    if (a == "--fast") {
      o->fast = true;
      continue;
    }
    const bool takes_value = a == "--slot" || a == "--eeprom" || a == "--line" || a == "--can" || a == "--trace" ||
                             a == "--for" || a == "--controller" || a == "--console" || a == "--panel";
    if (!takes_value) {
      *error = "unknown option '" + a + "'";
      return RackParse::kError;
    }
    if (i + 1 >= argc) {
      *error = a + ": missing value";
      return RackParse::kError;
    }
    const std::string v = argv[++i];
    int slot = 0;
    std::string value;
    if (a == "--controller" || a == "--console" || a == "--panel") {
      *error = a + ": the controller position is not built yet; a rack holds modules only";
      return RackParse::kError;
    }
    if (a == "--slot") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      if (!o->slots[slot].image.empty()) {
        *error = "--slot: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      if (std::find(images.begin(), images.end(), value) == images.end()) {
        std::string known;
        for (const std::string& n : images) known += (known.empty() ? "" : ", ") + n;
        *error = "--slot: unknown image '" + value + "' (known: " + known + ")";
        return RackParse::kError;
      }
      o->slots[slot].image = value;
    } else if (a == "--eeprom") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      if (!o->slots[slot].eeprom.empty()) {
        *error = "--eeprom: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      o->slots[slot].eeprom = value;
    } else if (a == "--line") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      RackOptions::Slot& s = o->slots[slot];
      if (s.line != RackOptions::Line::kNone) {
        *error = "--line: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      if (value == "stdio") {
        s.line = RackOptions::Line::kStdio;
      } else if (value == "pty") {
        s.line = RackOptions::Line::kPty;
      } else if (value.rfind("unix:", 0) == 0) {
        if (!SocketPath(a, value, &s.line_path, error)) return RackParse::kError;
        s.line = RackOptions::Line::kUnix;
      } else {
        *error = "--line: expected N=stdio, N=pty or N=unix:PATH, got '" + v + "'";
        return RackParse::kError;
      }
    } else if (a == "--can") {
      if (!SocketPath(a, v, &o->can_path, error)) return RackParse::kError;
    } else if (a == "--trace") {
      o->trace_path = v;
    } else if (a == "--for") {
      char* end = nullptr;
      double s = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 1e7) {
        *error = "--for: expected a positive number of seconds, got '" + v + "'";
        return RackParse::kError;
      }
      o->duration = sim::Time(std::llround(s * double(sim::kSec)));
    }
  }
  int stdio = 0, modules = 0;
  std::set<std::string> paths;
  if (!o->can_path.empty()) paths.insert(o->can_path);
  for (int n = 0; n < kSlots; ++n) {
    const RackOptions::Slot& s = o->slots[n];
    const std::string which = "slot " + std::to_string(n);
    if (!s.image.empty()) ++modules;
    if (s.image.empty() && (s.line != RackOptions::Line::kNone || !s.eeprom.empty())) {
      *error = (s.eeprom.empty() ? "--line: " : "--eeprom: ") + which + " holds no module (give --slot " +
               std::to_string(n) + "=IMAGE)";
      return RackParse::kError;
    }
    if (s.line == RackOptions::Line::kStdio) ++stdio;
    if (s.line == RackOptions::Line::kUnix && !paths.insert(s.line_path).second) {
      *error = "--line: socket " + s.line_path + " is named twice";
      return RackParse::kError;
    }
  }
  if (stdio > 1) {
    *error = "--line: only one slot can have stdio";
    return RackParse::kError;
  }
  if (modules == 0) {
    *error = "no module: give at least one --slot N=IMAGE";
    return RackParse::kError;
  }
  return RackParse::kRun;
}

std::string RackUsage(const std::string& program, const std::vector<std::string>& images) {
  std::string known;
  for (const std::string& n : images) known += (known.empty() ? "" : ", ") + n;
  return "usage: " + program +
         " --slot N=IMAGE [--slot N=IMAGE ...] [options]\n"
         "Runs modules in backplane slots 0-7 on one CAN bus, each image its own process,\n"
         "in lockstep virtual time, paced to the wall clock.\n"
         "\n"
         "  --slot N=IMAGE        a module in slot N running firmware image IMAGE\n"
         "                        (" + known + ")\n"
         "  --eeprom N=FILE       slot N's EEPROM content (2048 bytes), created blank when\n"
         "                        missing, written back after every write cycle\n"
         "  --line N=stdio        slot N's host link on standard input and output (one slot at\n"
         "                        most); end of input ends the run once the line is quiet\n"
         "                        (unless --for is given)\n"
         "  --line N=pty          slot N's host link on a pseudo-terminal ('line N: PATH')\n"
         "  --line N=unix:PATH    slot N's host link on a UNIX socket, one client at a time\n"
         "                        Without --line a slot's host link goes nowhere (the trace\n"
         "                        still shows it).\n"
         "  --can unix:PATH       CAN tools attach here: one frame a line both ways in the\n"
         "                        can-utils notation (123#11223344, 12345678#, 123#R); every\n"
         "                        client is a node that follows the bus rate and acknowledges\n"
         "  --trace FILE          every frame on the bus as a candump log line\n"
         "                        '(SECONDS.MICROSECONDS) can0 123#1122', and as comment lines\n"
         "                        starting '#' every failed attempt and every host-link byte\n"
         "  --fast                as fast as possible instead of paced to the wall clock\n"
         "  --for SECONDS         stop after that much virtual time\n"
         "  --controller PROGRAM, --console stdio|pty|unix:PATH, --panel PROGRAM\n"
         "                        the controller position: not built yet, refused\n"
         "  --help                this text\n"
         "\n"
         "Exit status: 0 stopped, 1 a module faulted, 2 bad options or a module that cannot\n"
         "start. Ctrl-C stops every module.\n";
}

}  // namespace rack

/*
 * Turns the command line into a RackOptions in two passes and builds the help text. The first pass
 * reads one option at a time and refuses what is wrong by itself: a bad slot, an unknown name, a
 * repeated slot setting. The second pass runs once everything is read and refuses combinations
 * that clash, such as two users of standard input and output or one socket path named twice, so
 * the order of options doesn't matter to it. Either pass stops at the first problem, leaving one
 * message in the caller's error string and the options partly filled.
 */
#include "rack_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "runner/options.h"

namespace rack {

namespace {

// "N=VALUE" with N a slot 0-7.
bool SlotValue(const std::string& option, const std::string& v, int* slot, std::string* value, std::string* error) {
  // The equals sign must be the second character, which also proves that v[0] exists before it is
  // read. Only the first equals sign counts: "3=a=b" is slot 3 with value "a=b", while "12=x"
  // fails here because its sign is at index 2.
  const size_t eq = v.find('=');
  if (eq != 1 || v[0] < '0' || v[0] > '9') {
    *error = option + ": expected N=VALUE with a slot N of 0 to 7, got '" + v + "'";
    return false;
  }
  *slot = v[0] - '0';
  // Digits 8 and 9 pass the shape test above so that they get this more exact message: "8=x" is
  // reported as slot 8 being outside 0-7.
  if (*slot >= kSlots) {
    *error = option + ": slot " + std::to_string(*slot) + " is outside 0-7";
    return false;
  }
  *value = v.substr(eq + 1);
  // An empty value is refused for every slot option. The callers depend on this: they take a
  // non-empty field to mean that the option was already given for that slot.
  if (value->empty()) {
    *error = option + ": nothing after '='";
    return false;
  }
  return true;
}

}  // namespace

// Expects a freshly constructed RackOptions, since the "given twice" checks look at whether fields
// still hold their defaults. On kHelp and kError the contents of `o` are incomplete and are not
// meant to be run.
RackParse ParseRackOptions(int argc, char** argv, const std::vector<std::string>& images,
                           const std::vector<std::string>& programs, RackOptions* o, std::string* error) {
  // Needed beside o->console because that field defaults to kStdio, so its value can't tell an
  // explicit --console stdio from no option at all.
  bool console_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help wins over whatever follows it but not over an earlier mistake: "--help --bogus" shows
    // the help, "--bogus --help" reports the unknown option.
    if (a == "--help" || a == "-h") return RackParse::kHelp;
    if (a == "--fast") {
      o->fast = true;
      continue;
    }
    // A new option with a value has to be named here and also get a branch below. Named only here,
    // its value would be consumed and silently ignored; with only a branch, it would be rejected
    // as unknown.
    const bool takes_value = a == "--slot" || a == "--eeprom" || a == "--clock" || a == "--line" || a == "--can" || a == "--trace" ||
                             a == "--for" || a == "--controller" || a == "--console" || a == "--panel" ||
                             a == "--com" || a == "--dio" || a == "--view";
    if (!takes_value) {
      *error = "unknown option '" + a + "'";
      return RackParse::kError;
    }
    if (i + 1 >= argc) {
      *error = a + ": missing value";
      return RackParse::kError;
    }
    // The next argument is taken as the value whatever it looks like, so "--for -5" reaches the
    // number check instead of being read as an option.
    const std::string v = argv[++i];
    int slot = 0;
    std::string value;
    if (a == "--panel") {
      if (!o->panel.empty()) {
        *error = "--panel: given twice";
        return RackParse::kError;
      }
      // Unlike --controller, a panel program can't be given as a path, and its name is not
      // compared with a list here.
      if (v.find('/') != std::string::npos) {
        *error = "--panel: a program of the rack's own directory, by name, got '" + v + "'";
        return RackParse::kError;
      }
      o->panel = v;
      continue;
    }
    if (a == "--view") {
      if (v != "window" && v != "text") {
        *error = "--view: expected window or text, got '" + v + "'";
        return RackParse::kError;
      }
      o->panel_view = v;
      continue;
    }
    if (a == "--slot") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      if (!o->slots[slot].image.empty()) {
        *error = "--slot: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      // The image must match a known name exactly. There is no path form, and the message lists
      // the accepted names.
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
    } else if (a == "--clock") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      if (!o->slots[slot].clock.empty()) {
        *error = "--clock: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      // Compared as text and stored as text, so "040" or "40.0" is refused although the number
      // would be the same.
      if (value != "20" && value != "40" && value != "80") {
        *error = "--clock: expected N=20, N=40 or N=80 (MHz), got '" + v + "'";
        return RackParse::kError;
      }
      o->slots[slot].clock = value;
    } else if (a == "--line") {
      if (!SlotValue(a, v, &slot, &value, error)) return RackParse::kError;
      RackOptions::Slot& s = o->slots[slot];
      // kNone doubles as "not given yet"; that works because no accepted --line value sets it.
      if (s.line != RackOptions::Line::kNone) {
        *error = "--line: slot " + std::to_string(slot) + " is given twice";
        return RackParse::kError;
      }
      if (value == "stdio") {
        s.line = RackOptions::Line::kStdio;
      } else if (value == "pty") {
        // rfind with position 0 can match only at the start, making this a prefix test. SocketSpec
        // receives the whole value, prefix included, and fills in the path.
        s.line = RackOptions::Line::kPty;
      } else if (value.rfind("unix:", 0) == 0) {
        if (!sim::SocketSpec(a, value, &s.line_path, error)) return RackParse::kError;
        s.line = RackOptions::Line::kUnix;
      } else {
        *error = "--line: expected N=stdio, N=pty or N=unix:PATH, got '" + v + "'";
        return RackParse::kError;
      }
    } else if (a == "--com") {
      // Each value is kept twice: parsed, for the clash checks in the second pass, and as typed,
      // for handing on. The text is stored only after it has parsed.
      if (!sim::AddComSpec(v, &o->coms, error)) return RackParse::kError;
      o->com_args.push_back(v);
    } else if (a == "--dio") {
      if (!sim::AddDioSpec(v, &o->dios, error)) return RackParse::kError;
      o->dio_args.push_back(v);
    } else if (a == "--controller") {
      if (!o->controller.empty()) {
        *error = "--controller: given twice";
        return RackParse::kError;
      }
      // Anything containing a slash counts as a path and skips the list check. A bare name must be
      // in `programs`, which also turns away an empty value.
      if (v.find('/') == std::string::npos && std::find(programs.begin(), programs.end(), v) == programs.end()) {
        std::string known;
        for (const std::string& n : programs) known += (known.empty() ? "" : ", ") + n;
        *error = "--controller: unknown program '" + v + "' (known: " + known + ", or a path)";
        return RackParse::kError;
      }
      o->controller = v;
    } else if (a == "--console") {
      if (console_given) {
        *error = "--console: given twice";
        return RackParse::kError;
      }
      console_given = true;
      if (v == "stdio") {
        o->console = RackOptions::Line::kStdio;
      } else if (v == "pty") {
        o->console = RackOptions::Line::kPty;
      } else if (v.rfind("unix:", 0) == 0) {
        if (!sim::SocketSpec(a, v, &o->console_path, error)) return RackParse::kError;
        o->console = RackOptions::Line::kUnix;
      } else {
        *error = "--console: expected stdio, pty or unix:PATH, got '" + v + "'";
        return RackParse::kError;
      }
    } else if (a == "--can") {
      if (!sim::SocketSpec(a, v, &o->can_path, error)) return RackParse::kError;
    } else if (a == "--trace") {
      o->trace_path = v;
    } else if (a == "--for") {
      char* end = nullptr;
      double s = std::strtod(v.c_str(), &end);
      // `*end` must be the terminator, so "5s" is refused, and isfinite turns away "inf" and
      // "nan", which strtod accepts. "1e3" is valid and means 1000 seconds. The upper limit bounds
      // the product that llround converts below.
      if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 1e7) {
        *error = "--for: expected a positive number of seconds, got '" + v + "'";
        return RackParse::kError;
      }
      o->duration = sim::Time(std::llround(s * double(sim::kSec)));
    }
  }
  // `paths` gathers every socket path in use, from --can, the slot lines, the console and the COM
  // ports. An insert that reports no new element means that two of them name the same socket, so a
  // new kind of socket option should join this set too.
  int stdio = 0, modules = 0;
  std::set<std::string> paths, eeproms;
  if (!o->can_path.empty()) paths.insert(o->can_path);
  for (int n = 0; n < kSlots; ++n) {
    const RackOptions::Slot& s = o->slots[n];
    const std::string which = "slot " + std::to_string(n);
    if (!s.image.empty()) ++modules;
    if (s.image.empty() && (s.line != RackOptions::Line::kNone || !s.eeprom.empty() || !s.clock.empty())) {
      // When several settings were given for the empty slot, only one is named, in the order
      // eeprom, clock, line.
      const char* option = !s.eeprom.empty() ? "--eeprom: " : !s.clock.empty() ? "--clock: " : "--line: ";
      *error = option + which + " holds no module (give --slot " + std::to_string(n) + "=IMAGE)";
      return RackParse::kError;
    }
    // Each module writes its EEPROM file back, so two slots on one file would overwrite each
    // other's content.
    if (!s.eeprom.empty() && !eeproms.insert(s.eeprom).second) {
      *error = "--eeprom: " + s.eeprom + " is named for two slots";
      return RackParse::kError;
    }
    if (s.line == RackOptions::Line::kStdio) ++stdio;
    if (s.line == RackOptions::Line::kUnix && !paths.insert(s.line_path).second) {
      *error = "--line: socket " + s.line_path + " is named twice";
      return RackParse::kError;
    }
  }
  if (console_given && o->controller.empty()) {
    *error = "--console: there is no controller (give --controller PROGRAM)";
    return RackParse::kError;
  }
  if (!o->panel.empty() && !o->controller.empty()) {
    *error = "--panel: the controller position holds --controller " + o->controller + " already (one or the other)";
    return RackParse::kError;
  }
  const bool console_stdio = !o->controller.empty() && o->console == RackOptions::Line::kStdio;
  // Covers two separate clashes: two slots both on stdio, or one slot against the console. If both
  // apply, the console message is the one shown.
  if (stdio > 1 || (stdio == 1 && console_stdio)) {
    *error = console_stdio ? "--line: standard input and output are the controller's console (give --console pty or unix:PATH)"
                           : "--line: only one slot can have stdio";
    return RackParse::kError;
  }
  if (o->console == RackOptions::Line::kUnix && !o->controller.empty() && !paths.insert(o->console_path).second) {
    *error = "--console: socket " + o->console_path + " is named twice";
    return RackParse::kError;
  }
  // Digital I/O modules sit on the controller's board, so they need a controller and a slot that
  // no firmware module occupies. The slot number comes from AddDioSpec and is used directly as an
  // index, so its range must be settled there.
  for (const sim::DioSpec& d : o->dios) {
    const std::string which = "--dio: slot " + std::to_string(d.slot);
    if (o->controller.empty()) {
      *error = which + ": there is no controller (give --controller PROGRAM)";
      return RackParse::kError;
    }
    if (!o->slots[d.slot].image.empty()) {
      *error = which + " holds a module already";
      return RackParse::kError;
    }
  }
  for (const sim::ComSpec& c : o->coms) {
    const std::string which = "--com: COM" + std::to_string(c.com);
    if (o->controller.empty()) {
      *error = which + ": there is no controller (give --controller PROGRAM)";
      return RackParse::kError;
    }
    // Tests a COM port on stdio against the slot lines and the console; the message names the
    // console first if that is the one in the way.
    if (c.kind == sim::ComSpec::Kind::kStdio && (stdio > 0 || console_stdio)) {
      *error = which + ": standard input and output are taken (" +
               (console_stdio ? std::string("the controller's console; give --console pty or unix:PATH") : "a slot's line") + ")";
      return RackParse::kError;
    }
    if (c.kind == sim::ComSpec::Kind::kUnix && !paths.insert(c.path).second) {
      *error = which + ": socket " + c.path + " is named twice";
      return RackParse::kError;
    }
  }
  if (!o->panel_view.empty() && o->panel.empty()) {
    *error = "--view: there is no --panel program";
    return RackParse::kError;
  }
  // An empty view is refused as well as "text", because the program may then choose the text view
  // itself and would share standard input and output with the slot's line. Only an explicit
  // "window" rules that out.
  if (!o->panel.empty() && stdio > 0 && o->panel_view != "window") {
    *error = "--line: stdio is the panel's text view here (give --view window, or another line)";
    return RackParse::kError;
  }
  // A controller or a panel program alone is enough to run, with no modules in the slots.
  if (modules == 0 && o->controller.empty() && o->panel.empty()) {
    *error = "no module: give at least one --slot N=IMAGE (or a --controller PROGRAM)";
    return RackParse::kError;
  }
  return RackParse::kRun;
}

// Pure text building: the caller decides where it is printed. Option defaults and limits are
// repeated here by hand, so a change in the parser above needs the matching change in this text.
std::string RackUsage(const std::string& program, const std::vector<std::string>& images,
                      const std::vector<std::string>& programs) {
  std::string known, known_programs;
  // The separator goes before every name but the first, so two images a and b read "a, b".
  for (const std::string& n : images) known += (known.empty() ? "" : ", ") + n;
  for (const std::string& n : programs) known_programs += (known_programs.empty() ? "" : ", ") + n;
  // Starting with a std::string operand makes each + a string append; neighbouring literals
  // without a + are joined by the language before that.
  return "usage: " + program +
         " --slot N=IMAGE [--slot N=IMAGE ...] [--controller PROGRAM] [options]\n"
         "Runs modules in backplane slots 0-7 on one CAN bus, each image its own process,\n"
         "and a slot controller program, in lockstep virtual time, paced to the wall clock.\n"
         "\n"
         "  --slot N=IMAGE        a module in slot N running firmware image IMAGE\n"
         "                        (" + known + ")\n"
         "  --clock N=20|40|80    slot N's module board clock in MHz (default 40)\n"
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
         "  --controller PROGRAM  a controller program (" + known_programs + ", or a path)\n"
         "                        on the slot controller board: its serial port 0 reaches\n"
         "                        the module of the one slot it selects; the rack ends with\n"
         "                        the program (status 0 when its main returns)\n"
         "  --console stdio       the controller's keyboard and screen on standard input and\n"
         "                        output (the default): each byte in is one key (a line end\n"
         "                        is Enter, DEL and BS are Backspace), every byte of the\n"
         "                        screen goes out raw; a terminal is put in raw mode and\n"
         "                        restored at exit; end of input ends the run (status 1:\n"
         "                        the program did not end) once the program waits for a key,\n"
         "                        or once it took keys and its console has been quiet a while\n"
         "  --console pty         the console on a pseudo-terminal ('console: PATH')\n"
         "  --console unix:PATH   the console on a UNIX socket, one client at a time\n"
         "  --com N=pty           the controller's COM N (1 to 4) on a pseudo-terminal\n"
         "                        ('comN: PATH'); its far end follows the port's rate and\n"
         "                        format and holds what comes in until the program opens it\n"
         "  --com N=unix:PATH     COM N on a UNIX socket, one client at a time\n"
         "  --com N=stdio         COM N on standard input and output (with the console and\n"
         "                        every slot's line elsewhere). COM0 is the backplane's.\n"
         "  --dio N=HEX           a digital I/O module in slot N of the controller board (a\n"
         "                        slot without a module), its input pins at the levels HEX\n"
         "  --panel PROGRAM       a panel program (Lumo_linemon, Tarvo_pkt_send, ...) in the\n"
         "                        controller position: its serial port reaches the backplane\n"
         "                        line of the slot it selects (a slot without --line); the run\n"
         "                        ends when the program ends\n"
         "  --view window|text    the panel program's view (default: a window when a display\n"
         "                        is there, else text on standard input and output)\n"
         "  --help                this text\n"
         "\n"
         "Exit status: 0 stopped (with a controller: its program returned), 1 a member\n"
         "faulted or the controller program did not end, 2 bad options or a member that\n"
         "cannot start. Ctrl-C stops every member.\n";
}

}  // namespace rack

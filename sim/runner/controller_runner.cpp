/*
 * Runs a controller program as a process of its own, or hands over to the rack's member main when
 * the options say so. On its own, it builds the board, the console and the COM bridges, and the
 * machine then runs in slices. Between slices a callback services the bridges, feeds standard
 * input to the keyboard and writes console output; when it returns false the run ends. Remaining
 * output is flushed before the machine is killed. The exit status is 0 when the program ended by
 * itself and 1 when it was stopped or faulted.
 */
#include "controller_runner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com_links.h"
#include "fds.h"
#include "options.h"
#include "rack/controller_member.h"

namespace sim {

ControllerConsole::ControllerConsole(ControllerBoard& b) : b_(b) {
  // The sink holds `this`, so the console must not be moved or destroyed while the program can
  // still print.
  b_.Os().SetConsoleSink([this](char c) { out_ += c; });
}

void ControllerConsole::Type(const std::string& bytes) {
  std::vector<uint16_t> words;
  keys_.Feed(bytes, &words);
  for (uint16_t w : words) b_.Os().PushKey(w);
}

std::string ControllerConsole::TakeOutput() {
  std::string s;
  s.swap(out_);
  return s;
}

namespace {

constexpr Time kSlice = 1 * kMs;
constexpr int kFlushWallMs = 1000;

// A signal handler may write a lock-free atomic; all other work of stopping waits for the callback
// between slices.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

std::string Usage(const std::string& prog) {
  return "usage: " + prog +
         " [options]\n"
         "Runs the controller program on a simulated slot controller board, paced to the wall\n"
         "clock, with its console on standard input and output (each byte typed is one key;\n"
         "a line end is Enter, DEL and BS are Backspace; a terminal is put in raw mode and\n"
         "restored at exit). Its slot lines lead nowhere here: in\n"
         "a rack (rack --controller PROGRAM) serial port 0 reaches the selected slot's module.\n"
         "\n"
         "  --clock 20|40|80  processor clock of the board variant in MHz (default 40)\n"
         "  --os-type HEX     OS-type byte (default: the clock variant's)\n"
         "  --fast            run as fast as possible instead of paced to the wall clock\n"
         "  --for SECONDS     stop after that much virtual time\n"
         "  --com N=pty       the controller's COM N (1 to 4) on a pseudo-terminal; prints\n"
         "                    'comN: PATH' on stderr. The far end follows the port's rate and\n"
         "                    format and holds what comes in until the program opens the port\n"
         "  --com N=unix:PATH COM N on a UNIX stream socket listening at PATH, one client at a\n"
         "                    time (N=stdio: in a rack whose console is not on stdio)\n"
         "  --dio N=HEX       a digital I/O module in slot N (0 to 7), its input pins at the\n"
         "                    levels HEX (bit i: input i)\n"
         "  --member          run as the controller member of a rack (rack --controller starts\n"
         "                    programs so); the rack owns the time, the console and the slots\n";
}

}  // namespace

ControllerBoard::Options ControllerBoardOptions(const RunnerOptions& opt) {
  ControllerBoard::Options bo;
  switch (opt.clock) {
    case ModuleBoard::Clock::k20MHz: bo.clock = ControllerBoard::Clock::k20MHz; break;
    case ModuleBoard::Clock::k80MHz: bo.clock = ControllerBoard::Clock::k80MHz; break;
    default: bo.clock = ControllerBoard::Clock::k40MHz; break;
  }
  bo.os_type = opt.os_type;
  for (const DioSpec& d : opt.dios) bo.dio[size_t(d.slot)] = ControllerBoard::SlotDevice::kDio;
  return bo;
}

void SetDioInputs(ControllerBoard& b, const RunnerOptions& opt) {
  for (const DioSpec& d : opt.dios)
    if (DioModule* m = b.Dio(d.slot)) m->SetInputs(d.inputs);
}

int RunController(int argc, char** argv, std::function<int()> entry) {
  std::string prog;
  RunnerOptions opt;
  // A status of 0 or more is the exit code of a run that ends here; a negative one means go on.
  if (int status = ParseCommandLine(argc, argv, Usage, &prog, &opt); status >= 0) return status;
  std::string error;
  auto fail = [&](const std::string& why) { return RefuseRun(prog, why); };
  // Member mode leaves before the checks, signal handlers and terminal set-up below, since there
  // the rack owns the console.
  if (opt.member) return rack::RunControllerMember(opt, entry);
  // The option structure also carries settings for a module's line, CAN socket and EEPROM file;
  // they are refused here rather than silently ignored.
  if (opt.line != RunnerOptions::Line::kStdio || !opt.can_path.empty() || !opt.eeprom_path.empty())
    return fail("a controller program takes only --clock, --os-type, --fast, --for, --com, --dio and --member (see --help)");
  for (const ComSpec& c : opt.coms)
    if (c.kind == ComSpec::Kind::kStdio)
      return fail("--com: standard input and output are the console here (give pty or unix:PATH)");

  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGPIPE, SIG_IGN);

  // Declared before the console and the bridges, which refer to it and so are destroyed first.
  ControllerBoard board(ControllerBoardOptions(opt));
  SetDioInputs(board, opt);
  ControllerConsole console(board);
  ComLinks coms(board);
  if (!coms.Open(opt.coms, &error)) return fail(error);
  SetNonBlocking(STDIN_FILENO);
  // A terminal is raw: every key goes to the program at once, and the program echoes.
  static RawTerminal terminal;
  terminal.Enter(STDIN_FILENO);
  // Covers an exit that does not return through this function. The lambda captures nothing and
  // reaches `terminal` because that is static; after an earlier Leave this one does nothing.
  std::atexit([] { terminal.Leave(); });
  bool input_ended = false;
  std::string out;

  board.Start(entry);
  auto between = [&] {
    coms.Service();
    char buf[256];
    // Standard input is non-blocking, so the loop stops when no byte is waiting; a blocking read
    // would hold up virtual time until the next key.
    while (!input_ended) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) console.Type(std::string(buf, size_t(n)));
      else if (n == 0) input_ended = true;
      else break;
    }
    out += console.TakeOutput();
    // What standard output does not take now stays in `out` for the next slice.
    if (!out.empty()) WriteOut(STDOUT_FILENO, &out, false);
    // Tested after the write, so the last text of a program that has exited is already on its way.
    if (g_stop || board.Os().Exited()) return false;
    // Nothing more can come: a program waiting for a key would wait for ever.
    if (input_ended && board.Os().WaitingForKey()) return false;
    return true;
  };
  Machine::StopReason r = board.M().RunPaced(opt.duration, kSlice, between, opt.fast ? 0.0 : 1.0);
  out += console.TakeOutput();
  // O_NONBLOCK belongs to the open file, so a terminal shared by standard input and output makes
  // output non-blocking too. A slow reader therefore gets up to 1000 waits of 1 ms to take the
  // rest.
  for (int i = 0; i < kFlushWallMs && !out.empty(); ++i) {
    if (!WriteOut(STDOUT_FILENO, &out, false)) break;
    if (!out.empty()) poll(nullptr, 0, 1);
  }
  coms.Flush(kFlushWallMs);
  board.M().Kill();
  terminal.Leave();
  for (const std::string& f : board.M().Faults()) std::fprintf(stderr, "%s: fault: %s\n", prog.c_str(), f.c_str());
  // Tested before the stop reason: a program that has exited gives 0 even if faults were printed
  // above.
  if (board.Os().Exited()) return 0;
  if (r == Machine::StopReason::kFault) return 1;
  const char* why = g_stop ? "interrupted" : input_ended ? "input ended while the program waits for a key" : "time is up";
  std::fprintf(stderr, "%s: stopped after %.3f virtual seconds: %s\n", prog.c_str(),
               double(board.M().Now()) / double(kSec), why);
  return 1;
}

}  // namespace sim

/*
 * Carries one firmware image from the command line to an exit status. RunImage takes over the
 * descriptors of a run before it or opens its own, builds the board, and lets the machine run in
 * slices; between slices the host link and the CAN server move bytes and the reasons to stop are
 * tested. A restart does not loop inside the process: the state goes into an environment variable
 * and the program executes itself again. Signals and the terminal are handled through two globals,
 * since their handlers take no context.
 */
#include "image_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "can_server.h"
#include "fds.h"
#include "host_link.h"
#include "options.h"
#include "rack/module_member.h"

namespace sim {

namespace {

// Virtual time between two services of the line and the CAN socket. The settling loop steps by it
// too, so 50 ms in 1 ms steps makes at most 50 rounds.
constexpr Time kSlice = 1 * kMs;
// After the end of standard input: the run ends once the line has been quiet this long.
constexpr Time kQuietAfterInput = 200 * kMs;
// After a restart request: the longest the devices run on before the program starts
// again (a byte being shifted out, an EEPROM write cycle).
constexpr Time kSettleLimit = 50 * kMs;
constexpr int kFlushWallMs = 1000;
constexpr size_t kEepromBytes = Eeprom24c16::kSize;

// A signal can arrive in the middle of other work, so the handler only sets a flag; between() sees
// it after the current slice.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// Global because atexit takes a function without arguments. At a normal end Leave() is called
// directly and again at exit, so a second call must do no harm.
RawTerminal g_terminal;
void LeaveTerminal() { g_terminal.Leave(); }

const char* StopText(Machine::StopReason r) {
  switch (r) {
    case Machine::StopReason::kDeadline: return "time is up";
    case Machine::StopReason::kCondition: return "stopped";
    case Machine::StopReason::kExited: return "the image returned";
    case Machine::StopReason::kRestart: return "restart";
    case Machine::StopReason::kFault: return "fault";
    case Machine::StopReason::kKilled: return "killed";
  }
  return "?";
}

// What this process set up, so that an error before the run leaves nothing behind.
struct Setup {
  std::vector<std::string> bound;  // socket paths bound by this process
  ~Setup() {
    for (const std::string& p : bound) unlink(p.c_str());
  }
};

}  // namespace

int RunImage(int argc, char** argv, std::function<int()> entry) {
  std::string prog;
  RunnerOptions opt;
  // -1 means go on; 0 (help shown) and 2 (bad options) are final exit statuses.
  if (int status = ParseCommandLine(argc, argv, RunnerUsage, &prog, &opt); status >= 0) return status;
  std::string error;
  auto fail = [&](const std::string& why) { return RefuseRun(prog, why); };
  if (!opt.dios.empty()) return fail("--dio is for controller programs: a module has no slot windows");
  if (!opt.coms.empty()) return fail("--com is for controller programs: a firmware image has its --line (see --help)");
  if (opt.member) return rack::RunModuleMember(opt, argv, entry);

  InheritedState in;
  const bool restarted = std::getenv(InheritedState::kEnv) != nullptr;
  if (restarted) {
    if (!InheritedState::Decode(std::getenv(InheritedState::kEnv), &in, &error)) return fail(error);
    // Removed once decoded, so that a program started from here does not take these descriptor
    // numbers for its own. Close-on-exec was off only to get them across the exec.
    unsetenv(InheritedState::kEnv);
    for (int fd : in.Fds()) SetCloseOnExec(fd, true);
  }

  // Files and sockets first: any error ends the run before the board exists.
  Setup setup;
  if (!opt.eeprom_path.empty() && !PrepareEepromFile(opt.eeprom_path, kEepromBytes, &error)) return fail(error);
  // An inherited listener is used as it is: its socket is still being listened on, so ListenUnix
  // would refuse the path. Only paths bound here enter `setup`, which removes them if a later step
  // fails.
  if (opt.line == RunnerOptions::Line::kUnix && in.line_listen < 0) {
    in.line_listen = ListenUnix(opt.line_path, &error);
    if (in.line_listen < 0) return fail(error);
    setup.bound.push_back(opt.line_path);
  }
  if (!opt.can_path.empty() && in.can_listen < 0) {
    in.can_listen = ListenUnix(opt.can_path, &error);
    if (in.can_listen < 0) return fail(error);
    setup.bound.push_back(opt.can_path);
  }
  std::string pty_path;
  if (opt.line == RunnerOptions::Line::kPty) {
    if (in.pty_master < 0 && !OpenPty(&in.pty_master, &in.pty_slave, &pty_path, &error)) return fail(error);
    // With an inherited pseudo-terminal OpenPty did not run, so the path is asked of the master.
    if (pty_path.empty()) {
      const char* name = ptsname(in.pty_master);
      pty_path = name ? name : "?";
    }
  }
  // From here on the sockets belong to the run (and to its restarts); they go at the end.
  setup.bound.clear();
  // Taken from the options, not from what was bound here: a restarted process inherited its
  // listeners but must still remove their files at its end.
  std::vector<std::string> sockets;
  if (opt.line == RunnerOptions::Line::kUnix) sockets.push_back(opt.line_path);
  if (!opt.can_path.empty()) sockets.push_back(opt.can_path);

  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGHUP, OnSignal);
  ::signal(SIGPIPE, SIG_IGN);

  ModuleBoard::Options bo;
  bo.clock = opt.clock;
  bo.os_type = opt.os_type;
  bo.cpu_watchdog = ModuleBoard::kCpuWatchdog;
  bo.pio9_timeout = ModuleBoard::kPio9Watchdog;
  bo.eeprom_file = opt.eeprom_path;
  bo.keep_pio_writes = false;  // nobody reads them here, and they would grow without end
  bo.keep_can_log = false;     // the same
  ModuleBoard board(bo);
  board.Os().SetConsoleSink([](char c) {
    std::fputc(c, stderr);
    std::fflush(stderr);
  });

  // Declared after the board so that it is destroyed first: its destructor still clears a callback
  // in the board's serial host.
  HostLink link(board);
  switch (opt.line) {
    case RunnerOptions::Line::kStdio:
      link.UseStdio(STDIN_FILENO, STDOUT_FILENO);
      g_terminal.Enter(STDIN_FILENO);
      std::atexit(LeaveTerminal);
      // Only with a terminal at both ends; a pipe or file on standard output must get the module's
      // bytes unchanged.
      if (g_terminal.active && isatty(STDOUT_FILENO)) link.ShowForPerson();
      break;
    case RunnerOptions::Line::kPty: link.UsePty(in.pty_master, in.pty_slave); break;
    case RunnerOptions::Line::kUnix: link.UseUnix(in.line_listen, in.line_client); break;
  }
  // Before the first Service(), so bytes left from the last run go ahead of newly read ones.
  link.Hold(in.line_pending);
  CanServer can(board, in.can_listen, in.can_clients);

  std::fprintf(stderr, "%s: module board at %.4f MHz%s%s\n", prog.c_str(), double(board.M().ClockHz()) / 1e6,
               restarted ? ", started again" : "", g_terminal.active ? "; Ctrl-C stops" : "");
  if (opt.line == RunnerOptions::Line::kPty) std::fprintf(stderr, "line: %s\n", pty_path.c_str());
  if (opt.line == RunnerOptions::Line::kUnix) std::fprintf(stderr, "line: %s\n", opt.line_path.c_str());
  if (!opt.can_path.empty()) std::fprintf(stderr, "can: %s\n", opt.can_path.c_str());
  std::fflush(stderr);

  board.Start(entry);

  bool input_done = false;
  Time input_end = 0;
  auto between = [&] {
    link.Service();
    can.Service();
    if (g_stop) return false;
    // Input that ends at 500 ms lets the run end at 700 ms at the earliest, which gives the module
    // time to answer. A byte from it at 650 ms moves that to 850 ms.
    if (opt.duration == kNever && link.InputEnded()) {
      if (!input_done) input_end = board.M().Now();
      input_done = true;
      if (board.M().Now() - input_end >= kQuietAfterInput && link.Quiet(kQuietAfterInput)) return false;
    }
    return true;
  };
  // --for covers all restarts together: with 10 s asked for and 4 s already run, 6 s are left. If
  // nothing is left the machine is not run and the reason stays kDeadline.
  const Time budget = opt.duration == kNever ? kNever : opt.duration - in.elapsed;
  Machine::StopReason r = Machine::StopReason::kDeadline;
  if (budget == kNever || budget > 0) r = board.M().RunPaced(budget, kSlice, between, opt.fast ? 0.0 : 1.0);

  if (r == Machine::StopReason::kRestart) {
    // The devices finish what they were doing; what came in stays for the next run.
    for (Time t = 0; t < kSettleLimit && !(link.ModuleTxIdle() && !board.Eeprom().Busy()); t += kSlice) {
      // Drain() instead of Service(): no new input is read or fed to a program that has stopped.
      board.RunFor(kSlice);
      link.Drain();
      can.Drain();
    }
    link.Flush(kFlushWallMs);
    can.Flush(kFlushWallMs);
    if (!opt.eeprom_path.empty() && !board.Eeprom().Save(opt.eeprom_path))
      std::fprintf(stderr, "%s: cannot write EEPROM file %s\n", prog.c_str(), opt.eeprom_path.c_str());
    InheritedState next;
    next.elapsed = in.elapsed + board.M().Now();
    next.line_listen = link.ListenFd();
    next.line_client = link.ClientFd();
    next.pty_master = link.PtyMaster();
    next.pty_slave = link.PtySlave();
    next.can_listen = can.ListenFd();
    next.can_clients = can.Clients();
    next.line_pending.assign(link.Held().begin(), link.Held().end());
    // Last step before the exec for the descriptors: without it they would close and the numbers
    // in the variable would mean nothing.
    for (int fd : next.Fds()) SetCloseOnExec(fd, false);
    setenv(InheritedState::kEnv, next.Encode().c_str(), 1);
    std::fprintf(stderr, "%s: restart (far call to FFFF:0000) after %.3f virtual seconds: starting again\n",
                 prog.c_str(), double(board.M().Now()) / double(kSec));
    std::fflush(stderr);
    // Terminal settings outlive an exec and atexit handlers do not run at one. Without this the
    // new program would find the terminal raw and keep that as the state to restore.
    g_terminal.Leave();
    // Returns only on failure. The same argv gives the new run the same options.
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: cannot start again: %s\n", prog.c_str(), std::strerror(errno));
    return 1;
  }

  board.M().Kill();
  link.Flush(kFlushWallMs);
  can.Flush(kFlushWallMs);
  g_terminal.Leave();
  for (const std::string& p : sockets) unlink(p.c_str());

  // A signal and the end of input both stop the run through between(), so the flag is tested first
  // to tell them apart.
  const char* why = g_stop ? "interrupted" : (r == Machine::StopReason::kCondition ? "end of input" : StopText(r));
  std::fprintf(stderr, "%s: stopped after %.3f virtual seconds: %s\n", prog.c_str(),
               double(in.elapsed + board.M().Now()) / double(kSec), why);
  for (const std::string& f : board.M().Faults()) std::fprintf(stderr, "  fault: %s\n", f.c_str());
  for (const std::string& w : board.Resets()) std::fprintf(stderr, "  reset: %s\n", w.c_str());
  return r == Machine::StopReason::kFault ? 1 : 0;
}

}  // namespace sim

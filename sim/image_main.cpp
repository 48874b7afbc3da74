// The process main of every firmware image: builds the module board, starts the image
// on it and runs it paced to the wall clock. The OS console (int 29h) goes to stderr.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boards/module_board.h"

int ImageMain(void);

namespace {

struct RunnerOptions {
  sim::ModuleBoard::Options board;
  sim::Time duration = sim::kNever;
  bool paced = true;
};

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

void Usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s [--clock 20|40|80] [--os-type HEX] [--eeprom FILE] [--seconds N] [--fast]\n"
               "  --clock     CPU clock in MHz (default 40)\n"
               "  --os-type   OS-type byte at F000:0015 (default: the clock variant's)\n"
               "  --eeprom    EEPROM content, 2048 bytes, saved after every write (missing: blank)\n"
               "  --seconds   virtual seconds to run (default: until interrupted)\n"
               "  --fast      run as fast as possible instead of paced to the wall clock\n",
               prog);
}

bool ParseArgs(int argc, char** argv, RunnerOptions& o) {
  o.board.cpu_watchdog = sim::ModuleBoard::kCpuWatchdog;
  o.board.pio9_timeout = sim::ModuleBoard::kPio9Watchdog;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    char* end = nullptr;
    if (a == "--clock" && v) {
      std::string c = argv[++i];
      if (c == "20") o.board.clock = sim::ModuleBoard::Clock::k20MHz;
      else if (c == "40") o.board.clock = sim::ModuleBoard::Clock::k40MHz;
      else if (c == "80") o.board.clock = sim::ModuleBoard::Clock::k80MHz;
      else return false;
    } else if (a == "--os-type" && v) {
      long t = std::strtol(argv[++i], &end, 16);
      if (*end || t < 0 || t > 0xFF) return false;
      o.board.os_type = int(t);
    } else if (a == "--eeprom" && v) {
      o.board.eeprom_file = argv[++i];
    } else if (a == "--seconds" && v) {
      double s = std::strtod(argv[++i], &end);
      if (*end || s <= 0) return false;
      o.duration = sim::Time(s * double(sim::kSec));
    } else if (a == "--fast") {
      o.paced = false;
    } else {
      return false;
    }
  }
  return true;
}

const char* StopText(sim::Machine::StopReason r) {
  switch (r) {
    case sim::Machine::StopReason::kDeadline: return "time is up";
    case sim::Machine::StopReason::kCondition: return "interrupted";
    case sim::Machine::StopReason::kExited: return "the image returned";
    case sim::Machine::StopReason::kRestart: return "restart requested (far call to FFFF:0000)";
    case sim::Machine::StopReason::kFault: return "fault";
    case sim::Machine::StopReason::kKilled: return "stopped";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  RunnerOptions opt;
  if (!ParseArgs(argc, argv, opt)) {
    Usage(argv[0]);
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  sim::ModuleBoard board(opt.board);
  board.Os().SetConsoleSink([](char c) {
    std::fputc(c, stderr);
    std::fflush(stderr);
  });
  std::fprintf(stderr, "%s: module board at %.4f MHz; Ctrl-C stops\n", argv[0],
               double(board.M().ClockHz()) / 1e6);
  board.Start(ImageMain);

  auto between = [] { return !g_stop.load(); };
  sim::Machine::StopReason r;
  if (opt.paced) {
    r = board.M().RunPaced(opt.duration, 10 * sim::kMs, between);
  } else {
    r = sim::Machine::StopReason::kDeadline;
    for (sim::Time left = opt.duration; left > 0 && r == sim::Machine::StopReason::kDeadline && between();) {
      sim::Time step = left < sim::kSec ? left : sim::kSec;
      r = board.RunFor(step);
      if (opt.duration != sim::kNever) left -= step;
    }
  }
  board.M().Kill();

  std::fprintf(stderr, "%s: stopped after %.3f virtual seconds: %s\n", argv[0],
               double(board.M().Now()) / double(sim::kSec), StopText(r));
  for (const std::string& f : board.M().Faults()) std::fprintf(stderr, "  fault: %s\n", f.c_str());
  for (const std::string& w : board.Resets()) std::fprintf(stderr, "  reset: %s\n", w.c_str());
  std::fprintf(stderr, "  watchdog pulses on PIO9: %llu\n", (unsigned long long)board.Pio9Pulses());
  return r == sim::Machine::StopReason::kFault ? 1 : 0;
}

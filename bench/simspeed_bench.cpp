// Simulation speed, wall clock against virtual time, run in this process as the image
// executables run with --fast (slices of 1 ms of virtual time, no pacing):
//   - a busy module: the core (empty hooks) with traffic on both sides: the host sends
//     "t" commands and "B" reads, each after the last reply, while a node sends a frame
//     every 250 us at 1 Mbit/s; in slices of 1 ms, and in one run, whose difference is
//     the cost of handing the CPU between the driving thread and the image's thread;
//   - the same module idle (its service loop with nothing to do);
//   - bare preemption points: a program that only reads an unused port, for the cost of
//     a point without the firmware's own work.
// Each run is made three times, each time in a child process of its own, and its row gives
// the fastest of them: the host's other work can only lengthen a run, so the fastest is
// the closest to what the simulator itself costs; the slowest is given beside it.
// Prints a Markdown table: virtual seconds per wall second, preemption points per
// virtual second and the wall time per point.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "module_bench.h"
#include "target.h"
#undef main  // the target's name for the image's entry; this program has its own

namespace {

using namespace bench;

// The virtual time of each run; a profile may ask for longer ones.
Time kVirtual = 5 * kSec;
constexpr Time kSlice = 1 * kMs;

struct Row {
  const char* what;
  double virt, wall;
  uint64_t points;
};

// The fastest of a run's repetitions, and the slowest one's speed beside it.
void Print(const Row& r, double slowest_wall) {
  std::printf("| %s | %.1f s | %.2f s | %.2f | %.2f | %.2f M | %.0f ns |\n", r.what, r.virt, r.wall, r.virt / r.wall,
              r.virt / slowest_wall, r.points / r.virt / 1e6, r.wall / r.points * 1e9);
}

// Runs `run` on the booted bench and measures it: virtual time, wall time, points.
Row Measure(ModuleBench& b, const char* what, const std::function<void()>& run) {
  const uint64_t p0 = b.m.Points();
  const Time v0 = b.m.Now();
  double wall = WallSeconds(run);
  return Row{what, Seconds(b.m.Now() - v0), wall, b.m.Points() - p0};
}

// Runs `total` of virtual time in slices of 1 ms, as a runner with --fast does between
// its looks at the outside world.
void RunInSlices(ModuleBench& b, Time total) {
  const Time end = b.m.Now() + total;
  while (b.m.Now() < end) b.Run(kSlice);
}

Row Busy(bool sliced) {
  ModuleBench b;
  b.host.KeepReceived(false);  // the replies are followed as they come
  b.Boot();
  // The host: the next command as soon as the reply to the last one is complete (a reply
  // ends with its carriage return; an "M" record carries its length first).
  const std::string cmds[2] = {"t12381122334455667788\r", "B\r"};
  int which = 0;
  // Of the reply so far, only what tells where it ends: its first two characters and its length.
  char first = 0;
  uint8_t second = 0;
  size_t got = 0;
  auto ask = [&] {
    got = 0;
    b.host.Send(cmds[which]);
    which ^= 1;
  };
  b.host.OnReceive([&](const sim::LineChar& c) {
    const char ch = char(c.data);
    if (got == 0) first = ch;
    else if (got == 1) second = uint8_t(ch);
    ++got;
    size_t need = first == 'M' ? (got > 1 ? 3 + second : 3) : first == '?' ? 4 : 2;
    if (got >= need && ch == '\r') ask();
  });
  // The node: a numbered frame every 250 us (another identifier than the module's own:
  // two nodes sending one identifier with different data destroy each other's frames).
  // Its event captures one pointer, so scheduling the next one allocates nothing.
  struct Node {
    ModuleBench& b;
    uint32_t n = 0;
    void Frame() {
      if (b.node.Pending() < 4) b.node.Send(Numbered(n++, 0x456));
      b.m.After(250 * kUs, [this] { Frame(); });
    }
  } node{b};
  b.node.KeepRecords(false);  // only the count is read, and the records grow for the whole run
  b.m.After(0, [&node] { node.Frame(); });
  ask();
  Row r = Measure(b, sliced ? "busy module, in slices of 1 ms as with --fast" : "busy module, in one run", [&] {
    if (sliced) RunInSlices(b, kVirtual);
    else b.Run(kVirtual);
  });
  if (b.node.ReceivedCount() < 1000 || node.n < 1000)
    Die("the busy module was not busy");
  return r;
}
Row BusySliced() { return Busy(true); }
Row BusyOneRun() { return Busy(false); }

// `entry` (the image unless given) on its own, in one run.
Row Alone(const char* what, std::function<int()> entry = {}) {
  ModuleBench b;
  b.Boot(std::move(entry));
  return Measure(b, what, [&] { b.Run(kVirtual); });
}

int BarePoints() {
  for (;;) InPortB(0x80);
}

Row Idle() { return Alone("idle module (the service loop alone), in one run"); }
Row Bare() { return Alone("bare points (a loop reading an unused port), in one run", BarePoints); }

// One run in a child process of its own (an image's globals are those of one start); its
// row comes back through a pipe (a fork: the text of its name is at the same address).
Row InChild(Row (*run)()) {
  int fd[2];
  if (pipe(fd) != 0) Die("pipe failed");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    close(fd[0]);
    const Row r = run();
    _exit(write(fd[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
  }
  close(fd[1]);
  Row r{};
  const bool got = read(fd[0], &r, sizeof r) == ssize_t(sizeof r);
  close(fd[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got) Die("a run failed");
  return r;
}

constexpr int kRepeats = 3;

// A run made kRepeats times; its row is the fastest one, with the slowest one's speed.
void Repeated(Row (*run)(), int repeats) {
  Row best = InChild(run);
  double slowest = best.wall;
  for (int i = 1; i < repeats; ++i) {
    const Row r = InChild(run);
    if (r.wall < best.wall) best = r;
    if (r.wall > slowest) slowest = r.wall;
  }
  Print(best, slowest);
  std::fflush(stdout);
}

}  // namespace

// With arguments, only the runs named (busy-sliced, busy, idle, bare), each for the
// virtual seconds given by --seconds N and made once unless --repeats N says otherwise:
// for a profiler.
int main(int argc, char** argv) {
  std::vector<Row (*)()> runs;
  int repeats = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) kVirtual = Time(std::atof(argv[++i]) * double(kSec));
    else if (a == "--repeats" && i + 1 < argc) repeats = std::atoi(argv[++i]);
    else if (a == "busy-sliced") runs.push_back(BusySliced);
    else if (a == "busy") runs.push_back(BusyOneRun);
    else if (a == "idle") runs.push_back(Idle);
    else if (a == "bare") runs.push_back(Bare);
    else Die("usage: simspeed_bench [busy-sliced|busy|idle|bare]... [--seconds N] [--repeats N]");
  }
  if (repeats <= 0) repeats = runs.empty() ? kRepeats : 1;
  if (runs.empty()) runs = {BusySliced, BusyOneRun, Idle, Bare};
  std::printf("| run | virtual time | wall time | virtual s per wall s | the same, slowest run | points per virtual s | wall time per point |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (auto run : runs) Repeated(run, repeats);
  return 0;
}

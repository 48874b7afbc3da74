// The rack's speed, wall clock against virtual time: build/bin/rack started as a process
// with --fast, as a person would start it, each module its own process.
//   - the road of a request: the periodic sender (a frame a second) and the text reporter,
//     60 s of virtual time;
//   - eight busy modules: the periodic sender sends a frame every millisecond and seven
//     text reporters turn every one into a text line (more than their host links carry,
//     so their transmit rings stay full), 10 s of virtual time.
// The rack reports its windows and the wall time its hand-overs took (from a grant to
// the last member seeing it, and from the last member's report to the rack seeing all).
// Prints a Markdown table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"

namespace {

struct Run {
  const char* what;
  double virt;
  std::vector<std::string> slots;  // "N=IMAGE"; slot of the first gets `input` on standard input
  std::string input;
};

// Runs the rack; returns its standard error (empty on failure) and the wall time.
std::string RunRack(const Run& r, const testfiles::TempDir& d, double* wall) {
  testfiles::WriteFile(d / "in.txt", r.input);
  std::vector<std::string> args = {Q4T_RACK_EXE, "--fast", "--for", std::to_string(r.virt)};
  for (const std::string& s : r.slots) args.insert(args.end(), {"--slot", s});
  args.insert(args.end(), {"--line", r.slots[0].substr(0, 1) + "=stdio"});
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((d / "in.txt").c_str(), O_RDONLY), err = open((d / "err.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "";
  return testfiles::ReadFile(d / "err.txt");
}

}  // namespace

int main() {
  const std::vector<Run> runs = {
      {"road of a request: tmrsend (\"_A1000\") and can2txt", 60, {"1=tmrsend", "2=can2txt"}, "_A1000\r"},
      {"eight busy modules: tmrsend (\"_A1\") and seven can2txt",
       10,
       {"0=tmrsend", "1=can2txt", "2=can2txt", "3=can2txt", "4=can2txt", "5=can2txt", "6=can2txt", "7=can2txt"},
       "_A1\r"},
  };
  std::printf("| run | virtual time | wall time | virtual s per wall s | windows | mean window | hand-overs | share of the wall time |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  int failed = 0;
  for (const Run& r : runs) {
    testfiles::TempDir d;
    double wall = 0;
    const std::string err = RunRack(r, d, &wall);
    unsigned windows = 0;
    double rack_wall = 0, handover = 0;
    const size_t at = err.find("virtual seconds (");
    if (at == std::string::npos ||
        std::sscanf(err.c_str() + at, "virtual seconds (%u windows, %lf s wall, hand-overs %lf s)", &windows,
                    &rack_wall, &handover) != 3) {
      std::printf("| %s | failed | | | | | | |\n", r.what);
      ++failed;
      continue;
    }
    std::printf("| %s | %.0f s | %.2f s | %.2f | %u | %.1f us | %.2f s | %.0f %% |\n", r.what, r.virt, wall,
                r.virt / wall, windows, r.virt / windows * 1e6, handover, 100.0 * handover / rack_wall);
  }
  return failed ? 1 : 0;
}

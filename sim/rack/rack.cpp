/*
 * Runs member processes in lockstep on one virtual clock and carries characters, CAN traffic and
 * outside bytes between them. Run prepares the attachments, starts each process with a shared
 * memory block, waits for its hello and enters Loop. Loop grants a window to the running members,
 * serves outside connections meanwhile, waits for the members' reports, takes their outputs, moves
 * the bus model to the window's end and queues input for the next window. Shutdown then stops and
 * reaps the processes and gives back the mappings, sockets and terminal.
 */
#include "rack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "can_records.h"
#include "handover.h"
#include "records.h"

namespace rack {

using sim::Time;

namespace {

std::atomic<bool> g_stop{false};
// The handler only sets a flag. WaitHello, WaitDone and Loop look at it and leave by their usual
// ways, so the members are still stopped and the terminal is still restored.
void OnSignal(int) { g_stop = true; }

constexpr int kBlockMs = 20;
// Wall-clock limits: each member gets 20 s for its hello, and all members together get 3 s to
// leave before they are killed.
constexpr int kHelloWallMs = 20000;
constexpr int kLeaveWallMs = 3000;
constexpr size_t kBytesPerWindow = 1024;  // raw bytes from outside handed over per window
constexpr size_t kMaxOutside = 1 << 20;   // held for an outside reader that does not read
// Virtual time, unlike the two limits above: a fast run passes through it sooner than a paced one.
constexpr Time kQuietAfterInput = 200 * sim::kMs;

std::string Seconds(Time t) {
  char buf[48];
  // The rest below a second is cut to whole microseconds and padded with zeros, so one and a half
  // seconds read 1.500000.
  std::snprintf(buf, sizeof buf, "%lld.%06lld", static_cast<long long>(t / sim::kSec),
                static_cast<long long>((t % sim::kSec) / sim::kUs));
  return buf;
}

std::string StatusText(int st) {
  if (WIFEXITED(st)) return "exit status " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) return std::string("signal ") + strsignal(WTERMSIG(st));
  return "ended";
}

const char* OutcomeText(sim::CanBus::Outcome o) {
  switch (o) {
    case sim::CanBus::Outcome::kOk: return "ok";
    case sim::CanBus::Outcome::kAckError: return "no acknowledgement";
    case sim::CanBus::Outcome::kBitError: return "bit error";
    case sim::CanBus::Outcome::kRateError: return "error flag of a node at another bit rate";
    case sim::CanBus::Outcome::kCut: return "cut off";
    case sim::CanBus::Outcome::kCollision: return "collision";
  }
  return "?";
}

// The bus rate CAN tools follow: that of the lowest-numbered slot whose controller is on
// the bus, else of the first that has a rate.
class BusRate : public sim::CanNode {
 public:
  explicit BusRate(const std::vector<std::unique_ptr<Member>>& m) : members_(m) {}
  std::string NodeName() const override { return "bus rate"; }
  Time BitTime() const override {
    Time any = 0;
    // The order of members_ is the order of the slots, because Run starts the modules from slot 0
    // upwards. The controller or panel has no proxy and is skipped.
    for (const auto& m : members_) {
      if (!m->proxy) continue;
      Time b = m->proxy->BitTime();
      if (b > 0 && m->proxy->OnBus()) return b;
      if (b > 0 && any == 0) any = b;
    }
    return any;
  }
  // This node only lends its bit time: it is never on the bus, acknowledges nothing and has no
  // frame to send.
  bool OnBus() const override { return false; }
  bool Acknowledges() const override { return false; }
  bool ErrorActive() const override { return false; }
  const sim::CanFrame* TxRequest(Time) override { return nullptr; }

 private:
  const std::vector<std::unique_ptr<Member>>& members_;
};

}  // namespace

// The bus keeps no log of its own: the trace and the CAN clients follow it by observers.
Rack::Rack(const RackOptions& o, std::string bin_dir) : opt_(o), bin_dir_(std::move(bin_dir)), bus_(m_, false) {}

// Also covers the early returns of Run. After a complete run Shutdown finds pids of -1, null
// blocks and closed descriptors, and so has no member left to stop.
Rack::~Rack() {
  Shutdown();
  if (trace_) std::fclose(trace_);
}

// ---------------------------------------------------------------- start-up

bool Rack::Attach(SlotLine& l, RackOptions::Line kind, const std::string& path, const std::string& label,
                  std::string* error) {
  l.kind = kind;
  switch (kind) {
    case RackOptions::Line::kNone: break;
    case RackOptions::Line::kStdio:
      l.in_fd = STDIN_FILENO;
      l.out_fd = STDOUT_FILENO;
      break;
    case RackOptions::Line::kPty: {
      std::string pty;
      if (!sim::OpenPty(&l.in_fd, &l.pty_slave, &pty, error)) return false;
      // One descriptor serves both directions. It is made non-blocking because ServiceLine reads
      // it without polling first.
      l.out_fd = l.in_fd;
      sim::SetNonBlocking(l.in_fd);
      std::fprintf(stderr, "%s: %s\n", label.c_str(), pty.c_str());
      break;
    }
    case RackOptions::Line::kUnix:
      l.listen_fd = sim::ListenUnix(path, error);
      if (l.listen_fd < 0) return false;
      // Remembered so that Shutdown removes the socket file. The line's in_fd and out_fd are set
      // once ServiceLine has accepted a client.
      bound_.push_back(path);
      std::fprintf(stderr, "%s: %s\n", label.c_str(), path.c_str());
      break;
  }
  return true;
}

// A program name is one of this build's (beside the rack); anything with a slash a path.
std::string Rack::ControllerExe() const {
  return opt_.controller.find('/') == std::string::npos ? bin_dir_ + "/" + opt_.controller : opt_.controller;
}

// Comes before the first fork, so that a program that is not built or a trace that cannot be
// written ends the run with no process to stop. What was opened before a failure is left to
// Shutdown and the destructor.
bool Rack::Prepare(std::string* error) {
  for (int n = 0; n < kSlots; ++n) {
    const RackOptions::Slot& s = opt_.slots[n];
    if (s.image.empty()) continue;
    const std::string exe = bin_dir_ + "/" + s.image;
    if (access(exe.c_str(), X_OK) != 0) {
      *error = "slot " + std::to_string(n) + ": image " + s.image + " is not built (" + exe + ")";
      return false;
    }
    if (!s.eeprom.empty() && !sim::PrepareEepromFile(s.eeprom, 2048, error)) {
      *error = "slot " + std::to_string(n) + ": " + *error;
      return false;
    }
  }
  if (!opt_.controller.empty() && access(ControllerExe().c_str(), X_OK) != 0) {
    *error = "controller: program " + opt_.controller + " is not built (" + ControllerExe() + ")";
    return false;
  }
  if (!opt_.panel.empty() && access((bin_dir_ + "/" + opt_.panel).c_str(), X_OK) != 0) {
    *error = "--panel: program " + opt_.panel + " is not built (" + bin_dir_ + "/" + opt_.panel + ")";
    return false;
  }
  if (!opt_.trace_path.empty()) {
    trace_ = std::fopen(opt_.trace_path.c_str(), "w");
    if (!trace_) {
      *error = "--trace: cannot write " + opt_.trace_path + ": " + std::strerror(errno);
      return false;
    }
  }
  for (int n = 0; n < kSlots; ++n)
    if (!Attach(lines_[n], opt_.slots[n].line, opt_.slots[n].line_path, "line " + std::to_string(n), error))
      return false;
  // Without a controller the console stays unattached, whatever the options say about it.
  if (!opt_.controller.empty() && !Attach(console_, opt_.console, opt_.console_path, "console", error)) return false;
  if (!opt_.can_path.empty()) {
    can_listen_ = sim::ListenUnix(opt_.can_path, error);
    if (can_listen_ < 0) return false;
    bound_.push_back(opt_.can_path);
    std::fprintf(stderr, "can: %s\n", opt_.can_path.c_str());
  }
  return true;
}

// Creates the shared block, forks, and learns through a pipe whether the program could be
// executed. Once fork has succeeded the member goes into members_, even if the exec failed, so
// that Shutdown can reap the child and release the block.
bool Rack::StartMember(MemberKind kind, int slot, const std::string& image, const std::string& exe,
                       const std::vector<std::string>& member_args, std::string* error) {
  auto m = std::make_unique<Member>();
  m->kind = kind;
  m->slot = slot;
  m->image = image;
  m->exe = exe;
  m->name = (slot >= 0 ? "slot " + std::to_string(slot)
                       : std::string(kind == MemberKind::kPanel ? "panel" : "controller")) +
            ": " + image;
  const std::string& name = m->name;
  // Close-on-exec keeps this block out of the members started later; the child clears the flag for
  // its own descriptor just before the exec.
  m->fd = memfd_create(("q4t-rack-" + image).c_str(), MFD_CLOEXEC);
  if (m->fd < 0 || ftruncate(m->fd, sizeof(SharedBlock)) != 0) {
    *error = name + ": no shared memory: " + std::strerror(errno);
    return false;
  }
  void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
  if (p == MAP_FAILED) {
    *error = name + ": cannot map shared memory: " + std::strerror(errno);
    return false;
  }
  // Constructed in place in the mapping, so the block is given back with munmap and never with
  // delete.
  m->blk = new (p) SharedBlock();
  m->blk->magic = kMagic;
  m->blk->version = kProtocolVersion;
  m->blk->slot = slot;
  // WaitHello takes a value of 0 for the hello, so the field must start at something else or a
  // member would seem ready before it ran.
  m->blk->done.store(UINT32_MAX);
  // Far in the past, yet half the minimum leaves room for differences: 0 - INT64_MIN would
  // overflow, 0 - INT64_MIN / 2 does not.
  m->blk->left_bus_at = INT64_MIN / 2;

  // Tells a failed exec from a good one. Both ends close on exec, so success gives the parent an
  // end of file with 0 bytes read, while failure delivers the child's errno.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {m->exe};
  args.insert(args.end(), member_args.begin(), member_args.end());
  // The controller's COM1 to COM4 attachments are its own; one on stdio keeps standard
  // input and output.
  bool keep_stdio = false;
  if (kind == MemberKind::kController) {
    // The option is repeated for each value: two entries give --com A --com B.
    for (const std::string& v : opt_.com_args) args.insert(args.end(), {"--com", v});
    for (const std::string& v : opt_.dio_args) args.insert(args.end(), {"--dio", v});
    for (const sim::ComSpec& c : opt_.coms) keep_stdio |= c.kind == sim::ComSpec::Kind::kStdio;
  }
  // The member finds its block by this text: descriptor 7 in slot 2 gives "7,2". The controller
  // and the panel carry slot -1.
  const std::string env = std::to_string(m->fd) + "," + std::to_string(slot);
  const pid_t rack_pid = getpid();
  m->pid = fork();
  if (m->pid == 0) {
    // The member dies with the rack, whatever way the rack ends; Ctrl-C at the terminal
    // reaches the rack alone, which stops the members itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the rack died between the fork and the prctl call, no death signal would ever come. The
    // child then has another parent than the pid noted before the fork, and leaves here.
    if (getppid() != rack_pid) _exit(127);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    // An ignored signal stays ignored across exec. Run ignores SIGPIPE for the rack itself, and
    // without this line the member would inherit that.
    signal(SIGPIPE, SIG_DFL);
    sim::SetCloseOnExec(m->fd, false);
    // Standard input and output may be a slot's line: a member keeps off them, unless a
    // COM port of the controller is on them, or they are the panel program's text view
    // (the options let no line have them then).
    if (kind == MemberKind::kPanel) keep_stdio = true;
    int null = keep_stdio ? -1 : open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    // What the member prints goes to standard error, so that standard output carries just the
    // bytes of the line attached to it.
    if (!keep_stdio) dup2(STDERR_FILENO, STDOUT_FILENO);
    setenv(kEnvShm, env.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(m->exe.c_str(), argv.data());
    int e = errno;
    ssize_t w = write(report[1], &e, sizeof e);
    (void)w;
    // Unlike exit, this neither runs the rack's exit handlers in the child nor writes out stdio
    // buffers copied by the fork.
    _exit(127);
  }
  // Must come before the read below: while the parent itself held a write end, a successful exec
  // would never show as end of file and the read would block.
  close(report[1]);
  if (m->pid < 0) {
    close(report[0]);
    *error = name + ": cannot start: " + std::strerror(errno);
    return false;
  }
  int e = 0;
  ssize_t got = read(report[0], &e, sizeof e);
  close(report[0]);
  members_.push_back(std::move(m));
  if (got == ssize_t(sizeof e)) {
    *error = members_.back()->name + ": cannot start: " + std::strerror(e);
    return false;
  }
  return true;
}

// Waits until the member sets done to 0, then compares protocol version and kind. Only success
// sets running, and without that Loop grants the member no window.
bool Rack::WaitHello(Member& m, std::string* error) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloWallMs);
  int status = 0;
  bool exited = false;
  bool ok = WaitUntil(
      m.blk->done, m.blk->rack_sleeps, [&] { return m.blk->done.load(std::memory_order_acquire) == 0; }, kBlockMs,
      [&] {
        if (waitpid(m.pid, &status, WNOHANG) == m.pid) {
          exited = true;
          // The process is reaped here. A pid of -1 keeps Shutdown from signalling or waiting for
          // a number the system may have given to another process.
          m.pid = -1;
          return false;
        }
        return !g_stop && std::chrono::steady_clock::now() < until;
      });
  const std::string& name = m.name;
  if (ok && m.blk->member_version == kProtocolVersion && m.blk->kind == m.kind) {
    m.running = true;
    return true;
  }
  if (ok) *error = name + " speaks another member protocol";
  else if (exited) *error = name + " cannot start (" + StatusText(status) + ")";
  else if (g_stop) *error = "interrupted while the modules were starting";
  else *error = name + " did not start within " + std::to_string(kHelloWallMs / 1000) + " s";
  return false;
}

// ---------------------------------------------------------------- the run

int Rack::Run() {
  std::string error;
  ::signal(SIGINT, OnSignal);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGHUP, OnSignal);
  ::signal(SIGQUIT, OnSignal);  // Ctrl-\ too: the terminal must be restored
  ::signal(SIGPIPE, SIG_IGN);
  if (!Prepare(&error)) {
    std::fprintf(stderr, "rack: %s\n", error.c_str());
    return 2;
  }
  for (int n = 0; n < kSlots; ++n) {
    const RackOptions::Slot& s = opt_.slots[n];
    if (s.image.empty()) continue;
    std::vector<std::string> args = {"--member"};
    if (!s.eeprom.empty()) args.insert(args.end(), {"--eeprom", s.eeprom});
    if (!s.clock.empty()) args.insert(args.end(), {"--clock", s.clock});
    if (!StartMember(MemberKind::kModule, n, s.image, bin_dir_ + "/" + s.image, args, &error)) {
      std::fprintf(stderr, "rack: %s\n", error.c_str());
      return 2;
    }
  }
  if (!opt_.controller.empty() || !opt_.panel.empty()) {
    bool started;
    // When both a controller and a panel are named, the controller takes the position and the
    // panel is not started.
    if (!opt_.controller.empty()) {
      started = StartMember(MemberKind::kController, -1, opt_.controller, ControllerExe(), {"--member"}, &error);
    } else {
      std::vector<std::string> args = {"--member"};
      if (!opt_.panel_view.empty()) args.insert(args.end(), {"--view", opt_.panel_view});
      if (opt_.fast) args.push_back("--fast");
      started = StartMember(MemberKind::kPanel, -1, opt_.panel, bin_dir_ + "/" + opt_.panel, args, &error);
    }
    if (!started) {
      std::fprintf(stderr, "rack: %s\n", error.c_str());
      return 2;
    }
    // The pointer stays good because members_ holds its elements by unique_ptr. The head is also
    // the last element, so its outputs are taken after those of the modules.
    head_ = members_.back().get();
  }
  // All processes are already running at this point, so they start up side by side and the waits
  // overlap.
  for (auto& m : members_) {
    if (!WaitHello(*m, &error)) {
      std::fprintf(stderr, "rack: %s\n", error.c_str());
      return 2;
    }
  }
  for (auto& mp : members_) {
    Member* m = mp.get();
    if (m->kind != MemberKind::kModule) continue;
    // The callback keeps a plain pointer to the member and writes into its block, so the proxy has
    // to go before the block is unmapped, as it does in Shutdown.
    m->proxy = std::make_unique<BusProxy>(bus_, "slot " + std::to_string(m->slot),
                                          [this, m](const CanNote& n) { PutInput(*m, RecordType::kCanNote, &n, sizeof n); });
  }
  bus_rate_ = std::make_unique<BusRate>(members_);
  if (can_listen_ >= 0) can_ = std::make_unique<sim::CanServer>(bus_, bus_rate_.get(), can_listen_, std::vector<sim::InheritedState::CanClient>{});
  if (trace_) {
    bus_.AddObserver([this](const sim::CanBus::Record& r) {
      // Only frames that succeeded are written as plain log entries. Failed frames, serial bytes
      // and selections start with '#', which sets them apart from the CAN traffic.
      if (r.outcome == sim::CanBus::Outcome::kOk)
        Trace(r.end, "(" + Seconds(r.end) + ") can0 " + r.frame.ToString());
      else
        Trace(r.end, "# (" + Seconds(r.end) + ") can0 " + r.frame.ToString() + " failed: " + OutcomeText(r.outcome) +
                         " (sent by " + r.sender + ")");
    });
  }
  for (int n = 0; n < kSlots; ++n) {
    if (lines_[n].kind != RackOptions::Line::kStdio) continue;
    terminal_.Enter(STDIN_FILENO);
    // Both ends must be a terminal. With output going to a file or pipe, ToOutside passes the
    // bytes on unchanged and ServiceLine echoes nothing.
    lines_[n].person = terminal_.active && isatty(STDOUT_FILENO);
  }
  // The controller's console is raw both ways: the program echoes what it wants echoed.
  if (head_ && console_.kind == RackOptions::Line::kStdio) terminal_.Enter(STDIN_FILENO);
  std::string shown;
  for (auto& m : members_)
    shown += (shown.empty() ? "" : ", ") + (m->slot >= 0 ? "slot " + std::to_string(m->slot) + " " : "controller ") + m->image;
  std::fprintf(stderr, "rack: %s%s\n", shown.c_str(), terminal_.active ? "; Ctrl-C stops" : "");
  std::fflush(stderr);
  int status = Loop();
  Shutdown();
  return status;
}

bool Rack::PutInput(Member& m, RecordType type, const void* payload, uint16_t size, const void* tail,
                    uint16_t tail_size) {
  // The area collects all inputs for the member's next window. When one does not fit, FeedLines
  // sees the false result and keeps its bytes for later, but a character from Route or a CAN note
  // is gone.
  if (AppendRecord(m.blk->to_member, kAreaBytes, &m.blk->to_member_bytes, type, payload, size, tail, tail_size))
    return true;
  if (!overflow_noted_) std::fprintf(stderr, "rack: %s: a window's inputs do not fit; some are lost\n", m.name.c_str());
  overflow_noted_ = true;
  return false;
}

// Keeps a window within one character of the fastest open link and one shortest frame at the
// fastest active bus rate, since outputs reach other members in a later window. Open links with
// bit times of 100 and 50 limit it to kCharBits * 50. A bit time of 0 means a closed link and sets
// no limit, and kMinWindow wins over the other limits.
Time Rack::WindowLength() const {
  Time w = kMaxWindow;
  for (const auto& m : members_) {
    if (!m->running) continue;
    for (const auto& l : m->link_bits)
      if (l.second > 0) w = std::min(w, kCharBits * l.second);
    if (m->proxy && m->proxy->OnBus() && m->proxy->BitTime() > 0)
      w = std::min(w, kShortestFrameBits * m->proxy->BitTime());
  }
  return std::max(w, kMinWindow);
}

// A false result has two meanings, which Loop tells apart by the pid: still positive means
// interrupted, -1 means the process died and was reaped here, with running cleared as well.
bool Rack::WaitDone(Member& m, uint32_t window) {
  int status = 0;
  bool ok = WaitUntil(
      m.blk->done, m.blk->rack_sleeps, [&] { return m.blk->done.load(std::memory_order_acquire) == window; },
      kBlockMs, [&] {
        if (g_stop) return false;  // a member that never answers must not keep Ctrl-C from working
        if (waitpid(m.pid, &status, WNOHANG) != m.pid) return true;
        m.pid = -1;
        return false;
      });
  if (ok) return true;
  if (m.pid > 0) return false;  // interrupted
  std::fprintf(stderr, "rack: %s ended unexpectedly (%s) at %s virtual seconds\n", m.name.c_str(),
               StatusText(status).c_str(), Seconds(m_.Now()).c_str());
  m.running = false;
  return false;
}

int Rack::Loop() {
  using Clock = std::chrono::steady_clock;
  const auto wall0 = Clock::now();
  int status = 0;
  for (;;) {
    Time end = m_.Now() + WindowLength();
    // The last window is cut short, so that the clock stops exactly at the requested duration.
    if (opt_.duration != sim::kNever) end = std::min(end, opt_.duration);
    // Members report with this number, so a report left from an earlier window cannot pass for the
    // current one in WaitDone.
    ++window_;
    const int64_t granted = WallNs();
    for (auto& m : members_) {
      if (!m->running) continue;
      // Stored before Advance publishes the grant, because a member may start on the window as
      // soon as it sees the new number.
      m->blk->window_end = end;
      m->blk->grant_wall_ns = granted;
      Advance(m->blk->grant, window_, m->blk->member_sleeps);
    }
    // While the members run: people and tools outside.
    ServiceLines();
    if (can_) can_->Service();
    bool interrupted = false;
    for (auto& m : members_) {
      if (!m->running || WaitDone(*m, window_)) continue;
      if (m->pid > 0) {
        interrupted = true;
        break;
      }
      // A dead member fails the run, but the loop goes on to wait for the others, so their output
      // areas are finished before they are read.
      status = 1;
    }
    // Leaves before any output is taken, because a member that has not reported may still be
    // writing its records.
    if (interrupted) break;
    // A window's hand-overs: the longest a member took to see the grant, and the time from
    // the last member's report to the rack seeing all of them.
    int64_t seen_grant = 0, last_done = granted;
    for (auto& m : members_) {
      if (!m->running) continue;
      seen_grant = std::max(seen_grant, m->blk->grant_latency_ns);
      last_done = std::max(last_done, m->blk->done_wall_ns);
    }
    handover_ns_ += seen_grant + std::max<int64_t>(0, WallNs() - last_done);
    // All members have reported, so their inputs are used up. Every area must be emptied before
    // the first TakeOutputs, since routing one member's output already appends to another's input
    // for the next window.
    for (auto& m : members_)
      if (m->running) m->blk->to_member_bytes = 0;
    // Goes before RunFor: CAN states and commands are put on the clock here and must be waiting
    // when it runs through the window.
    for (auto& m : members_)
      if (m->running) TakeOutputs(*m);
    m_.RunFor(end - m_.Now());
    // Follows the outputs, so that the last characters of a member that has just ended or faulted
    // are still passed on.
    for (auto& m : members_)
      if (m->running) AfterWindow(*m, &status);
    FeedLines();
    FlushTrace(m_.Now());
    if (status != 0 || g_stop) break;
    if (opt_.duration != sim::kNever && m_.Now() >= opt_.duration) break;
    if (opt_.duration == sim::kNever && InputOverAndQuiet()) break;
    if (HeadStopped()) break;
    if (std::none_of(members_.begin(), members_.end(), [](const auto& m) { return m->running; })) break;
    if (!opt_.fast) {
      // The due time is counted from the start of the run and not from the previous window, so
      // oversleeping does not add up. Being ahead by 1 ms or less is ignored: at 2.0000 virtual
      // seconds reached after 1.9995 s there is no sleep.
      const auto due = wall0 + std::chrono::nanoseconds(m_.Now() / sim::kNs);
      if (due - Clock::now() > std::chrono::milliseconds(1)) std::this_thread::sleep_until(due);
    }
  }
  ServiceLines();
  if (can_) can_->Flush(1000);
  FlushTrace(sim::kNever);
  // The index one past the last slot stands for the console. Each attachment gets up to 1000 tries
  // 1 ms apart, so a reader that has stalled delays the end by about a second.
  for (int n = 0; n <= kSlots; ++n) {
    SlotLine& l = n < kSlots ? lines_[n] : console_;
    for (int waited = 0; !l.to_outside.empty() && l.out_fd >= 0 && waited < 1000; ++waited) {
      if (!sim::WriteOut(l.out_fd, &l.to_outside, l.kind == RackOptions::Line::kUnix)) break;
      poll(nullptr, 0, 1);
    }
  }
  EndConsoleLine();
  const bool controller = head_ && head_->kind == MemberKind::kController;
  // A controller that is still running at the end makes the run fail, also when the requested
  // duration was reached; a panel program in the same state does not.
  if (controller && !HeadStopped() && status == 0 && !g_stop) {
    std::fprintf(stderr, "rack: %s did not end%s\n", head_->name.c_str(),
                 console_input_over_ ? " (its console input ended)" : "");
    status = 1;
  }
  if (double_selections_ > 0)
    std::fprintf(stderr, "rack: %s: %llu time(s) more than one slot selected at once\n",
                 controller ? "controller" : "panel", static_cast<unsigned long long>(double_selections_));
  const char* why = g_stop                         ? "interrupted"
                    : status != 0                    ? "a member failed"
                    : HeadStopped() && !controller ? "the panel program ended"
                                                     : "stopped";
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  std::fprintf(stderr, "rack: %s after %s virtual seconds (%u windows, %.3f s wall, hand-overs %.3f s)\n", why,
               Seconds(m_.Now()).c_str(), window_, wall, double(handover_ns_) / 1e9);
  return status;
}

void Rack::TakeOutputs(Member& m) {
  ForEachRecord(m.blk->to_rack, m.blk->to_rack_bytes, [&](RecordType type, const void* p, uint16_t size) {
    switch (type) {
      case RecordType::kLinkChar: Route(m, PayloadAs<LinkChar>(p, size)); break;
      case RecordType::kCanState: {
        CanState s = PayloadAs<CanState>(p, size);
        BusProxy* proxy = m.proxy.get();
        // A stamp older than the clock is moved up to it: 90 with the clock at 100 runs at 100.
        // The record is captured by value because the event runs after this pass over the shared
        // area, and the proxy pointer holds until Shutdown.
        if (proxy) m_.At(std::max(s.at, m_.Now()), [proxy, s] { proxy->Report(s); });
        break;
      }
      case RecordType::kCanCommand: {
        CanCommand c = PayloadAs<CanCommand>(p, size);
        BusProxy* proxy = m.proxy.get();
        if (proxy) m_.At(std::max(c.at, m_.Now()), [proxy, c] { proxy->Command(c.kind); });
        break;
      }
      case RecordType::kLinkRate: {
        LinkRate r = PayloadAs<LinkRate>(p, size);
        // PanelMember puts 0 here when its port is closed, which takes the link out of
        // WindowLength.
        m.link_bits[r.link] = r.bit_time;
        break;
      }
      case RecordType::kSelect:
        if (&m == head_) Selected(PayloadAs<Select>(p, size));
        break;
      case RecordType::kKeyboard:
        if (&m == head_) keyboard_ = PayloadAs<KeyboardState>(p, size);
        break;
      default: break;
    }
  });
}

Member* Rack::ModuleIn(int slot) {
  // Gives null for an empty slot and for a module that has ended or faulted, so Route drops
  // characters meant for it.
  for (auto& m : members_)
    if (m->kind == MemberKind::kModule && m->slot == slot && m->running) return m.get();
  return nullptr;
}

// A character on a link. A module's host link goes to its slot's outside attachment, or,
// without one, to the controller position's serial port 0 while that selects the slot;
// that port's characters go to the selected slot's module the same way.
void Rack::Route(Member& from, const LinkChar& c) {
  // A fed character is the module's notice that it has received a byte from its line, not
  // something it sent. It is traced as rx and counted for InputOverAndQuiet, but not passed on.
  const bool fed = (c.flags & kCharFed) != 0;
  if (from.kind == MemberKind::kModule) {
    if (c.link != kLinkHost) return;
    SlotLine& l = lines_[from.slot];
    TraceByte(from.slot, c, fed);
    l.last_byte = std::max(l.last_byte, c.end);
    if (fed) {
      ++l.fed;
      return;
    }
    // Modules come before the head in members_, so this is the selection as it stood before the
    // head's outputs of the same window were taken.
    if (l.kind != RackOptions::Line::kNone) ToOutside(l, c);
    else if (head_ && head_->running && selected_ == from.slot) PutInput(*head_, RecordType::kLinkChar, &c, sizeof c);
    return;
  }
  if (&from == head_ && c.link == kLinkConsole) {
    console_.last_byte = std::max(console_.last_byte, c.end);
    // Beyond kMaxOutside new characters are dropped and those already waiting are kept, so a
    // stalled reader cannot make the buffer grow without bound.
    if (console_.out_fd >= 0 && console_.to_outside.size() < kMaxOutside) console_.to_outside += char(c.data & 0xFF);
    console_mid_line_ = char(c.data & 0xFF) != '\n';
    return;
  }
  if (&from != head_ || c.link != kLinkHost || fed || selected_ < 0) return;
  if (lines_[selected_].kind != RackOptions::Line::kNone) return;  // the slot's line is outside
  if (Member* to = ModuleIn(selected_)) {
    TraceByte(selected_, c, true);
    PutInput(*to, RecordType::kLinkChar, &c, sizeof c);
  }
}

// The controller's new selection; more than one slot selected joins none and is reported.
void Rack::Selected(const Select& s) {
  // Any negative value becomes -1, including that for several slots, because Route uses selected_
  // as an index once it is not negative.
  selected_ = s.slot < 0 ? -1 : s.slot;
  if (s.slot == kSelectedMany) {
    ++double_selections_;
    if (double_selections_ == 1)
      std::fprintf(stderr, "rack: controller: more than one slot selected at %s virtual seconds; none joined\n",
                   Seconds(s.at).c_str());
  }
  if (trace_) {
    const std::string what = s.slot == kSelectedMany ? "more than one slot selected, none joined"
                             : s.slot < 0            ? "no slot joined"
                                                     : "slot " + std::to_string(s.slot) + " joined";
    Trace(s.at, "# (" + Seconds(s.at) + ") backplane: " + what);
  }
}

void Rack::TraceByte(int slot, const LinkChar& c, bool to_module) {
  if (!trace_) return;
  char buf[96];
  // Directions are seen from the module, and the stamp is the character's end: 0x41 sent by slot 2
  // at one and a half seconds gives "# (1.500000) slot2 tx 41".
  const char* dir = to_module ? "rx" : "tx";
  if (c.flags & kCharBreak)
    std::snprintf(buf, sizeof buf, "# (%s) slot%d %s break", Seconds(c.end).c_str(), slot, dir);
  else
    std::snprintf(buf, sizeof buf, "# (%s) slot%d %s %02X", Seconds(c.end).c_str(), slot, dir, unsigned(c.data & 0xFF));
  Trace(c.end, buf);
}

void Rack::ToOutside(SlotLine& l, const LinkChar& c) {
  // A break carries no byte to show, and without a reader the character is dropped instead of
  // being held for a later client.
  if ((c.flags & kCharBreak) || l.out_fd < 0 || l.to_outside.size() >= kMaxOutside) return;
  const char ch = char(c.data & 0xFF);
  if (!l.person) {
    l.to_outside += ch;
    return;
  }
  // A person at a terminal: each carriage return is shown as a line end.
  if (ch == '\n' && l.after_cr) {
    l.after_cr = false;
    return;
  }
  // Set by a carriage return and cleared by any other character: CR LF comes out as one line end,
  // while in CR X LF the line feed is kept.
  l.after_cr = ch == '\r';
  l.to_outside += ch == '\r' ? std::string("\r\n") : std::string(1, ch);
}

void Rack::AfterWindow(Member& m, int* status) {
  const MemberState s = MemberState(m.blk->member_state.load());
  const std::string& who = m.name;
  switch (s) {
    case MemberState::kRestarting:
      std::fprintf(stderr, "rack: %s: restart (far call to FFFF:0000) at %s virtual seconds: starting again\n",
                   who.c_str(), Seconds(m_.Now()).c_str());
      // Set back by the rack, so that the same restart is not reported again after the next
      // window.
      m.blk->member_state.store(uint32_t(MemberState::kRunning));
      break;
    case MemberState::kFaulted:
    case MemberState::kRefused:
      if (&m == head_) EndConsoleLine();
      std::fprintf(stderr, "rack: %s faulted at %s virtual seconds: %s\n", who.c_str(), Seconds(m_.Now()).c_str(),
                   m.blk->note);
      // Stops further grants to this member; its process is reaped in Shutdown. The status of 1
      // ends the run after this window, whereas a member that merely ended leaves the status
      // alone.
      m.running = false;
      *status = 1;
      break;
    case MemberState::kEnded:
      if (&m == head_) EndConsoleLine();
      std::fprintf(stderr, "rack: %s ended at %s virtual seconds: %s\n", who.c_str(), Seconds(m_.Now()).c_str(),
                   m.blk->note);
      m.running = false;
      // Its proxy stays (events of the rack's clock may still name it) but leaves the bus.
      if (m.proxy) m.proxy->Retire();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- outside

void Rack::ServiceLines() {
  for (SlotLine& l : lines_) ServiceLine(l);
  if (head_) ServiceLine(console_);
}

void Rack::ServiceLine(SlotLine& l) {
  {
    if (l.kind == RackOptions::Line::kNone) return;
    if (l.listen_fd >= 0) {
      for (;;) {
        int fd = accept4(l.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // A second client is accepted and closed at once, so it sees a disconnect instead of
        // waiting in the queue for a line that is in use.
        if (l.client_fd >= 0) {  // the line is taken
          close(fd);
          continue;
        }
        l.client_fd = l.in_fd = l.out_fd = fd;
        l.to_outside.clear();
      }
    }
    if (l.in_fd >= 0 && !l.eof) {
      char buf[4096];
      // At most four reads of 4096 bytes, 16384 in all, are taken per call, so a fast sender
      // cannot hold up the window.
      for (int round = 0; round < 4; ++round) {
        if (l.kind == RackOptions::Line::kStdio) {
          // Attach leaves standard input in the mode it came in, where a read could block the
          // whole rack; hence the poll first.
          pollfd p{l.in_fd, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) break;
        }
        ssize_t n = read(l.in_fd, buf, sizeof buf);
        if (n > 0) {
          l.to_module.append(buf, size_t(n));
          l.forwarded += uint64_t(n);
          // The person's keys are echoed here, with a carriage return shown as a line end.
          if (l.person)
            for (ssize_t i = 0; i < n; ++i) l.to_outside += buf[i] == '\r' ? std::string("\r\n") : std::string(1, buf[i]);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (l.kind == RackOptions::Line::kUnix) {
          // The client is gone. All three fields hold the same descriptor, so it is closed once
          // and all are reset; the listening socket stays open for the next client.
          close(l.client_fd);
          l.client_fd = l.in_fd = l.out_fd = -1;
          l.to_outside.clear();
        } else if (l.kind == RackOptions::Line::kStdio) {
          // Ends reading only: bytes already in to_module still go to the member. The time is
          // virtual and starts the quiet period of InputOverAndQuiet.
          l.eof = true;
          l.eof_at = m_.Now();
        }
        break;
      }
    }
    if (!l.to_outside.empty() && l.out_fd >= 0 &&
        !sim::WriteOut(l.out_fd, &l.to_outside, l.kind == RackOptions::Line::kUnix)) {
      if (l.kind == RackOptions::Line::kUnix) {
        close(l.client_fd);
        l.client_fd = l.in_fd = l.out_fd = -1;
      }
      // Output that could not be written is discarded, so that it neither fails again on each call
      // nor reaches the next client.
      l.to_outside.clear();
    }
  }
}

void Rack::FeedLines() {
  if (head_ && head_->running && !console_.to_module.empty()) {
    // Bytes wait for later windows beyond this limit: 3000 of them go over as 1024, 1024 and 952.
    const size_t n = std::min(console_.to_module.size(), kBytesPerWindow);
    LinkBytes h{};
    h.link = kLinkConsole;
    h.count = uint16_t(n);
    if (PutInput(*head_, RecordType::kLinkBytes, &h, sizeof h, console_.to_module.data(), uint16_t(n))) {
      console_.to_module.erase(0, n);
      // The console counts bytes as fed when they are handed over. For a slot's line the count
      // rises in Route, when the module reports each byte as received.
      console_.fed += n;
    }
  }
  for (auto& m : members_) {
    if (!m->running || m->kind != MemberKind::kModule) continue;
    SlotLine& l = lines_[m->slot];
    if (l.to_module.empty()) continue;
    const size_t n = std::min(l.to_module.size(), kBytesPerWindow);
    LinkBytes h{};
    h.link = kLinkHost;
    h.count = uint16_t(n);
    if (PutInput(*m, RecordType::kLinkBytes, &h, sizeof h, l.to_module.data(), uint16_t(n))) l.to_module.erase(0, n);
  }
}

// End of standard input: the run ends once every byte went to the module and its line
// has been quiet for a while. The controller's console: once every byte is taken and read
// as a key, and the program waits for a key that cannot come, or, having taken keys, has
// run on without a word on its console for a while; a program that never took a key runs
// on to its end.
bool Rack::InputOverAndQuiet() {
  if (head_ && console_.kind == RackOptions::Line::kStdio) {
    const SlotLine& l = console_;
    const Time now = m_.Now();
    // Four places may still hold input: the open stream, the rack's buffer, bytes handed over but
    // not yet taken, and keys queued in the program. The run goes on while any of them does.
    if (!l.eof || !l.to_module.empty() || keyboard_.bytes_taken < l.fed || keyboard_.queued > 0) return false;
    const bool over = keyboard_.waiting || (l.fed > 0 && now - l.eof_at >= kQuietAfterInput &&
                                            now - l.last_byte >= kQuietAfterInput);
    // Kept for the closing words of Loop, which name the end of the console input as the reason.
    if (over) console_input_over_ = true;
    return over;
  }
  for (const SlotLine& l : lines_) {
    if (l.kind != RackOptions::Line::kStdio || !l.eof) continue;
    const Time now = m_.Now();
    // With 5 bytes read and 4 reported as fed the run goes on. The quiet time counts from the
    // later of the end of input and the line's last character in either direction.
    return l.to_module.empty() && l.fed >= l.forwarded && now - l.eof_at >= kQuietAfterInput &&
           now - l.last_byte >= kQuietAfterInput;
  }
  return false;
}

void Rack::Trace(Time t, const std::string& line) {
  if (trace_) trace_lines_.emplace(t, line);
}

// Lines are written in time order; a window's records all lie at or after its start.
void Rack::FlushTrace(Time before) {
  if (!trace_) return;
  auto it = trace_lines_.begin();
  // A line stamped exactly at the limit is held back, because the next window starts at that time
  // and may add to it.
  for (; it != trace_lines_.end() && (before == sim::kNever || it->first < before); ++it) {
    std::fputs(it->second.c_str(), trace_);
    std::fputc('\n', trace_);
  }
  // Paced, the trace is followed as it grows (tail -f).
  if (before == sim::kNever || (!opt_.fast && it != trace_lines_.begin())) std::fflush(trace_);
  trace_lines_.erase(trace_lines_.begin(), it);
}

// ---------------------------------------------------------------- the end

// The rack's closing words share the person's terminal with the console: they start on a
// line of their own, after what the console still has to show (linemon's last line ends
// with a carriage return only, and would be overwritten).
void Rack::EndConsoleLine() {
  if (!head_ || console_.kind != RackOptions::Line::kStdio || !console_mid_line_) return;
  // Text still waiting goes out first, or the line break would land in front of it.
  if (console_.out_fd >= 0) sim::WriteOut(console_.out_fd, &console_.to_outside, false);
  std::fputc('\n', stderr);
  // AfterWindow and Loop both call this; clearing the flag keeps the second call from printing an
  // empty line.
  console_mid_line_ = false;
}

void Rack::Shutdown() {
  for (auto& m : members_) {
    if (m->pid <= 0 || !m->blk) continue;
    // Set before the grant moves, so that a member woken by the new number finds the request to
    // stop and not another window.
    m->blk->stop = 1;
    Advance(m->blk->grant, m->blk->grant.load() + 1, m->blk->member_sleeps);
  }
  // One deadline for all members: the time spent waiting for the first is gone for the others.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLeaveWallMs);
  for (auto& m : members_) {
    while (m->pid > 0) {
      int st = 0;
      if (waitpid(m->pid, &st, WNOHANG) == m->pid) {
        m->pid = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) {
        kill(m->pid, SIGKILL);
        // Blocks until the killed process is reaped, so that none is left as a zombie.
        waitpid(m->pid, &st, 0);
        m->pid = -1;
        break;
      }
      poll(nullptr, 0, 2);
    }
  }
  for (auto& m : members_) {
    // The proxy goes first, since its callback writes into the block that is unmapped next.
    m->proxy.reset();
    if (m->blk) munmap(m->blk, sizeof(SharedBlock));
    m->blk = nullptr;
    if (m->fd >= 0) close(m->fd);
    m->fd = -1;
  }
  can_.reset();
  // Socket files outlive their descriptors, so they are removed here; clearing the list keeps a
  // second call from removing a path again.
  for (const std::string& p : bound_) unlink(p.c_str());
  bound_.clear();
  terminal_.Leave();
}

}  // namespace rack

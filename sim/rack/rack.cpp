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
void OnSignal(int) { g_stop = true; }

constexpr int kBlockMs = 20;
constexpr int kHelloWallMs = 20000;
constexpr int kLeaveWallMs = 3000;
constexpr size_t kBytesPerWindow = 1024;  // raw bytes from outside handed over per window
constexpr size_t kMaxOutside = 1 << 20;   // held for an outside reader that does not read
constexpr Time kQuietAfterInput = 200 * sim::kMs;

std::string Seconds(Time t) {
  char buf[48];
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
    for (const auto& m : members_) {
      if (!m->proxy) continue;
      Time b = m->proxy->BitTime();
      if (b > 0 && m->proxy->OnBus()) return b;
      if (b > 0 && any == 0) any = b;
    }
    return any;
  }
  bool OnBus() const override { return false; }
  bool Acknowledges() const override { return false; }
  bool ErrorActive() const override { return false; }
  const sim::CanFrame* TxRequest(Time) override { return nullptr; }

 private:
  const std::vector<std::unique_ptr<Member>>& members_;
};

}  // namespace

Rack::Rack(const RackOptions& o, std::string bin_dir) : opt_(o), bin_dir_(std::move(bin_dir)), bus_(m_) {}

Rack::~Rack() {
  Shutdown();
  if (trace_) std::fclose(trace_);
}

// ---------------------------------------------------------------- start-up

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
  if (!opt_.trace_path.empty()) {
    trace_ = std::fopen(opt_.trace_path.c_str(), "w");
    if (!trace_) {
      *error = "--trace: cannot write " + opt_.trace_path + ": " + std::strerror(errno);
      return false;
    }
  }
  for (int n = 0; n < kSlots; ++n) {
    SlotLine& l = lines_[n];
    l.kind = opt_.slots[n].line;
    switch (l.kind) {
      case RackOptions::Line::kNone: break;
      case RackOptions::Line::kStdio:
        l.in_fd = STDIN_FILENO;
        l.out_fd = STDOUT_FILENO;
        break;
      case RackOptions::Line::kPty: {
        std::string path;
        if (!sim::OpenPty(&l.in_fd, &l.pty_slave, &path, error)) return false;
        l.out_fd = l.in_fd;
        sim::SetNonBlocking(l.in_fd);
        std::fprintf(stderr, "line %d: %s\n", n, path.c_str());
        break;
      }
      case RackOptions::Line::kUnix:
        l.listen_fd = sim::ListenUnix(opt_.slots[n].line_path, error);
        if (l.listen_fd < 0) return false;
        bound_.push_back(opt_.slots[n].line_path);
        std::fprintf(stderr, "line %d: %s\n", n, opt_.slots[n].line_path.c_str());
        break;
    }
  }
  if (!opt_.can_path.empty()) {
    can_listen_ = sim::ListenUnix(opt_.can_path, error);
    if (can_listen_ < 0) return false;
    bound_.push_back(opt_.can_path);
    std::fprintf(stderr, "can: %s\n", opt_.can_path.c_str());
  }
  return true;
}

bool Rack::StartMember(int slot, std::string* error) {
  auto m = std::make_unique<Member>();
  m->slot = slot;
  m->image = opt_.slots[slot].image;
  m->exe = bin_dir_ + "/" + m->image;
  m->eeprom = opt_.slots[slot].eeprom;
  const std::string name = "slot " + std::to_string(slot);
  m->fd = memfd_create(("q4t-rack-slot" + std::to_string(slot)).c_str(), MFD_CLOEXEC);
  if (m->fd < 0 || ftruncate(m->fd, sizeof(SharedBlock)) != 0) {
    *error = name + ": no shared memory: " + std::strerror(errno);
    return false;
  }
  void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0);
  if (p == MAP_FAILED) {
    *error = name + ": cannot map shared memory: " + std::strerror(errno);
    return false;
  }
  m->blk = new (p) SharedBlock();
  m->blk->magic = kMagic;
  m->blk->version = kProtocolVersion;
  m->blk->slot = slot;
  m->blk->done.store(UINT32_MAX);
  m->blk->left_bus_at = INT64_MIN / 2;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {m->exe, "--member"};
  if (!m->eeprom.empty()) args.insert(args.end(), {"--eeprom", m->eeprom});
  const std::string env = std::to_string(m->fd) + "," + std::to_string(slot);
  const pid_t rack_pid = getpid();
  m->pid = fork();
  if (m->pid == 0) {
    // The member dies with the rack, whatever way the rack ends; Ctrl-C at the terminal
    // reaches the rack alone, which stops the members itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != rack_pid) _exit(127);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    sim::SetCloseOnExec(m->fd, false);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    setenv(kEnvShm, env.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(m->exe.c_str(), argv.data());
    int e = errno;
    ssize_t w = write(report[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  close(report[1]);
  if (m->pid < 0) {
    close(report[0]);
    *error = name + ": cannot start " + m->image + ": " + std::strerror(errno);
    return false;
  }
  int e = 0;
  ssize_t got = read(report[0], &e, sizeof e);
  close(report[0]);
  members_.push_back(std::move(m));
  if (got == ssize_t(sizeof e)) {
    *error = name + ": cannot start " + members_.back()->image + ": " + std::strerror(e);
    return false;
  }
  return true;
}

bool Rack::WaitHello(Member& m, std::string* error) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloWallMs);
  int status = 0;
  bool exited = false;
  bool ok = WaitUntil(
      m.blk->done, m.blk->rack_sleeps, [&] { return m.blk->done.load(std::memory_order_acquire) == 0; }, kBlockMs,
      [&] {
        if (waitpid(m.pid, &status, WNOHANG) == m.pid) {
          exited = true;
          m.pid = -1;
          return false;
        }
        return !g_stop && std::chrono::steady_clock::now() < until;
      });
  const std::string name = "slot " + std::to_string(m.slot) + ": " + m.image;
  if (ok && m.blk->member_version == kProtocolVersion && m.blk->kind == MemberKind::kModule) {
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
  ::signal(SIGPIPE, SIG_IGN);
  if (!Prepare(&error)) {
    std::fprintf(stderr, "rack: %s\n", error.c_str());
    return 2;
  }
  for (int n = 0; n < kSlots; ++n) {
    if (opt_.slots[n].image.empty()) continue;
    if (!StartMember(n, &error)) {
      std::fprintf(stderr, "rack: %s\n", error.c_str());
      return 2;
    }
  }
  for (auto& m : members_) {
    if (!WaitHello(*m, &error)) {
      std::fprintf(stderr, "rack: %s\n", error.c_str());
      return 2;
    }
  }
  for (auto& mp : members_) {
    Member* m = mp.get();
    m->proxy = std::make_unique<BusProxy>(bus_, "slot " + std::to_string(m->slot),
                                          [this, m](const CanNote& n) { PutInput(*m, RecordType::kCanNote, &n, sizeof n); });
  }
  bus_rate_ = std::make_unique<BusRate>(members_);
  if (can_listen_ >= 0) can_ = std::make_unique<sim::CanServer>(bus_, bus_rate_.get(), can_listen_, std::vector<sim::InheritedState::CanClient>{});
  if (trace_) {
    bus_.AddObserver([this](const sim::CanBus::Record& r) {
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
    lines_[n].person = terminal_.active && isatty(STDOUT_FILENO);
  }
  std::string shown;
  for (auto& m : members_) shown += (shown.empty() ? "" : ", ") + ("slot " + std::to_string(m->slot) + " " + m->image);
  std::fprintf(stderr, "rack: %s%s\n", shown.c_str(), terminal_.active ? "; Ctrl-C stops" : "");
  std::fflush(stderr);
  int status = Loop();
  Shutdown();
  return status;
}

bool Rack::PutInput(Member& m, RecordType type, const void* payload, uint16_t size, const void* tail,
                    uint16_t tail_size) {
  if (AppendRecord(m.blk->to_member, kAreaBytes, &m.blk->to_member_bytes, type, payload, size, tail, tail_size))
    return true;
  if (!overflow_noted_) std::fprintf(stderr, "rack: slot %d: a window's inputs do not fit; some are lost\n", m.slot);
  overflow_noted_ = true;
  return false;
}

Time Rack::WindowLength() const {
  Time w = kMaxWindow;
  for (const auto& m : members_) {
    if (!m->running) continue;
    if (m->link_bit > 0) w = std::min(w, kCharBits * m->link_bit);
    if (m->proxy && m->proxy->OnBus() && m->proxy->BitTime() > 0)
      w = std::min(w, kShortestFrameBits * m->proxy->BitTime());
  }
  return std::max(w, kMinWindow);
}

bool Rack::WaitDone(Member& m, uint32_t window) {
  int status = 0;
  bool ok = WaitUntil(
      m.blk->done, m.blk->rack_sleeps, [&] { return m.blk->done.load(std::memory_order_acquire) == window; },
      kBlockMs, [&] {
        if (waitpid(m.pid, &status, WNOHANG) != m.pid) return true;
        m.pid = -1;
        return false;
      });
  if (ok) return true;
  std::fprintf(stderr, "rack: slot %d: %s ended unexpectedly (%s) at %s virtual seconds\n", m.slot, m.image.c_str(),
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
    if (opt_.duration != sim::kNever) end = std::min(end, opt_.duration);
    ++window_;
    for (auto& m : members_) {
      if (!m->running) continue;
      m->blk->window_end = end;
      Advance(m->blk->grant, window_, m->blk->member_sleeps);
    }
    // While the members run: people and tools outside.
    ServiceLines();
    if (can_) can_->Service();
    for (auto& m : members_)
      if (m->running && !WaitDone(*m, window_)) status = 1;
    for (auto& m : members_)
      if (m->running) m->blk->to_member_bytes = 0;
    for (auto& m : members_)
      if (m->running) TakeOutputs(*m);
    m_.RunFor(end - m_.Now());
    for (auto& m : members_)
      if (m->running) AfterWindow(*m, &status);
    FeedLines();
    FlushTrace(m_.Now());
    if (status != 0 || g_stop) break;
    if (opt_.duration != sim::kNever && m_.Now() >= opt_.duration) break;
    if (opt_.duration == sim::kNever && InputOverAndQuiet()) break;
    if (std::none_of(members_.begin(), members_.end(), [](const auto& m) { return m->running; })) break;
    if (!opt_.fast) {
      const auto due = wall0 + std::chrono::nanoseconds(m_.Now() / sim::kNs);
      if (due - Clock::now() > std::chrono::milliseconds(1)) std::this_thread::sleep_until(due);
    }
  }
  ServiceLines();
  if (can_) can_->Flush(1000);
  FlushTrace(sim::kNever);
  for (int n = 0; n < kSlots; ++n) {
    SlotLine& l = lines_[n];
    for (int waited = 0; !l.to_outside.empty() && l.out_fd >= 0 && waited < 1000; ++waited) {
      if (!sim::WriteOut(l.out_fd, &l.to_outside, l.kind == RackOptions::Line::kUnix)) break;
      poll(nullptr, 0, 1);
    }
  }
  const char* why = g_stop ? "interrupted" : status != 0 ? "a module failed" : "stopped";
  std::fprintf(stderr, "rack: %s after %s virtual seconds\n", why, Seconds(m_.Now()).c_str());
  return status;
}

void Rack::TakeOutputs(Member& m) {
  ForEachRecord(m.blk->to_rack, m.blk->to_rack_bytes, [&](RecordType type, const void* p, uint16_t size) {
    switch (type) {
      case RecordType::kLinkChar: Route(m, PayloadAs<LinkChar>(p, size)); break;
      case RecordType::kCanState: {
        CanState s = PayloadAs<CanState>(p, size);
        BusProxy* proxy = m.proxy.get();
        m_.At(std::max(s.at, m_.Now()), [proxy, s] { proxy->Report(s); });
        break;
      }
      case RecordType::kCanCommand: {
        CanCommand c = PayloadAs<CanCommand>(p, size);
        BusProxy* proxy = m.proxy.get();
        m_.At(std::max(c.at, m_.Now()), [proxy, c] { proxy->Command(c.kind); });
        break;
      }
      case RecordType::kLinkRate: {
        LinkRate r = PayloadAs<LinkRate>(p, size);
        if (r.link == kLinkHost) m.link_bit = r.bit_time;
        break;
      }
      default: break;
    }
  });
}

// A character on a module's host link: to the slot's outside attachment (the controller's
// serial port 0 joins here when it selects the slot and the slot has no attachment).
void Rack::Route(Member& from, const LinkChar& c) {
  if (c.link != kLinkHost || from.slot < 0) return;
  SlotLine& l = lines_[from.slot];
  const bool fed = (c.flags & kCharFed) != 0;
  if (trace_) {
    char buf[96];
    if (c.flags & kCharBreak)
      std::snprintf(buf, sizeof buf, "# (%s) slot%d %s break", Seconds(c.end).c_str(), from.slot, fed ? "rx" : "tx");
    else
      std::snprintf(buf, sizeof buf, "# (%s) slot%d %s %02X", Seconds(c.end).c_str(), from.slot, fed ? "rx" : "tx",
                    unsigned(c.data & 0xFF));
    Trace(c.end, buf);
  }
  l.last_byte = std::max(l.last_byte, c.end);
  if (fed) {
    ++l.fed;
    return;
  }
  if (c.flags & kCharBreak) return;
  if (l.out_fd < 0 || l.to_outside.size() >= kMaxOutside) return;
  const char ch = char(c.data & 0xFF);
  if (l.person) {
    if (ch == '\n' && l.after_cr) {
      l.after_cr = false;
      return;
    }
    l.after_cr = ch == '\r';
    l.to_outside += ch == '\r' ? std::string("\r\n") : std::string(1, ch);
  } else {
    l.to_outside += ch;
  }
}

void Rack::AfterWindow(Member& m, int* status) {
  const MemberState s = MemberState(m.blk->member_state.load());
  const std::string who = "slot " + std::to_string(m.slot) + ": " + m.image;
  switch (s) {
    case MemberState::kRestarting:
      std::fprintf(stderr, "rack: %s: restart (far call to FFFF:0000) at %s virtual seconds: starting again\n",
                   who.c_str(), Seconds(m_.Now()).c_str());
      m.blk->member_state.store(uint32_t(MemberState::kRunning));
      break;
    case MemberState::kFaulted:
    case MemberState::kRefused:
      std::fprintf(stderr, "rack: %s faulted at %s virtual seconds: %s\n", who.c_str(), Seconds(m_.Now()).c_str(),
                   m.blk->note);
      m.running = false;
      *status = 1;
      break;
    case MemberState::kEnded:
      std::fprintf(stderr, "rack: %s ended at %s virtual seconds: %s\n", who.c_str(), Seconds(m_.Now()).c_str(),
                   m.blk->note);
      m.running = false;
      m.proxy.reset();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- outside

void Rack::ServiceLines() {
  for (SlotLine& l : lines_) {
    if (l.kind == RackOptions::Line::kNone) continue;
    if (l.listen_fd >= 0) {
      for (;;) {
        int fd = accept4(l.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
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
      for (int round = 0; round < 4; ++round) {
        if (l.kind == RackOptions::Line::kStdio) {
          pollfd p{l.in_fd, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) break;
        }
        ssize_t n = read(l.in_fd, buf, sizeof buf);
        if (n > 0) {
          l.to_module.append(buf, size_t(n));
          l.forwarded += uint64_t(n);
          if (l.person)
            for (ssize_t i = 0; i < n; ++i) l.to_outside += buf[i] == '\r' ? std::string("\r\n") : std::string(1, buf[i]);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (l.kind == RackOptions::Line::kUnix) {
          close(l.client_fd);
          l.client_fd = l.in_fd = l.out_fd = -1;
          l.to_outside.clear();
        } else if (l.kind == RackOptions::Line::kStdio) {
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
      l.to_outside.clear();
    }
  }
}

void Rack::FeedLines() {
  for (auto& m : members_) {
    if (!m->running) continue;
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
// has been quiet for a while.
bool Rack::InputOverAndQuiet() const {
  for (const SlotLine& l : lines_) {
    if (l.kind != RackOptions::Line::kStdio || !l.eof) continue;
    const Time now = m_.Now();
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
  for (; it != trace_lines_.end() && (before == sim::kNever || it->first < before); ++it) {
    std::fputs(it->second.c_str(), trace_);
    std::fputc('\n', trace_);
  }
  trace_lines_.erase(trace_lines_.begin(), it);
  if (before == sim::kNever) std::fflush(trace_);
}

// ---------------------------------------------------------------- the end

void Rack::Shutdown() {
  for (auto& m : members_) {
    if (m->pid <= 0 || !m->blk) continue;
    m->blk->stop = 1;
    Advance(m->blk->grant, m->blk->grant.load() + 1, m->blk->member_sleeps);
  }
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
        waitpid(m->pid, &st, 0);
        m->pid = -1;
        break;
      }
      poll(nullptr, 0, 2);
    }
  }
  for (auto& m : members_) {
    m->proxy.reset();
    if (m->blk) munmap(m->blk, sizeof(SharedBlock));
    m->blk = nullptr;
    if (m->fd >= 0) close(m->fd);
    m->fd = -1;
  }
  can_.reset();
  for (const std::string& p : bound_) unlink(p.c_str());
  bound_.clear();
  terminal_.Leave();
}

}  // namespace rack

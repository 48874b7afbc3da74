#include "module_member.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "can_records.h"
#include "link_chars.h"
#include "runner/fds.h"
#include "runner/hex.h"
#include "runner/host_link.h"

namespace rack {

using sim::CanError;
using sim::Time;

// ---------------------------------------------------------------- the CAN port

void RackCanPort::Detach(sim::CanNode* n) {
  if (node_ != n) return;
  Withdraw(n);
  node_ = nullptr;
}

void RackCanPort::Withdraw(sim::CanNode*) {
  link_.PutCanCommand(CanCommandKind::kWithdraw, m_.Now());
  link_.SetLeftBusAt(m_.Now());
  Sample();
}

void RackCanPort::Listen(sim::CanNode*) {
  link_.PutCanCommand(CanCommandKind::kListen, m_.Now());
  Sample();
}

void RackCanPort::Leave() {
  if (node_) Withdraw(node_);
  node_ = nullptr;
  CanState off{};
  off.at = m_.Now();
  off.notes_applied = link_.NotesApplied();
  link_.PutCanState(off);
}

void RackCanPort::Deliver(const CanNote& note) {
  link_.SetNotesApplied(note.number);
  const Time t = link_.ToMember(note.at);
  if (!node_ || t <= link_.LeftBusAt()) return;
  const CanError e = CanError(note.error);
  switch (note.kind) {
    case CanNoteKind::kTxStarted: node_->TxStarted(t); break;
    case CanNoteKind::kTxDone: node_->TxDone(t); break;
    case CanNoteKind::kTxFailed: node_->TxFailed(e, t); break;
    case CanNoteKind::kArbitrationLost: node_->ArbitrationLost(note.bit, t); break;
    case CanNoteKind::kRxStarted: node_->RxStarted(t); break;
    case CanNoteKind::kRxDone: node_->RxDone(FromWire(note.frame), t); break;
    case CanNoteKind::kRxFailed: node_->RxFailed(e, t); break;
    case CanNoteKind::kIntegrated: node_->Integrated(t); break;
  }
}

void RackCanPort::Sample() {
  CanState s{};
  s.notes_applied = link_.NotesApplied();
  if (node_) {
    s.bit_time = node_->BitTime();
    s.tolerance = node_->Tolerance();
    s.on_bus = node_->OnBus();
    s.acknowledges = node_->Acknowledges();
    s.error_active = node_->ErrorActive();
    s.follows_any_rate = node_->FollowsAnyRate();
    s.retries = node_->Retries();
    if (const sim::CanErrorCounters* c = node_->Counters()) {
      s.tec = c->tec;
      s.rec = c->rec;
      s.bus_off = c->bus_off;
    }
    if (const sim::CanFrame* f = node_->TxRequest(m_.Now())) {
      s.has_frame = 1;
      s.frame = ToWire(*f);
    }
  }
  if (reported_ && std::memcmp(&s, &last_, sizeof s) == 0) return;
  reported_ = true;
  last_ = s;
  s.at = m_.Now();
  link_.PutCanState(s);
}

// ---------------------------------------------------------------- the member

namespace {

constexpr Time kRunChunk = 1000 * sim::kSec;
constexpr Time kSettleLimit = 50 * sim::kMs;
// Bytes from outside that the module had not taken yet when it restarted, in hex.
constexpr const char* kEnvHeld = "Q4T_RACK_MEMBER_HELD";

class ModuleMember final : public WindowedMember {
 public:
  ModuleMember(MemberLink& link, sim::ModuleBoard& b) : WindowedMember(link), b_(b), host_(b), port_(b.M(), link) {
    b_.Can().ConnectTo(&port_);
    host_.OnModuleChar([this](const sim::LineChar& c) { Sent(c); });
    host_.OnFed([this](uint8_t byte, Time start, Time end) { Fed(byte, start, end); });
  }

  // Bytes from outside, held until the module listens (and across its restarts).
  void Hold(const std::string& bytes) { host_.Hold(bytes); }
  const std::deque<char>& Held() const { return host_.Held(); }

  // The last window of this process image before it executes itself again.
  void EndBeforeRestart() {
    port_.Leave();
    PutOutputs();
    link_.MoveClockBase(std::max(b_.M().Now(), end_));
    link_.EndWindow(MemberState::kRestarting);
  }

  bool Settled() { return (b_.Serial(1).Status() & sim::Am186Serial::kStsTemt) && !b_.Eeprom().Busy(); }

 private:
  void Sent(const sim::LineChar& c) { chars_.push_back(CharOfLine(c, kLinkHost, b_.Serial(1).BitTime(), b_.Serial(1).Format())); }
  // A byte from outside as it goes onto the line: told to the rack for its trace.
  void Fed(uint8_t byte, Time start, Time end) {
    LinkChar r{};
    r.start = start;
    r.end = end;
    r.link = kLinkHost;
    Describe(&r, sim::BitTimeOfRate(b_.HostLine().Host().Rate()), b_.HostLine().Host().Format());
    r.data = byte;
    r.flags = kCharFed;
    chars_.push_back(r);
  }

  void TakeInputs() override {
    link_.ForEachInput([this](const Input& in) {
      switch (in.type) {
        case RecordType::kLinkBytes: {
          LinkBytes h = in.As<LinkBytes>();
          if (h.link != kLinkHost || sizeof h + h.count > in.size) break;
          host_.Hold(std::string(static_cast<const char*>(in.payload) + sizeof h, h.count));
          break;
        }
        case RecordType::kLinkChar: {
          LinkChar c = in.As<LinkChar>();
          if (c.link == kLinkHost)
            drawer_.Draw(b_.HostLine().DrivenBy(sim::SerialLine::kFar), c, link_.ToMember(c.start), b_.M().Now());
          break;
        }
        case RecordType::kCanNote: port_.Deliver(in.As<CanNote>()); break;
        default: break;  // not for a module
      }
    });
    port_.Sample();
    host_.Service();
  }

  void PutOutputs() override {
    host_.Service();
    port_.Sample();
    PutRate(b_.Serial(1).BitTime(), b_.M().Now());
    for (const LinkChar& c : chars_) link_.PutChar(c);
    chars_.clear();
  }

  sim::ModuleBoard& b_;
  sim::HostLink host_;
  RackCanPort port_;
  std::vector<LinkChar> chars_;
  LineDrawer drawer_;
};

}  // namespace

int RunModuleMember(const sim::RunnerOptions& opt, char** argv, std::function<int()> entry) {
  MemberLink link;
  std::string error;
  if (!link.Attach(MemberKind::kModule, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::string who = "slot " + std::to_string(link.Slot());
  if (!opt.eeprom_path.empty() && !sim::PrepareEepromFile(opt.eeprom_path, sim::Eeprom24c16::kSize, &error)) {
    link.Refuse(error);
    return 2;
  }
  sim::ModuleBoard::Options bo;
  bo.clock = opt.clock;
  bo.os_type = opt.os_type;
  bo.cpu_watchdog = sim::ModuleBoard::kCpuWatchdog;
  bo.pio9_timeout = sim::ModuleBoard::kPio9Watchdog;
  bo.eeprom_file = opt.eeprom_path;
  bo.keep_pio_writes = false;  // nothing here reads them, and they grow by megabytes a second
  bo.keep_can_log = false;     // the same
  sim::ModuleBoard board(bo);
  board.Os().SetConsoleSink([](char c) {
    std::fputc(c, stderr);
    std::fflush(stderr);
  });
  ModuleMember member(link, board);
  if (const char* held = std::getenv(kEnvHeld)) {
    std::string bytes;
    if (sim::Unhex(held, &bytes)) member.Hold(bytes);
    unsetenv(kEnvHeld);
  }
  if (!member.Begin()) return 0;

  // The hand-over at each window's end is an event of the machine: on the image's thread
  // while it runs (no switch between threads), on this one while only the devices run.
  // It ends the run by throwing a Halt: the rack ended the member, or a restart is due.
  sim::Machine& m = board.M();
  bool restart_pending = false;
  std::function<void()> at_window_end = [&] {
    if (restart_pending && member.Settled()) throw sim::Halt{sim::Halt::kRestart, "settled"};
    if (!member.Exchange(MemberState::kRunning)) throw sim::Halt{sim::Halt::kKilled, "the rack ended the run"};
    m.At(member.WindowEnd(), at_window_end);
  };
  m.At(member.WindowEnd(), at_window_end);
  board.Start(entry);
  sim::Machine::StopReason r;
  do r = m.RunFor(kRunChunk);
  while (r == sim::Machine::StopReason::kDeadline);

  switch (r) {
    case sim::Machine::StopReason::kRestart: {
      // The devices finish what they were doing (a byte being sent, an EEPROM write cycle)
      // in windows run from here; the process image ends at the end of a window.
      restart_pending = true;
      try {
        for (Time t0 = m.Now(); m.Now() - t0 < kSettleLimit;) m.RunFor(member.WindowEnd() - m.Now() + 1);
      } catch (const sim::Halt& h) {
        if (h.kind == sim::Halt::kKilled) return 0;
      }
      if (!opt.eeprom_path.empty() && !board.Eeprom().Save(opt.eeprom_path))
        std::fprintf(stderr, "%s: cannot write EEPROM file %s\n", who.c_str(), opt.eeprom_path.c_str());
      member.EndBeforeRestart();
      setenv(kEnvHeld, sim::Hex(std::string(member.Held().begin(), member.Held().end())).c_str(), 1);
      std::fflush(stderr);
      execv("/proc/self/exe", argv);
      std::fprintf(stderr, "%s: cannot start again: %s\n", who.c_str(), std::strerror(errno));
      return 1;
    }
    case sim::Machine::StopReason::kKilled: return 0;
    case sim::Machine::StopReason::kFault:
      member.Finish(MemberState::kFaulted, FaultText(m.Faults()));
      return 1;
    default:
      member.Finish(MemberState::kEnded, "the image returned");
      return 0;
  }
}

}  // namespace rack

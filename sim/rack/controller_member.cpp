#include "controller_member.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "link_chars.h"
#include "member_link.h"
#include "runner/com_links.h"
#include "runner/console_keys.h"
#include "runner/controller_runner.h"
#include "runner/fds.h"

namespace rack {

using sim::Time;

namespace {

constexpr Time kRunChunk = 1000 * sim::kSec;

class ControllerMember final : public WindowedMember {
 public:
  ControllerMember(MemberLink& link, sim::ControllerBoard& b) : WindowedMember(link), b_(b) {
    // What the far ends receive goes to the rack as it comes; they keep no record of it.
    for (int k = 0; k < sim::ControllerBoard::kSlots; ++k) {
      b_.SlotLine(k).Host().KeepReceived(false);
      b_.SlotLine(k).Host().OnReceive([this](const sim::LineChar& c) { Sent(c); });
    }
    // What it sends while no slot is joined goes to the rack as well, which joins it to none.
    b_.OpenLine().Host().KeepReceived(false);
    b_.OpenLine().Host().OnReceive([this](const sim::LineChar& c) { Sent(c); });
    b_.OnRouteChange([this](int slot) { Select(slot); });
    // The slot lines' far ends decode what serial port 0 sends at its own settings, which
    // change only by an access of its registers (so no preemption point pays for it).
    const uint16_t sp0 = b_.Serial(0).Base();
    b_.M().Ports().AddObserver([this](const sim::PortAccess&) { FollowPort0(); }, sp0, uint16_t(sp0 + 0x0F));
    b_.Os().SetConsoleSink([this](char c) { Console(c); });
  }

  bool Begin() {
    if (!WindowedMember::Begin()) return false;
    // The route the board starts with (latches at power-up).
    Select(b_.Route());
    return true;
  }

 private:
  struct Out {
    RecordType type;
    LinkChar c;
    int slot;
    Time at;
  };

  void FollowPort0() {
    sim::Am186Serial& p = b_.Serial(0);
    if (p.Divisor() == seen_div_ && p.Control() == seen_ctl_) return;
    seen_div_ = p.Divisor();
    seen_ctl_ = p.Control();
    b_.SlotHostsFollowPort0();
  }

  // A character serial port 0 drew on a slot's line, as the line's far end decoded it.
  void Sent(const sim::LineChar& c) {
    out_.push_back(Out{RecordType::kLinkChar, CharOfLine(c, kLinkHost, b_.Serial(0).BitTime(), b_.Serial(0).Format()),
                       0, 0});
  }

  // The new route; no route because two or more slots are selected is told apart.
  void Select(int slot) {
    const uint8_t sel = b_.Bp().SelectedSlots();
    if (slot == sim::Backplane::kNone && (sel & (sel - 1)) != 0) slot = kSelectedMany;
    out_.push_back(Out{RecordType::kSelect, LinkChar{}, slot, b_.M().Now()});
  }

  void Console(char ch) {
    Out o{RecordType::kLinkChar, LinkChar{}, 0, 0};
    o.c.start = o.c.end = b_.M().Now();
    o.c.link = kLinkConsole;
    o.c.data = uint8_t(ch);
    out_.push_back(o);
  }

  // A character from the module in the routed slot, drawn on that slot's line.
  void DrawRouted(const LinkChar& c) {
    const int slot = b_.Route();
    if (slot != sim::Backplane::kNone)
      drawer_.Draw(b_.SlotLine(slot).DrivenBy(sim::SerialLine::kFar), c, link_.ToMember(c.start), b_.M().Now());
  }

  void TakeInputs() override {
    link_.ForEachInput([this](const Input& in) {
      switch (in.type) {
        case RecordType::kLinkBytes: {
          LinkBytes h = in.As<LinkBytes>();
          if (h.link != kLinkConsole || sizeof h + h.count > in.size) break;
          bytes_taken_ += h.count;
          std::vector<uint16_t> words;
          keys_.Feed(std::string(static_cast<const char*>(in.payload) + sizeof h, h.count), &words);
          for (uint16_t w : words) b_.Os().PushKey(w);
          break;
        }
        case RecordType::kLinkChar: {
          LinkChar c = in.As<LinkChar>();
          if (c.link == kLinkHost) DrawRouted(c);
          break;
        }
        default: break;  // not for the controller
      }
    });
  }

  void PutOutputs() override {
    PutRate(b_.Serial(0).BitTime(), b_.M().Now());
    for (const Out& o : out_) {
      if (o.type == RecordType::kSelect) link_.PutSelect(o.slot, o.at);
      else link_.PutChar(o.c);
    }
    out_.clear();
    const uint32_t queued = uint32_t(b_.Os().KeysQueued());
    const bool waiting = b_.Os().WaitingForKey();
    if (queued != keys_queued_ || waiting != keys_waiting_ || bytes_taken_ != bytes_reported_) {
      keys_queued_ = queued;
      keys_waiting_ = waiting;
      bytes_reported_ = bytes_taken_;
      link_.PutKeyboard(bytes_taken_, queued, waiting, b_.M().Now());
    }
  }

  sim::ControllerBoard& b_;
  sim::ConsoleKeys keys_;
  std::vector<Out> out_;
  uint16_t seen_div_ = 0, seen_ctl_ = 0;
  uint64_t bytes_taken_ = 0, bytes_reported_ = 0;
  uint32_t keys_queued_ = 0;
  bool keys_waiting_ = false;
  LineDrawer drawer_;
};

}  // namespace

int RunControllerMember(const sim::RunnerOptions& opt, std::function<int()> entry) {
  MemberLink link;
  std::string error;
  if (!link.Attach(MemberKind::kController, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  sim::ControllerBoard board(sim::ControllerBoardOptions(opt));
  sim::SetDioInputs(board, opt);
  ControllerMember member(link, board);
  // COM1 to COM4 attached to the outside are this member's own: the rack passes their
  // --com on, and leaves standard input to the member when one of them is on it.
  sim::ComLinks coms(board);
  if (!coms.Open(opt.coms, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  sim::RawTerminal terminal;
  if (coms.UsesStdio()) terminal.Enter(STDIN_FILENO);
  if (!member.Begin()) return 0;

  // The hand-over at each window's end is an event of the machine, as for a module: on the
  // program's thread while it runs, on this one once it has returned.
  sim::Machine& m = board.M();
  std::function<void()> at_window_end = [&] {
    coms.Service();
    if (!member.Exchange(MemberState::kRunning)) throw sim::Halt{sim::Halt::kKilled, "the rack ended the run"};
    m.At(member.WindowEnd(), at_window_end);
  };
  m.At(member.WindowEnd(), at_window_end);
  board.Start(entry);
  auto exited = [&] { return board.Os().Exited(); };
  sim::Machine::StopReason r = sim::Machine::StopReason::kKilled;
  try {
    do r = m.RunUntil(exited, kRunChunk);
    while (r == sim::Machine::StopReason::kDeadline);
  } catch (const sim::Halt&) {
    r = sim::Machine::StopReason::kKilled;  // the rack ended the member after the program's end
  }
  coms.Flush(1000);
  terminal.Leave();
  if (r == sim::Machine::StopReason::kKilled) return 0;
  if (board.Os().Exited()) {
    member.Finish(MemberState::kEnded, "the program returned");
    return 0;
  }
  member.Finish(MemberState::kFaulted, r == sim::Machine::StopReason::kRestart
                                          ? "far call to FFFF:0000 (the controller is not restarted)"
                                          : FaultText(m.Faults()));
  return 1;
}

}  // namespace rack

// The rack: modules in backplane slots, each its own process (an image executable in its
// --member mode), one CAN bus, the slots' host links, in lockstep virtual time.
//
// The rack owns virtual time and grants every member the same window; a window is never
// longer than one character on the fastest serial line in use nor the shortest CAN frame
// (44 bits and the 3 bits of intermission) at the fastest bus rate in use, and never
// longer than 1 ms. What a member reports in a window is delivered in the next (see
// rack_protocol.h and bus_proxy.h for what that rounds).
//
// - The CAN bus model runs here: every module's controller is a BusProxy on it, every
//   client of the --can socket a node that follows the bus rate (the rate of the
//   lowest-numbered slot whose controller is on the bus) and acknowledges.
// - Each slot's host link goes to its outside attachment (--line); without one, to the
//   controller position's serial port 0 while that selects the slot (its Select records),
//   else nowhere. The trace shows it either way.
// - The controller position (head_) holds either a controller program (--controller) on
//   the slot controller board or a panel program (--panel). Its serial port reaches the
//   module of the one slot it selects; none selected, or more than one (which the rack
//   reports), reaches nothing. A controller's console goes to the --console attachment,
//   raw both ways; a panel program keeps standard input and output for its text view.
//   The rack ends with the program.
// - A member that restarts keeps its slot, its proxy on the bus (its place) and its line;
//   one that faults ends the rack with status 1.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_proxy.h"
#include "devices/can_bus.h"
#include "machine/machine.h"
#include "rack_options.h"
#include "rack_protocol.h"
#include "runner/can_server.h"
#include "runner/fds.h"

namespace rack {

constexpr sim::Time kMaxWindow = 1 * sim::kMs;
constexpr sim::Time kMinWindow = 1 * sim::kUs;
constexpr int kShortestFrameBits = 44 + 3;
constexpr int kCharBits = 10;

// One member process and its shared block.
struct Member {
  MemberKind kind = MemberKind::kModule;
  int slot = -1;  // a module's slot; -1 for the controller position
  std::string image, exe;
  std::string name;  // "slot 3: can2txt", for messages
  pid_t pid = -1;
  int fd = -1;
  SharedBlock* blk = nullptr;
  bool running = false;
  std::map<uint8_t, sim::Time> link_bits;  // the bit time of each of its links in use
  std::unique_ptr<BusProxy> proxy;         // modules only
};

// A slot's host link to a person or a program outside.
struct SlotLine {
  RackOptions::Line kind = RackOptions::Line::kNone;
  int in_fd = -1, out_fd = -1, listen_fd = -1, client_fd = -1, pty_slave = -1;
  bool person = false, eof = false, after_cr = false;
  std::string to_module, to_outside;
  uint64_t forwarded = 0, fed = 0;
  sim::Time last_byte = 0, eof_at = 0;
};

class Rack {
 public:
  Rack(const RackOptions& o, std::string bin_dir);
  ~Rack();
  // The whole run; returns the exit status.
  int Run();

 private:
  bool Prepare(std::string* error);
  // A slot line's or the console's outside end; a pty or socket is named as `label: PATH`.
  bool Attach(SlotLine& l, RackOptions::Line kind, const std::string& path, const std::string& label,
              std::string* error);
  std::string ControllerExe() const;
  // Starts `exe` with `args` (after the program name) as a member; `slot` is a module's
  // slot, -1 for the controller position. The member says hello before the first window.
  bool StartMember(MemberKind kind, int slot, const std::string& image, const std::string& exe,
                   const std::vector<std::string>& args, std::string* error);
  bool WaitHello(Member& m, std::string* error);
  int Loop();
  bool WaitDone(Member& m, uint32_t window);
  void TakeOutputs(Member& m);
  void Route(Member& from, const LinkChar& c);
  void Selected(const Select& s);
  void TraceByte(int slot, const LinkChar& c, bool fed);
  void ToOutside(SlotLine& l, const LinkChar& c);
  Member* ModuleIn(int slot);
  void AfterWindow(Member& m, int* status);
  // The controller position's program has stopped (ended, or faulted, which sets a status).
  bool HeadStopped() const { return head_ && !head_->running; }
  sim::Time WindowLength() const;
  void ServiceLines();
  void ServiceLine(SlotLine& l);
  void FeedLines();
  bool InputOverAndQuiet();
  void Trace(sim::Time t, const std::string& line);
  void FlushTrace(sim::Time before);
  void EndConsoleLine();
  void Shutdown();
  bool PutInput(Member& m, RecordType type, const void* payload, uint16_t size, const void* tail = nullptr,
                uint16_t tail_size = 0);

  RackOptions opt_;
  std::string bin_dir_;
  sim::Machine m_;
  sim::CanBus bus_;
  std::vector<std::unique_ptr<Member>> members_;
  // The controller position (the controller, or the panel in its place) and the slot whose
  // backplane line its serial port 0 reaches now (-1: none).
  Member* head_ = nullptr;
  int selected_ = -1;
  SlotLine lines_[kSlots];
  SlotLine console_;           // the controller's keyboard and screen
  KeyboardState keyboard_{};   // the controller's keyboard, as last reported
  uint64_t double_selections_ = 0;
  bool console_input_over_ = false;
  bool console_mid_line_ = false;  // the console's last byte was not a line feed
  std::unique_ptr<sim::CanNode> bus_rate_;
  std::unique_ptr<sim::CanServer> can_;
  int can_listen_ = -1;
  std::vector<std::string> bound_;
  sim::RawTerminal terminal_;
  FILE* trace_ = nullptr;
  std::multimap<sim::Time, std::string> trace_lines_;
  uint32_t window_ = 0;
  int64_t handover_ns_ = 0;  // the hand-overs' share of the wall time (see Loop)
  bool overflow_noted_ = false;
};

}  // namespace rack

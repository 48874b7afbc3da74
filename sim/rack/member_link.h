// The member's side of the member link (rack_protocol.h), for any machine in a rack: a
// module board, the slot controller board, the panel program with its own clock.
//
// A member process is started by the rack with kEnvShm in its environment. It attaches,
// then loops: WaitWindow() (inputs of the window become readable), runs its machine to
// WindowEnd(), puts what it sent (Put...), EndWindow(). Times on this interface are the
// member's own virtual time; the link adds the clock base, the rack time of the member's
// time 0, which it keeps across the member's re-executions (a restart starts a machine at
// time 0 again).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/time.h"
#include "rack_protocol.h"
#include "records.h"

namespace rack {

using sim::Time;

// One input record of a window, its payload in the shared block (valid until EndWindow).
struct Input {
  RecordType type;
  const void* payload;
  uint16_t size;
  template <class T>
  T As() const { return PayloadAs<T>(payload, size); }  // zero-filled where shorter
};

class MemberLink {
 public:
  // Whether this process was started by a rack (kEnvShm is set).
  static bool Started();

  MemberLink() = default;
  ~MemberLink();
  MemberLink(const MemberLink&) = delete;
  MemberLink& operator=(const MemberLink&) = delete;

  // Maps the shared block and says hello (the first time), or takes up where the process
  // before the re-execution stopped. False, with a message, when there is no rack's block.
  bool Attach(MemberKind kind, std::string* error);
  // Before leaving for good without having run (a bad file): the rack prints `why`.
  void Refuse(const std::string& why);

  int Slot() const;
  bool Restarted() const { return restarted_; }

  // Waits for the next window (spinning briefly, then blocking). False when the rack ends
  // the member (or is gone): the member then leaves without running.
  bool WaitWindow();
  Time WindowEnd() const;  // in member time
  void ForEachInput(const std::function<void(const Input&)>& fn) const;

  // Outputs of the window, stamped in member time. False when the window's area is full
  // (the record is dropped; a member puts far less in a window than the area holds).
  bool PutChar(LinkChar c);  // start, end and low_until in member time
  bool PutCanState(CanState s);
  bool PutCanCommand(CanCommandKind kind, Time at);
  bool PutSelect(int slot, Time at);
  bool PutLinkRate(uint8_t link, Time bit_time, Time at);
  bool PutKeyboard(uint64_t bytes_taken, uint32_t queued, bool waiting, Time at);

  // Ends the window with the member's state; with kFaulted, `note` says why.
  void EndWindow(MemberState state, const std::string& note = "");

  // Kept in the block across re-executions.
  uint64_t NotesApplied() const;
  void SetNotesApplied(uint64_t n);
  Time LeftBusAt() const;  // member time; a very early time when it never left
  void SetLeftBusAt(Time t);
  // Before a re-execution: the new process's time 0 is the old one's `now`.
  void MoveClockBase(Time now);

  Time ToRack(Time member) const { return member + base_; }
  Time ToMember(Time rack_time) const { return rack_time - base_; }
  // The descriptor of the block, to keep open across exec.
  int Fd() const { return fd_; }

 private:
  bool Put(RecordType type, const void* payload, uint16_t size);
  int fd_ = -1;
  int rack_pid_ = -1;  // the parent: gone, it is no rack any more
  SharedBlock* block_ = nullptr;
  uint32_t window_ = 0;
  Time base_ = 0;
  bool restarted_ = false;
};

// A board's member: the window exchange over its link, with what the member takes at the
// start of each window and puts at its end.
class WindowedMember {
 public:
  explicit WindowedMember(MemberLink& link) : link_(link) {}
  // Takes the first window; false when the rack ends the member first.
  bool Begin();
  Time WindowEnd() const { return end_; }
  // Ends the window with `state` and takes the next; false when the rack ends the member.
  bool Exchange(MemberState state, const std::string& note = "");
  // Ends the last window.
  void Finish(MemberState state, const std::string& note);

 protected:
  ~WindowedMember() = default;
  virtual void TakeInputs() = 0;
  virtual void PutOutputs() = 0;
  // Tells the rack the host link's bit time when it differs from the one told last.
  void PutRate(Time bit, Time now);
  MemberLink& link_;
  Time end_ = 0;

 private:
  bool TakeWindow();
  Time rate_ = -1;
};

// A machine's faults in one line, the note of a kFaulted end ("fault" when it has none).
std::string FaultText(const std::vector<std::string>& faults);

}  // namespace rack

/*
 * Joins a member process to the rack's shared block and trades windows with the rack through two
 * counters, grant and done. A window opens when grant reaches the next number; its inputs are read
 * in place, outputs are appended to the block, and storing the same number in done hands it back.
 * Times are shifted by the clock base on the way in and out. WindowedMember fixes the order of
 * these steps for a board.
 */
#include "member_link.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handover.h"

namespace rack {

namespace {
// Longest futex sleep before a blocked member checks again that its parent still lives.
constexpr int kBlockMs = 50;
}

bool MemberLink::Started() { return std::getenv(kEnvShm) != nullptr; }

MemberLink::~MemberLink() {
  if (block_) munmap(block_, sizeof(SharedBlock));
}

bool MemberLink::Attach(MemberKind kind, std::string* error) {
  const char* env = std::getenv(kEnvShm);
  int fd = -1, slot = -1;
  if (!env || std::sscanf(env, "%d,%d", &fd, &slot) != 2 || fd < 0) {
    *error = std::string("not started by a rack (") + kEnvShm + " unset or malformed)";
    return false;
  }
  void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    *error = "cannot map the rack's shared block";
    return false;
  }
  // Set before the version check, so that the destructor unmaps the block when that check fails
  // too.
  block_ = static_cast<SharedBlock*>(p);
  fd_ = fd;
  rack_pid_ = getppid();
  if (block_->magic != kMagic || block_->version != kProtocolVersion) {
    *error = "the rack's shared block is of another protocol version";
    return false;
  }
  base_ = block_->clock_base;
  // After a re-execution the count goes on from the last window ended: done 7 makes WaitWindow
  // expect grant 8.
  window_ = block_->done.load();
  restarted_ = block_->member_state.load() != uint32_t(MemberState::kStarting);
  block_->member_version = kProtocolVersion;
  block_->kind = kind;
  if (!restarted_) {
    block_->to_rack_bytes = 0;
    block_->member_state.store(uint32_t(MemberState::kRunning));
    window_ = 0;
    // Comes after the version, kind and state, so a rack that sees this store sees them as well.
    Advance(block_->done, 0, block_->rack_sleeps);
  } else {
    block_->member_state.store(uint32_t(MemberState::kRunning));
  }
  return true;
}

void MemberLink::Refuse(const std::string& why) {
  if (!block_) return;
  std::snprintf(block_->note, sizeof block_->note, "%s", why.c_str());
  block_->member_state.store(uint32_t(MemberState::kRefused));
  Advance(block_->done, block_->done.load() + 1, block_->rack_sleeps);
}

int MemberLink::Slot() const { return block_ ? block_->slot : -1; }

bool MemberLink::WaitWindow() {
  const uint32_t want = window_ + 1;
  bool ok = WaitUntil(
      block_->grant, block_->member_sleeps, [&] { return block_->grant.load(std::memory_order_acquire) == want; },
      kBlockMs, [this] { return getppid() == rack_pid_; });
  // The stop flag is looked at only once the grant has arrived or the parent is gone; setting it
  // alone does not end the wait.
  if (!ok || block_->stop) return false;
  block_->grant_latency_ns = WallNs() - block_->grant_wall_ns;
  window_ = want;
  // EndWindow leaves the records in place for the rack, so the area is emptied only at the next
  // grant.
  block_->to_rack_bytes = 0;
  return true;
}

Time MemberLink::WindowEnd() const { return block_->window_end - base_; }

void MemberLink::ForEachInput(const std::function<void(const Input&)>& fn) const {
  ForEachRecord(block_->to_member, block_->to_member_bytes,
                [&](RecordType t, const void* p, uint16_t n) { fn(Input{t, p, n}); });
}

bool MemberLink::Put(RecordType type, const void* payload, uint16_t size) {
  return AppendRecord(block_->to_rack, kAreaBytes, &block_->to_rack_bytes, type, payload, size);
}

bool MemberLink::PutChar(LinkChar c) {
  c.start = ToRack(c.start);
  c.end = ToRack(c.end);
  // Zero means no low time was recorded and must stay zero; shifted by the base it would pass for
  // a real time.
  if (c.low_until) c.low_until = ToRack(c.low_until);
  return Put(RecordType::kLinkChar, &c, sizeof c);
}

bool MemberLink::PutCanState(CanState s) {
  s.at = ToRack(s.at);
  return Put(RecordType::kCanState, &s, sizeof s);
}

bool MemberLink::PutCanCommand(CanCommandKind kind, Time at) {
  CanCommand c{};
  c.at = ToRack(at);
  c.kind = kind;
  return Put(RecordType::kCanCommand, &c, sizeof c);
}

bool MemberLink::PutSelect(int slot, Time at) {
  Select s{};
  s.at = ToRack(at);
  s.slot = slot;
  return Put(RecordType::kSelect, &s, sizeof s);
}

bool MemberLink::PutLinkRate(uint8_t link, Time bit_time, Time at) {
  LinkRate r{};
  r.at = ToRack(at);
  r.bit_time = bit_time;
  r.link = link;
  return Put(RecordType::kLinkRate, &r, sizeof r);
}

bool MemberLink::PutKeyboard(uint64_t bytes_taken, uint32_t queued, bool waiting, Time at) {
  KeyboardState k{};
  k.at = ToRack(at);
  k.bytes_taken = bytes_taken;
  k.queued = queued;
  k.waiting = waiting ? 1 : 0;
  return Put(RecordType::kKeyboard, &k, sizeof k);
}

// The note and state must be written before done advances, since the rack may read them from then
// on. A long note is cut to fit, and an empty one leaves the earlier text.
void MemberLink::EndWindow(MemberState state, const std::string& note) {
  if (!note.empty()) std::snprintf(block_->note, sizeof block_->note, "%s", note.c_str());
  block_->member_state.store(uint32_t(state));
  block_->done_wall_ns = WallNs();
  Advance(block_->done, window_, block_->rack_sleeps);
}

uint64_t MemberLink::NotesApplied() const { return block_->notes_applied; }
void MemberLink::SetNotesApplied(uint64_t n) { block_->notes_applied = n; }
// Stored in rack time, so it outlives a change of base: left at 300 with base 1000 is kept as
// 1300, and reads as -200 once the base is 1500.
Time MemberLink::LeftBusAt() const { return block_->left_bus_at - base_; }
void MemberLink::SetLeftBusAt(Time t) { block_->left_bus_at = ToRack(t); }

// Outputs must be put before this call, as later ones are stamped with the new base.
void MemberLink::MoveClockBase(Time now) {
  base_ += now;
  block_->clock_base = base_;
}

bool WindowedMember::TakeWindow() {
  if (!link_.WaitWindow()) return false;
  // Runs before end_ is updated, so TakeInputs still finds the previous window's end there.
  TakeInputs();
  end_ = link_.WindowEnd();
  return true;
}

bool WindowedMember::Begin() { return TakeWindow(); }

bool WindowedMember::Exchange(MemberState state, const std::string& note) {
  PutOutputs();
  link_.EndWindow(state, note);
  return TakeWindow();
}

void WindowedMember::Finish(MemberState state, const std::string& note) {
  PutOutputs();
  link_.EndWindow(state, note);
}

void WindowedMember::PutRate(Time bit, Time now) {
  // The initial rate_ of -1 matches no real bit time, so the first call reports.
  if (bit == rate_) return;
  rate_ = bit;
  link_.PutLinkRate(kLinkHost, bit, now);
}

std::string FaultText(const std::vector<std::string>& faults) {
  std::string why;
  // Faults "a" and "b" give "a; b".
  for (const std::string& f : faults) why += (why.empty() ? "" : "; ") + f;
  return why.empty() ? "fault" : why;
}

}  // namespace rack

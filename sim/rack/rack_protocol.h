// The member link: how the rack and each of its member processes (a module, the slot
// controller, the panel) share virtual time, byte links, CAN frames and the backplane.
//
// Version kProtocolVersion. A member whose version differs is refused at its hello.
//
// Transport
// - One shared memory block per member (a memfd the rack creates, mapped MAP_SHARED by
//   both). The member finds it through the environment variable kEnvShm ("FD,SLOT"); the
//   descriptor stays open across the member's own re-execution at a restart, so the block
//   outlives the member's process image.
// - The block is a SharedBlock: a control part and two message areas, one per direction.
//   Exactly one side writes each area at a time, so the areas need no locking: the rack
//   writes `to_member` before it grants a window, the member reads it after it sees the
//   grant and writes `to_rack` before it reports the window done, the rack reads it after.
//
// Windows
// - The rack owns virtual time (picoseconds from the rack's start, as sim::Time). It grants
//   window number n by setting `window_end` and then `grant` = n; the member runs its
//   machine up to `window_end`, puts what it sent on its links into `to_rack`, sets
//   `member_state` and then `done` = n. The rack delivers the outputs of window n in
//   window n+1: what a member says at time t reaches the others no earlier than the start
//   of the next window, so a window is kept no longer than the shortest reaction of any
//   link (one character on the fastest serial line, the shortest CAN frame at the
//   fastest bus rate).
// - A member may overrun `window_end` by one indivisible step of its machine (a
//   preemption point): stamps up to that far past the window's end are valid and are
//   taken in the next window.
// - Waiting: both sides spin on the other's counter for a short while (adapting, as an
//   adaptive lock does), give the processor away a few times, then block on it with a
//   futex (FUTEX_WAIT on the 32-bit counter, shared, not private) after setting their
//   `*_sleeps` flag; the other side issues FUTEX_WAKE only when that flag is set, so a
//   hand-over costs a store and a load while both run.
// - `stop` = 1 (set by the rack, with a grant) ends the member: it leaves without running.
//
// Messages
// - Each area is a sequence of records: a RecordHeader (type, payload size) followed by
//   the payload, each record starting at a multiple of 8 bytes. All fields are in the
//   host's byte order (members run on the rack's host). A side skips a type it does not
//   know, so later versions can add record types without breaking older members.
// - Byte links are named by a small number per member (kLink...). Each character carries
//   the rate and frame format it was sent with, so a receiver set differently gets what
//   real hardware gets. Outside attachments (a person, a program) send raw bytes instead
//   (LinkBytes), which the receiving member puts on its line at its own settings.
// - CAN (modules only): the rack runs the bus. A module reports its controller's state as
//   the bus sees it (CanState) whenever it changes, and its CanCommands (withdraw, listen)
//   when its controller makes them; the rack answers with CanNotes, the bus's calls of the
//   node (frame started, done, failed, lost arbitration, received, integrated), each
//   numbered. A CanState carries the number of notes the member has applied, so the rack
//   knows which of its notes the state already reflects.
// - The backplane: the controller's serial port 0 reaches the backplane line of one slot
//   at a time; it says which with a Select record.
#pragma once
#include <atomic>
#include <cstdint>

namespace rack {

constexpr uint32_t kProtocolVersion = 1;
constexpr uint32_t kMagic = 0x51345452;  // "RT4Q"
constexpr const char* kEnvShm = "Q4T_RACK_MEMBER";
constexpr uint32_t kAreaBytes = 64 * 1024;

enum class MemberKind : uint32_t { kNone = 0, kModule = 1, kController = 2, kPanel = 3 };

enum class MemberState : uint32_t {
  kStarting = 0,    // not said hello yet
  kRunning = 1,     // taking windows
  kRestarting = 2,  // the process is about to execute itself again; keeps its place
  kFaulted = 3,     // the machine faulted (watchdog, bad vector); `note` says why
  kEnded = 4,       // the member has left (its program returned, or it was stopped)
  kRefused = 5,     // it could not start (bad file, version); `note` says why
};

// Byte links of a member.
constexpr uint8_t kLinkHost = 0;     // module: host link (serial port 1); controller: serial
                                     // port 0 (the backplane); panel: its serial port
constexpr uint8_t kLinkConsole = 1;  // controller: its console
constexpr uint8_t kLinkCom0 = 2;     // controller: extra serial port N is kLinkCom0 + N

struct alignas(64) SharedBlock {
  // ---- fixed at creation by the rack
  uint32_t magic;
  uint32_t version;
  int32_t slot;  // 0-7 for a module, -1 otherwise

  // ---- written by the member
  uint32_t member_version;  // its kProtocolVersion, at hello
  MemberKind kind;          // at hello
  std::atomic<uint32_t> member_state;  // MemberState
  std::atomic<uint32_t> member_sleeps;
  // Kept by the member across its re-executions: the rack time its machine's time 0 is,
  // the CAN notes applied so far, the rack time it last left the bus.
  int64_t clock_base;
  uint64_t notes_applied;
  int64_t left_bus_at;
  char note[160];  // a fault or refusal, for the rack to print
  // Hand-over diagnostics (CLOCK_MONOTONIC ns): when the member reported its window done,
  // and how long after the rack's grant it saw the grant.
  int64_t done_wall_ns;
  int64_t grant_latency_ns;
  alignas(64) std::atomic<uint32_t> done;

  // ---- written by the rack
  alignas(64) std::atomic<uint32_t> grant;
  std::atomic<uint32_t> rack_sleeps;
  uint32_t stop;
  int64_t window_end;
  int64_t grant_wall_ns;  // when the rack granted the window (CLOCK_MONOTONIC ns)

  // ---- message areas
  alignas(64) uint32_t to_member_bytes;
  uint8_t to_member[kAreaBytes];
  alignas(64) uint32_t to_rack_bytes;
  uint8_t to_rack[kAreaBytes];
};

enum class RecordType : uint16_t {
  kLinkChar = 1,    // both ways: LinkChar
  kLinkBytes = 2,   // rack to member: LinkBytes header, then `count` raw bytes
  kCanState = 3,    // member to rack
  kCanCommand = 4,  // member to rack
  kCanNote = 5,     // rack to member
  kSelect = 6,      // controller to rack
  kLinkRate = 7,    // member to rack: LinkRate
  kKeyboard = 8,    // controller to rack: KeyboardState
};

struct RecordHeader {
  RecordType type;
  uint16_t size;  // payload bytes after this header
  uint32_t reserved;
};

// One character on a byte link, as the sending UART drew it: start bit at `start`, every
// bit `bit_time` long, `data_bits` data bits, parity (0 none, 1 even, 2 odd), stop bits.
// A break holds the line at space from `start` to `low_until` instead.
struct LinkChar {
  int64_t start;
  int64_t end;  // when the character is complete at a receiver at the sender's settings
  int64_t bit_time;
  int64_t low_until;
  uint16_t data;
  uint8_t link;
  uint8_t data_bits;
  uint8_t parity;
  uint8_t stop_bits;
  uint8_t flags;  // kCharBreak, kCharBadParity, kCharBadStop, kCharFed
  uint8_t reserved;
};
// kCharFed (member to rack only): not sent by the member but a byte from outside as the
// member put it on its line, so the rack's trace shows when it went in.
constexpr uint8_t kCharBreak = 1, kCharBadParity = 2, kCharBadStop = 4, kCharFed = 8;

// Raw bytes from outside for one link, followed by `count` bytes of data.
struct LinkBytes {
  uint8_t link;
  uint8_t reserved;
  uint16_t count;
  uint32_t reserved2;
};

// A CAN frame on the wire.
struct CanWireFrame {
  uint32_t id;
  uint8_t extended, remote, dlc, reserved;
  uint8_t data[8];
};

// The module's controller as the bus sees it, from `at` on.
struct CanState {
  int64_t at;
  uint64_t notes_applied;
  int64_t bit_time;
  double tolerance;
  int32_t tec, rec;
  uint8_t on_bus, acknowledges, error_active, follows_any_rate;
  uint8_t has_frame;  // a frame it wants to send now: `frame`
  uint8_t retries;    // retransmits after an error or a lost arbitration (not single shot)
  uint8_t bus_off;
  uint8_t reserved;
  CanWireFrame frame;
};

enum class CanCommandKind : uint8_t { kWithdraw = 1, kListen = 2 };
struct CanCommand {
  int64_t at;
  CanCommandKind kind;
  uint8_t reserved[7];
};

enum class CanNoteKind : uint8_t {
  kTxStarted = 1, kTxDone, kTxFailed, kArbitrationLost, kRxStarted, kRxDone, kRxFailed, kIntegrated,
};
struct CanNote {
  uint64_t number;  // 1, 2, 3... per member, across its restarts
  int64_t at;
  CanNoteKind kind;
  uint8_t error;  // sim::CanError of kTxFailed, kRxFailed
  int16_t bit;    // kArbitrationLost
  uint32_t reserved;
  CanWireFrame frame;  // kRxDone
};

// The controller's serial port 0 is joined to slot `slot`'s backplane line from `at` on
// (-1: to none; kSelectedMany: to none, because more than one slot is selected, a fault of
// the controller program that the rack reports).
constexpr int32_t kSelectedMany = -2;
struct Select {
  int64_t at;
  int32_t slot;
  uint32_t reserved;
};

// The controller's keyboard from `at` on: the console bytes taken so far, the keys queued
// and not yet read, and whether the program waits for a key with none queued (so the rack
// knows when the end of its console input leaves a program that can never go on).
struct KeyboardState {
  int64_t at;
  uint64_t bytes_taken;
  uint32_t queued;
  uint8_t waiting;
  uint8_t reserved[3];
};

// The bit time a member's link runs at from `at` on (0: the link is closed), so the rack
// keeps its windows shorter than one character on the fastest line in use.
struct LinkRate {
  int64_t at;
  int64_t bit_time;
  uint8_t link;
  uint8_t reserved[7];
};

}  // namespace rack

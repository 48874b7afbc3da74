// libFuzzer target: arbitrary host-link sessions, with CAN traffic, against a running
// firmware image (the binary frame sender, whose "|" frames become CAN frames) on the
// simulated module board. Built with clang's -fsanitize=fuzzer,address,undefined in its
// own build directory (make fuzz, make fuzz-ci).
//
// One module runs across inputs: it is started once, and each input is a session fed to
// it. An input is a sequence of chunks, each led by a control byte c:
//   00-3F  host bytes: the next c + 1 bytes go onto the module's serial line as they are
//   40-7F  a CAN frame from the bus peer: bit 5 extended, bit 4 remote, bits 3-0 the DLC;
//          then 2 (standard) or 4 (extended) identifier bytes, high byte first, and
//          min(DLC, 8) data bytes (missing ones are 0)
//   80-BF  the last frame again, (c & 3Fh) + 1 times, back to back
//   C0-FB  virtual time passes: ((c & 3Fh) + 1) x 250 us
//   FC     the host sends a break
//   FD     the host's next byte has a bad stop bit
//   FE     the host's next byte has a bad parity bit
//   FF     the next frame on the bus gets a bit error
// Host bytes go out back to back from the moment their chunk is read, so CAN chunks and
// pauses after them happen while they are on the wire. Each input's virtual time is
// bounded: host bytes are dropped once the line is booked 0.5 s ahead, pauses stop at
// 0.25 s in all, a CAN frame is dropped while 8 wait at the peer.
//
// After each session the harness lets the module finish (its replies, its frames), then
// checks what must always hold:
//   - no machine fault, no watchdog reset, the image still running;
//   - the four queue indexes within 12 bits; in single-frame mode at most one frame held;
//   - the command buffer's length within its 1000 bytes, a user frame's within 997;
//   - the host-link rings' indexes within their sizes and the port installed;
//   - on the bus in operating mode, once the peer's frames are out, a transmit chain
//     with records left makes progress; the controller's receive FIFO is emptied and
//     its interrupt line goes inactive;
//   - after a carriage return (which ends a text line left open), the module answers
//     "S" with its status. When it does not (a record, a user frame or a discarded line
//     still takes the bytes), one such input in eight (chosen by its content) waits for
//     the idle flush and must then be answered; the others start the module anew, which
//     costs less virtual time than the flush.
// A failed check prints what failed and aborts, so libFuzzer keeps the input.
//
// A restart of the module ("RA", a stalled drain) is a normal end of the session: the
// old board lets its devices finish (an EEPROM write cycle), and a new board starts the
// image again with the EEPROM content carried over, and must answer "S". Inside one
// process the image's globals would keep the values of the old run, so the fuzz build
// puts them all into one memory range (firmware_sections.h, firmware.ld) and the harness
// copies that range back to its values at load before the new start: the image comes
// back exactly as a fresh process would bring it.
//
// The module is started fully anew (first EEPROM content included) after a session that
// left the host link at other settings ("P4"), one left unanswered, one with a restart,
// after 10 s of virtual time and after 256 inputs. The module's state thus follows from
// the inputs since the last full start; with Q4T_FUZZ_HISTORY=DIR a failure writes them
// to DIR (<pid>-000, <pid>-001, ...), and giving them to the target in that order
// reproduces it. With Q4T_FUZZ_FRESH=1, every input starts on a fully new module (a
// finding reproduced from its one input); Q4T_FUZZ_VERBOSE=1 shows each session's replies.
#include <stddef.h>
#include <stdint.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "canqueue.h"
#include "com.h"
#include "devices/can_bus.h"
#include "hostrecv.h"
#include "stored_config.h"

extern "C" uint8_t __q4t_image_start[], __q4t_image_end[];

namespace {

using sim::CanFrame;
using sim::kMs;
using sim::kSec;
using sim::kUs;
using sim::Machine;
using sim::ModuleBoard;
using sim::Time;

constexpr Time kHostAheadLimit = 500 * kMs;
constexpr Time kPauseUnit = 250 * kUs;
constexpr Time kPauseLimit = 250 * kMs;
constexpr size_t kPeerQueueLimit = 8;
constexpr Time kSettleLimit = 400 * kMs;
// A busy module answers later: a drain at a slow bit rate, EEPROM write cycles.
constexpr Time kProbeLimit = 1 * kSec;
// A full start after this many inputs, so a finding's history stays short.
constexpr size_t kHistoryLimit = 256;
// The board keeps records of its pins and buses; a new one is started after this much
// virtual time.
constexpr Time kBoardLifetime = 10 * kSec;
constexpr uint16_t kPortTxEmpty = 0x0004;  // transmitter holding and shift registers empty
// The harness's waits look at their condition this often (of virtual time), not at every
// point, so the module runs at the simulator's full speed while the harness waits.
constexpr Time kLookEvery = 20 * kUs;

// The inputs since the module's last full start, this one last. Their slots are allocated
// once, large enough for the inputs make fuzz gives (-max_len=1024), so an input leaves no
// allocation behind: libFuzzer runs a leak check after every input that allocated more than
// it freed, a scan of the whole heap that would take most of the fuzzing time.
struct History {
  static constexpr size_t kSlotBytes = 1024;
  std::vector<std::vector<uint8_t>> slots;
  size_t count = 0;
  explicit History(size_t n) : slots(n) {
    for (auto& s : slots) s.reserve(kSlotBytes);
  }
  void Add(const uint8_t* data, size_t size) {
    if (count == slots.size()) slots.emplace_back();
    slots[count++].assign(data, data + size);
  }
  void Clear() { count = 0; }
};
const History* g_history = nullptr;

// With Q4T_FUZZ_HISTORY=DIR, the inputs that led there are written to DIR as
// <pid>-000, <pid>-001, ...: given to the target in that order (with Q4T_FUZZ_FRESH unset)
// they bring the module to the same state.
void WriteHistory() {
  const char* dir = std::getenv("Q4T_FUZZ_HISTORY");
  if (!dir || !*dir || !g_history) return;
  for (size_t i = 0; i < g_history->count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/%ld-%03zu", long(getpid()), i);
    FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(g_history->slots[i].data(), 1, g_history->slots[i].size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "hostlink_fuzz: the %zu inputs since the last full start are in %s/%ld-*\n",
               g_history->count, dir, long(getpid()));
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hostlink_fuzz: %s\n", what.c_str());
  WriteHistory();
  std::fflush(stderr);
  std::abort();
}

// ---- the image's globals as loaded

std::vector<uint8_t> g_image_at_load;

// The range holds the globals' redzones too, so it is copied past the address checks.
__attribute__((no_sanitize("address"))) void CopyRange(volatile uint8_t* to, const volatile uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

bool InImage(const volatile void* p) {
  auto a = reinterpret_cast<uintptr_t>(p);
  return a >= reinterpret_cast<uintptr_t>(__q4t_image_start) && a < reinterpret_cast<uintptr_t>(__q4t_image_end);
}

void SnapshotImage() {
  const volatile void* probes[] = {CmdBuf, &CmdLen, &IdleCount, &TxHead, &RxTail, CanRxQueue, &Com_1, &bTxIdle};
  for (const volatile void* p : probes)
    if (!InImage(p)) Fail("an image global lies outside the image range (firmware_sections.h not forced in?)");
  g_image_at_load.resize(size_t(__q4t_image_end - __q4t_image_start));
  CopyRange(g_image_at_load.data(), __q4t_image_start, g_image_at_load.size());
}

void RestoreImage() { CopyRange(__q4t_image_start, g_image_at_load.data(), g_image_at_load.size()); }

// ---- the module and its two peers

bool g_verbose = false;

std::string Shown(const std::string& t) {
  std::string s;
  for (unsigned char ch : t) {
    char b[8];
    std::snprintf(b, sizeof b, ch >= 0x20 && ch < 0x7F ? "%c" : "\\x%02X", ch);
    s += b;
  }
  return s;
}

struct Session {
  std::unique_ptr<ModuleBoard> board;
  std::unique_ptr<sim::CanTestPeer> peer;
  uint16_t seen_div = 0, seen_ctl = 0;
  uint16_t start_div = 0, start_ctl = 0;
  bool restarted = false;
  uint64_t sessions = 0;
  History history{kHistoryLimit};

  Machine& M() { return board->M(); }
  sim::SerialHost& Host() { return board->HostLine().Host(); }
  sim::Sja1000& Can() { return board->Can(); }
  sim::Am186Serial& Port() { return board->Serial(1); }

  // The host side follows the module's port at once, as a host that knows the new
  // settings from its own "P4" would.
  void Follow() {
    uint16_t div = Port().Divisor(), ctl = Port().Control();
    if (div == seen_div && ctl == seen_ctl) return;
    seen_div = div;
    seen_ctl = ctl;
    if (div == 0) return;
    board->HostFollowsPort(true);
  }

  void Start(const std::vector<uint8_t>& eeprom) {
    ModuleBoard::Options o;
    o.keep_pio_writes = false;
    o.cpu_watchdog = ModuleBoard::kCpuWatchdog;
    o.pio9_timeout = ModuleBoard::kPio9Watchdog;
    o.eeprom_content = eeprom;
    board = std::make_unique<ModuleBoard>(o);
    peer = std::make_unique<sim::CanTestPeer>(board->Bus(), "fuzz");
    peer->FollowRateOf(&board->Can());
    seen_div = seen_ctl = 0;
    M().Ports().AddObserver([this](const sim::PortAccess&) { Follow(); }, 0xFF10, 0xFF1F);
    board->Start();
    if (!RunUntil([] { return IdleCount > 0 && Com_1.bInstalled; }, kSec) || restarted)
      Fail("the start-up does not reach the service loop");
    start_div = Port().Divisor();
    start_ctl = Port().Control();
  }

  // A new board, the image at its load values, the EEPROM as the old board left it
  // (or as the first start had it).
  void Restart(bool keep_eeprom) {
    std::vector<uint8_t> eeprom = storedcfg::Eeprom(storedcfg::OneMbitAcceptAll());
    if (board) {
      if (M().Alive()) M().Kill();
      board->RunFor(20 * kMs);  // a write cycle under way completes
      const auto& c = board->Eeprom().Content();
      if (keep_eeprom) eeprom.assign(c.begin(), c.end());
    }
    peer.reset();
    board.reset();
    RestoreImage();
    restarted = false;
    Start(eeprom);
  }

  void StopCheck(Machine::StopReason r) {
    switch (r) {
      case Machine::StopReason::kDeadline:
      case Machine::StopReason::kCondition: return;
      case Machine::StopReason::kRestart: restarted = true; return;
      case Machine::StopReason::kFault:
        Fail("machine fault: " + (M().Faults().empty() ? std::string("?") : M().Faults().back()));
      case Machine::StopReason::kExited: Fail("the image's main returned");
      case Machine::StopReason::kKilled: Fail("the image was stopped");
    }
  }
  // Both return false once the image has stopped (a restart).
  bool Run(Time d) {
    if (restarted) return false;
    StopCheck(board->RunFor(d));
    return !restarted;
  }
  bool RunUntil(const std::function<bool()>& done, Time limit) {
    if (restarted) return false;
    Machine::StopReason r = M().RunUntil(done, limit, kLookEvery);
    StopCheck(r);
    return !restarted && r == Machine::StopReason::kCondition;
  }

  // ---- one input

  void Feed(const uint8_t* data, size_t size) {
    size_t i = 0;
    Time paused = 0;
    unsigned next_fault = sim::SerialHost::kNoFault;
    CanFrame last = CanFrame::Std(0x123, {});
    auto byte = [&](size_t k) -> uint8_t { return k < size ? data[k] : 0; };
    auto give = [&](const CanFrame& f) {
      if (peer->Pending() < kPeerQueueLimit) peer->Send(f);
    };
    while (i < size && !restarted) {
      uint8_t c = data[i++];
      if (c < 0x40) {
        size_t n = size_t(c) + 1;
        for (size_t k = 0; k < n && i < size; ++k, ++i) {
          if (Host().DoneAt() - M().Now() > kHostAheadLimit) continue;
          Host().SendByte(data[i], next_fault);
          next_fault = sim::SerialHost::kNoFault;
        }
      } else if (c < 0x80) {
        CanFrame f;
        f.extended = (c & 0x20) != 0;
        f.remote = (c & 0x10) != 0;
        f.dlc = uint8_t(c & 0x0F);
        uint32_t id = 0;
        for (int k = 0; k < (f.extended ? 4 : 2); ++k) id = (id << 8) | byte(i++);
        f.id = id & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
        for (int k = 0; k < f.DataBytes(); ++k) f.data[k] = byte(i++);
        give(f);
        last = f;
      } else if (c < 0xC0) {
        for (int k = 0; k <= (c & 0x3F); ++k) give(last);
      } else if (c < 0xFC) {
        Time t = Time((c & 0x3F) + 1) * kPauseUnit;
        if (paused + t > kPauseLimit) continue;
        paused += t;
        Run(t);
      } else if (c == 0xFC) {
        Host().SendBreak(20 * Port().BitTime());
      } else if (c == 0xFD) {
        next_fault = sim::SerialHost::kBadStop;
      } else if (c == 0xFE) {
        next_fault = sim::SerialHost::kBadParity;
      } else {
        board->Bus().Disturb(1);
      }
    }
  }

  // The module has taken every byte and done with it: nothing left in its receive ring
  // or waiting as a command, a few receiver calls that found nothing since the last
  // byte or command, its transmit ring and port empty, the peer's frames sent.
  bool ModuleIdle() {
    return IdleCount >= 3 && !bCmdReady && Com_1.InBeginIdx == Com_1.InEndIdx &&
           Com_1.OutBeginIdx == Com_1.OutEndIdx && (Port().Status() & kPortTxEmpty) && peer->Pending() == 0;
  }

  // The host has sent everything, and its last byte has had time to reach the ring.
  bool HostDone() { return M().Now() >= Host().DoneAt() + 2 * 10 * Port().BitTime(); }

  // Runs until the host has sent everything and the module is idle (or the bound).
  void Settle() {
    RunUntil([this] { return HostDone(); }, kSec);
    RunUntil([this] { return HostDone() && ModuleIdle(); }, kSettleLimit);
  }

  void CheckIndexes() {
    const uint16_t idx[4] = {TxHead, TxTail, RxHead, RxTail};
    for (uint16_t v : idx)
      if (v > CAN_QUEUE_MASK) Fail("a queue index beyond 12 bits: " + std::to_string(v));
    if (bSingleRx && ((RxHead - RxTail) & CAN_QUEUE_MASK) > 1) Fail("single-frame mode holds more than one frame");
    if (CmdLen > CMD_BUF_SIZE) Fail("command length beyond the buffer: " + std::to_string(CmdLen));
    if (BinLen > CMD_FRAME_MAX) Fail("user frame length beyond 997: " + std::to_string(BinLen));
    if (!Com_1.bInstalled || !Com_1.InV410Buf || !Com_1.OutV410Buf) Fail("the host-link port is not installed");
    if (Com_1.InBeginIdx >= uint16_t(Com_1.InBufSize) || Com_1.InEndIdx >= uint16_t(Com_1.InBufSize) ||
        Com_1.OutBeginIdx >= uint16_t(Com_1.OutBufSize) || Com_1.OutEndIdx >= uint16_t(Com_1.OutBufSize))
      Fail("a host-link ring index beyond its ring");
  }

  bool OnBus() { return !Can().ResetMode() && !Can().BusOff(); }

  void CheckCanPaths() {
    if (!OnBus()) return;
    // The transmit chain: records left must keep going out, once the peer's own frames
    // (which may win every arbitration) are off the bus.
    if (!RunUntil([this] { return peer->Pending() == 0; }, kSettleLimit) || restarted)
      return;
    if (TxHead != TxTail || !bTxIdle) {
      const uint16_t tail = TxTail;
      const size_t log = board->Bus().Log().size();
      const Time frames = 3 * 160 * Can().BitTime() + 2 * kMs;
      bool moved = RunUntil(
          [&] {
            if (TxTail != tail || (TxHead == TxTail && bTxIdle)) return true;
            const auto& l = board->Bus().Log();
            for (size_t k = log; k < l.size(); ++k)
              if (l[k].sender == Can().NodeName()) return true;
            return false;
          },
          frames);
      if (restarted) return;
      if (!moved && OnBus()) Fail("the transmit chain stalls with records queued or a frame unacknowledged by TI");
    }
    if (!RunUntil([this] { return Can().RxMessages() == 0; }, 5 * kMs) && !restarted && OnBus())
      Fail("frames stay in the controller's receive FIFO");
    if (!RunUntil([this] { return !Can().IntActive(); }, 5 * kMs) && !restarted)
      Fail("the controller's interrupt line stays active");
  }

  // ">" with two status digits and the error digit, ending the text.
  static bool IsStatusReply(const std::string& t) {
    if (t.size() < 5 || t.back() != '\r') return false;
    const std::string r = t.substr(t.size() - 5);
    if (r[0] != '>') return false;
    for (int k = 1; k <= 3; ++k)
      if (!std::isxdigit(uint8_t(r[k])) || std::islower(uint8_t(r[k]))) return false;
    return true;
  }

  // Sends "S" and runs until the status reply has come, or the module has taken the
  // bytes and gone idle without it (or the bound).
  std::string Probe() {
    Host().ClearReceived();
    Host().Send("S\r");
    size_t seen = 0;
    bool got = false;
    RunUntil(
        [&] {
          if (Host().Received().size() != seen) {
            seen = Host().Received().size();
            got = IsStatusReply(Host().ReceivedText());
          }
          return got || (HostDone() && ModuleIdle());
        },
        kProbeLimit);
    return Host().ReceivedText();
  }

  // A carriage return ends a text line the session left open; then "S" must be
  // answered. If it is not (a record, a user frame or a discarded line still takes the
  // bytes), every eighth such input (chosen by its content, so a rerun does the same)
  // waits for the idle flush and asks again; the others leave the receiver's state
  // behind by starting the module anew, which is cheaper than the flush.
  // Returns false when the module is to be started anew.
  bool CheckAnswers(uint32_t choice) {
    Host().Send("\r");
    Settle();
    std::string first = Probe();
    if (g_verbose) std::fprintf(stderr, "probe at %.3f s: %s\n", double(M().Now()) / kSec, Shown(first).c_str());
    if (IsStatusReply(first) || restarted) return true;
    if (choice % 8 != 0) return false;
    if (!RunUntil([] { return IdleCount > IdleLimit; }, 20 * kSec) && !restarted)
      Fail("the idle flush never comes");
    Run(2 * kMs);
    std::string again = Probe();
    if (restarted || IsStatusReply(again)) return true;
    Fail("no status reply to \"S\" after an idle flush: \"" + Shown(again) + "\"");
  }

  void One(const uint8_t* data, size_t size) {
    ++sessions;
    history.Add(data, size);
    Host().ClearReceived();
    peer->ClearReceived();
    peer->ClearSent();
    board->Bus().ClearLog();
    Feed(data, size);
    Settle();
    if (g_verbose)
      std::fprintf(stderr, "session %llu (%zu bytes) to %.3f s: %s%s; bytes in %lu, overruns %lu\n",
                   (unsigned long long)sessions, size, double(M().Now()) / kSec, Shown(Host().ReceivedText()).c_str(),
                   restarted ? " (restart)" : "", (unsigned long)Com_1.Rcnt, (unsigned long)Com_1.LossCnt_1);
    bool keep = true;
    if (!restarted) CheckIndexes();
    if (!restarted) CheckCanPaths();
    if (!restarted) keep = CheckAnswers(Choice(data, size));
    if (restarted) {
      Restart(true);
      CheckIndexes();
      if (!CheckAnswers(0)) Fail("no status reply to \"S\" after a restart");
    }
    // The next session starts at the start-up's link settings, with the receiver empty;
    // the board's own records are dropped now and then. Such a start is a full one (the
    // first start's EEPROM too), so the state of the module always follows from the
    // inputs since the last full start, which a failure writes out.
    if (!keep || restarted || Port().Divisor() != start_div || Port().Control() != start_ctl ||
        M().Now() > kBoardLifetime || history.count >= kHistoryLimit)
      FullStart();
  }

  void FullStart() {
    Restart(false);
    history.Clear();
  }

  static uint32_t Choice(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t k = 0; k < size; ++k) h = (h ^ data[k]) * 16777619u;
    return h;
  }
};
Session* g_session = nullptr;
bool g_fresh = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SnapshotImage();
  const char* fresh = std::getenv("Q4T_FUZZ_FRESH");
  g_fresh = fresh && *fresh && *fresh != '0';
  const char* verbose = std::getenv("Q4T_FUZZ_VERBOSE");
  g_verbose = verbose && *verbose && *verbose != '0';
  g_session = new Session;
  g_history = &g_session->history;
  g_session->Start(storedcfg::Eeprom(storedcfg::OneMbitAcceptAll()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_fresh && g_session->sessions > 0) g_session->FullStart();
  g_session->One(data, size);
  return 0;
}

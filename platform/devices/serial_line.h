// An asynchronous serial line between two endpoints, on the machine's virtual clock.
//
// Models:
// - Each direction is a wire (SerialWire) whose level a transmitter draws as intervals of
//   space (logic 0) over time; the wire idles at mark (logic 1). A frame is drawn whole when
//   its start bit begins: start bit 0, the data bits least significant first, an optional
//   parity bit, one or two stop bits 1. So every byte carries its sender's rate and format
//   and takes its real time on the line.
// - A receiver (UartReceiver) works as a UART does, with its own bit time and format: it
//   hunts for a fall from mark to space, then samples the wire in the middle of each of its
//   own bit cells (start, data, parity, stop). A receiver set to another rate or format than
//   the sender therefore gets what real hardware gets: wrong bytes, parity errors, framing
//   errors (stop bit sampled as space), and at a much lower rate whole frames merged into one.
//   The start bit is checked in its middle; a wire back at mark there is a false start.
//   After a frame the receiver hunts again from its stop-bit sample, so after a framing
//   error it resynchronises on the next fall, wherever that lies.
// - A break is space held for longer than a frame. A frame sampled as space throughout (stop
//   bit included) is reported as a break; the receiver then needs the line back at mark and
//   a new fall before it takes the next frame.
// - SerialHost: a test or bench endpoint on the far end of a line, with its own rate and
//   format. It sends bytes back to back or one at a time, bytes with a deliberate parity or
//   framing fault, idle gaps and breaks, and records every byte it receives with its time
//   and error flags. A host whose record nobody reads (a runner, a bench) can keep only
//   the count, so a long run does not grow a record without end; it keeps it by default.
//
// Does not model: line noise, skew between the two ends' clocks other than their rates,
// hardware handshake lines, the receiver's 16x oversampling (it samples at the exact middle
// of each of its bit cells).
//
// Choices:
// - A transmitter that stops in the middle of a frame (ReleaseFrom) lets the wire go back to
//   mark at once; the rest of that frame is never drawn, so the receiver reads its remaining
//   bits as 1.
// - Drawing takes effect when called and may lie in the future (a host queues its bytes at
//   once); a receiver re-examines the wire whenever it changes. A host queueing several bytes
//   at once tells its wire once, after the last: the receiver's decision is the same.
// - Frames are handled as bit masks (a frame of at most 64 bits, which every format gives):
//   a frame is drawn as its runs of space, and a receiver takes all its samples of a frame
//   in one pass over the wire's runs. A wire also remembers each frame drawn onto mark as
//   its cells until something else is drawn over it or it is cut; a receiver whose frame
//   starts where such a frame starts, at the same bit time, samples the middle of each
//   of those cells and so reads them directly, as the runs would give them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace sim {

class UartReceiver;

struct SerialFormat {
  // Mark and space: a parity bit that is always 1 or always 0 (stick parity).
  enum Parity : uint8_t { kNone, kEven, kOdd, kMark, kSpace };
  uint8_t data_bits = 8;  // 5 to 9 (at most 16)
  Parity parity = kNone;
  uint8_t stop_bits = 1;  // 1 or 2
  int FrameBits() const { return 1 + data_bits + (parity != kNone ? 1 : 0) + stop_bits; }
  bool operator==(const SerialFormat& o) const {
    return data_bits == o.data_bits && parity == o.parity && stop_bits == o.stop_bits;
  }
  bool operator!=(const SerialFormat& o) const { return !(*this == o); }
};

// The parity bit that format `p` sends after data bits with `ones` bits set.
bool ParityBit(SerialFormat::Parity p, int ones);

// The bit time of a rate in baud, in picoseconds (rounded).
Time BitTimeOfRate(double baud);

// What a receiver made of one frame.
struct LineChar {
  Time start = 0;         // the fall that began the frame
  Time end = 0;           // the stop bit's sample point: when the byte is complete
  uint16_t data = 0;      // the data bits as sampled
  bool parity_bit = false;  // the parity bit as sampled (formats with parity)
  bool parity_error = false;
  bool framing_error = false;  // stop bit sampled as space
  bool brk = false;            // every bit of the frame sampled as space
  Time low_until = 0;          // for a break: when the wire went back to mark (as known at `end`)
};

class SerialWire {
 public:
  // The transmitter holds the wire at space over [from, to).
  void Space(Time from, Time to);
  // Several intervals drawn as one change: the listener hears of them once, at the end.
  void SpaceQuietly(Time from, Time to) {
    if (to <= from) return;
    if (from < frames_end_) ForgetFramesFrom(from);
    AddSpace(from, to);
  }
  // One frame drawn quietly from `start` as `n` bit cells of `bit` each (0 < n < 64); bit i
  // of `space` set: cell i is space. Returns whether anything was drawn (bit > 0). A frame
  // drawn onto mark is remembered as drawn until something else is drawn over it.
  bool DrawFrameCellsQuietly(Time start, Time bit, uint64_t space, int n);
  void NotifyChanged() { Changed(); }
  // The transmitter lets go at t: nothing it drew from t on remains.
  void ReleaseFrom(Time t);
  bool MarkAt(Time t) const;
  // MarkAt of t0, t0 + step, ... (n times, 0 < n < 64, step > 0) as bits 0..n-1 (1 = mark),
  // in one pass over the runs.
  uint64_t MarksAt(Time t0, Time step, int n) const;
  // The first fall from mark to space at or after `after`, or kNever if none is drawn yet.
  Time NextFall(Time after) const;
  // For a time at which the wire is at space: when it returns to mark (kNever if not drawn).
  Time SpaceUntil(Time t) const;
  // For a receiver whose bit cells are those of a frame drawn from `start` at `bit`: when
  // the wire still holds that frame as drawn, with at least n cells, sets *space to its
  // first n cells (bit i set: cell i is space) and returns true. Otherwise false, and the
  // receiver samples the runs.
  bool DrawnCells(Time start, Time bit, int n, uint64_t* space) const;
  // Drops what lies wholly before t (receivers never look back past their last sample).
  void Forget(Time before);
  // Told after every change; one listener, the receiving end (null: none).
  void Listen(UartReceiver* r) { listener_ = r; }

 private:
  struct Run { Time from, to; };
  // The first run that ends after t. A receiver asks about times at or just after its
  // last sample, where the first run usually answers; otherwise a binary search.
  size_t FirstEndingAfter(Time t) const;
  // SpaceQuietly of a nonempty interval, for the frames as well as any other drawing.
  void AddSpace(Time from, Time to) {
    if (head_ == runs_.size() || from > runs_.back().to) runs_.push_back({from, to});
    else if (from >= runs_.back().from) runs_.back().to = std::max(runs_.back().to, to);
    else SpaceOutOfOrder(from, to);
  }
  // AddSpace of an interval that begins before the last run.
  void SpaceOutOfOrder(Time from, Time to);
  // Forgets the drawn frames that reach past t (something else is drawn over them from t).
  void ForgetFramesFrom(Time t);
  void Changed();
  // runs_[head_..] are the wire's runs: sorted, disjoint and never adjacent. Forgotten runs
  // stay before head_ until they are many (dropping them one frame at a time would move
  // the whole queue each time).
  std::vector<Run> runs_;
  size_t head_ = 0;
  // frames_[frames_head_..]: frames drawn onto mark whose cells nothing has drawn over
  // since, in order; frames_end_ is where the last one ends (kNoFrames: none). The same
  // runs are in runs_ as well: these only spare a receiver of the sender's bit time the
  // sampling of the runs.
  struct Frame {
    Time start, bit;
    uint64_t space;
    int n;
  };
  static constexpr Time kNoFrames = INT64_MIN;
  std::vector<Frame> frames_;
  size_t frames_head_ = 0;
  Time frames_end_ = kNoFrames;
  UartReceiver* listener_ = nullptr;
};

// Draws one frame onto a wire from `start`; returns the time its last stop bit ends.
// `bad_parity` sends the wrong parity bit, `bad_stop` sends the first stop bit as space.
Time DrawFrame(SerialWire& w, Time start, Time bit, const SerialFormat& f, uint16_t data, bool bad_parity = false,
               bool bad_stop = false);

class UartReceiver {
 public:
  using Sink = std::function<void(const LineChar&)>;
  UartReceiver(Machine& m, SerialWire& wire, Sink sink);
  ~UartReceiver();
  UartReceiver(const UartReceiver&) = delete;
  UartReceiver& operator=(const UartReceiver&) = delete;

  // Both take effect at once, also for a frame being received.
  void Configure(Time bit, const SerialFormat& f);
  void Enable(bool on);

 private:
  friend class SerialWire;  // tells it of every change
  void Rearm();
  void Decide();
  Machine& m_;
  SerialWire& wire_;
  Sink sink_;
  Time bit_ = 0;
  SerialFormat fmt_;
  // From the format and bit time (set with them): the first stop bit's cell, and the time
  // from a frame's start to the sample just before its stop bit, when it is decided.
  int stop_k_ = 0;
  Time decide_after_ = 0;
  bool on_ = false;
  Time hunt_from_ = 0;
  Time start_ = kNever;
  Timer decide_;  // the frame's last sample before its stop bit is due
};

class SerialHost {
 public:
  enum Fault : unsigned { kNoFault = 0, kBadParity = 1, kBadStop = 2 };
  SerialHost(Machine& m, SerialWire& out, SerialWire& in);

  // Rate and format of both directions; bytes already queued keep theirs.
  void SetRate(double baud);
  void SetFormat(const SerialFormat& f);
  double Rate() const { return baud_; }
  const SerialFormat& Format() const { return fmt_; }

  // Queues after what is already queued (or now, if the line is idle).
  void Send(const std::string& bytes);
  void Send(const std::vector<uint8_t>& bytes);
  void SendByte(uint8_t b, unsigned faults = kNoFault);
  void SendIdle(Time gap);
  void SendBreak(Time duration);
  // When the last queued bit will have left (now or earlier: idle).
  Time DoneAt() const { return next_; }
  bool Sending() const { return next_ > m_.Now(); }

  // Whether Received() keeps the frames (the default); without, it stays empty and only
  // ReceivedCount() and the OnReceive callback see them.
  void KeepReceived(bool keep) {
    keep_rx_ = keep;
    if (!keep) rx_ = {};
  }
  const std::vector<LineChar>& Received() const { return rx_; }
  // The frames received since the start or the last ClearReceived, kept or not.
  size_t ReceivedCount() const { return rx_count_; }
  // The received data bytes in order, whatever their errors (breaks excluded).
  std::string ReceivedText() const;
  void ClearReceived() {
    rx_.clear();
    rx_count_ = 0;
  }
  // Called for every received frame as well (a bridge to something outside the machine).
  void OnReceive(std::function<void(const LineChar&)> fn) { on_rx_ = std::move(fn); }

 private:
  Time Next();
  // Draws the bytes back to back and tells the wire once.
  void SendAll(const uint8_t* bytes, size_t n);
  Machine& m_;
  SerialWire& out_;
  UartReceiver rx_uart_;
  double baud_ = 115200;
  Time bit_;
  SerialFormat fmt_;
  Time next_ = 0;
  std::vector<LineChar> rx_;
  bool keep_rx_ = true;
  size_t rx_count_ = 0;
  std::function<void(const LineChar&)> on_rx_;
};

// Two wires, one per direction, and a host endpoint on the far end.
class SerialLine {
 public:
  static constexpr int kDevice = 0;  // the end a board's port connects to
  static constexpr int kFar = 1;     // the host's end

  explicit SerialLine(Machine& m);
  SerialWire& DrivenBy(int end) { return wires_[end]; }
  SerialWire& HeardBy(int end) { return wires_[1 - end]; }
  SerialHost& Host() { return *host_; }

 private:
  SerialWire wires_[2];
  std::unique_ptr<SerialHost> host_;
};

}  // namespace sim

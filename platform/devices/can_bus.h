// A CAN bus on the machine's virtual clock: nodes (controller models and test peers),
// frames that take their real time on the wire, arbitration, acknowledgement and errors.
//
// What it models
// - Frame time from the exact bit stream: start of frame through CRC with the stuff bits
//   a real transmitter inserts (CRC-15 computed), CRC delimiter, ACK slot and delimiter,
//   end of frame (7 bits) and intermission (3 bits). DLC 9-15 carries 8 data bytes; a
//   remote frame carries none.
// - Arbitration: every node that wants to send when the bus becomes idle, or that becomes
//   ready within the start-of-frame bit of another node (hard synchronisation), takes part;
//   the lowest arbitration field wins, the others are told the bit at which they lost and
//   receive the winner's frame. Identical frames from several nodes are one frame.
// - Acknowledgement: the frame is acknowledged when, at the ACK slot, any other node at
//   the same bit rate is on the bus and acknowledges. Without one the transmitter sees an
//   ACK error and sends an error flag; an active one destroys the frame for every
//   receiver, a passive one (recessive) lets the receivers take it.
// - Bit rates: a node is at the frame's rate when its nominal bit time is within its own
//   tolerance of the frame's (or when it follows any rate). An error-active node at another
//   rate destroys every frame with an error flag at bit 6 of the frame (transmitter: bit
//   error, receivers: stuff error); an error-passive one only counts its own error.
// - Disturbances on demand: the next n frames (or all) get a bit flipped in the CRC field,
//   so the transmitter sees a bit error and every receiver an error.
// - Error frames last error flag (6) + delimiter (8) + intermission (3) bits from the bit
//   where the error was found. A transmitter that stops driving mid-frame (reset mode,
//   hardware reset) cuts the frame: receivers see a stuff error 6 bits later.
// - Every attempt on the bus is logged with its time, sender and outcome (unless the
//   bus's owner turns the log off); observers see each entry as it is made (a runner
//   forwards frames through them).
// - A frame's bits and stuff bits are worked out once, when it wins the bus; the frame's
//   steps (arbitration, ACK slot, end of frame, idle) share one timer.
//
// What it does not model: individual bit sampling, synchronisation jumps, overload
// frames, the superposition of several error flags, bus faults other than the one above.
//
// Fault confinement (counters and states) is the nodes' business; CanErrorCounters below
// holds the CAN protocol's rules for any node that wants them.
//
// All nodes of one bus share the bus's machine: its clock is the time of every node. The
// machine must outlive the bus and its nodes; bus and nodes may go in either order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace sim {

// One CAN frame as it travels on the wire.
struct CanFrame {
  uint32_t id = 0;  // 11 bits (standard) or 29 bits (extended)
  bool extended = false;
  bool remote = false;
  uint8_t dlc = 0;  // data length code as sent, 0-15
  uint8_t data[8] = {};

  int DataBytes() const { return remote ? 0 : (dlc > 8 ? 8 : dlc); }
  bool SameAs(const CanFrame& o) const;  // what is on the wire is identical
  // can-utils notation: 123#1122, 12345678#, 123#R, 123#R5, 123#1122334455667788_9.
  std::string ToString() const;

  static CanFrame Std(uint32_t id, std::initializer_list<uint8_t> data);
  static CanFrame Ext(uint32_t id, std::initializer_list<uint8_t> data);
  static CanFrame Remote(uint32_t id, uint8_t dlc, bool extended = false);
};

// A frame's bits from start of frame through CRC as a transmitter sends them, before
// stuffing: the header (start of frame, arbitration and control fields: 19 bits, 39
// extended) in the low bits of one word, the data bytes, and the CRC-15 over both,
// computed once here.
struct CanWireBits {
  uint64_t head = 0;
  int head_n = 0;
  uint8_t data[8] = {};
  int data_n = 0;
  uint16_t crc = 0;

  explicit CanWireBits(const CanFrame& f);
  int Count() const { return head_n + 8 * data_n + 15; }
  int Bit(int p) const;  // bit p of the frame, 0 (start of frame) to Count() - 1
  int Stuffed() const;   // Count() with the stuff bits
  // The first bit at which the two differ (the shorter Count() if none).
  int FirstDifference(const CanWireBits& o) const;
};

// Bits of the frame on the wire, start of frame through CRC, stuff bits included.
int CanStuffedBits(const CanFrame& f);
// Stuff bits a transmitter inserts into the frame.
int CanStuffBits(const CanFrame& f);
// Bits from start of frame to the end of the end-of-frame field (intermission excluded).
int CanFrameBits(const CanFrame& f);

// Bit timing of an SJA1000-type controller at 16 MHz: nominal bit time, and the
// relative bit-time difference a receiver with this timing still follows (twice the
// oscillator tolerance the CAN protocol derives from the phase segments and SJW).
Time CanBitTimeFromBtr(uint8_t btr0, uint8_t btr1);
double CanToleranceFromBtr(uint8_t btr0, uint8_t btr1);
Time CanBitTimeFromRate(uint32_t bits_per_second);

// Transmit and receive error counters with the CAN protocol's fault-confinement
// rules; states error active, error passive (a counter above 127), bus-off (TEC above 255).
struct CanErrorCounters {
  int tec = 0, rec = 0;
  bool bus_off = false;

  bool Passive() const { return !bus_off && (tec > 127 || rec > 127); }
  bool Active() const { return !bus_off && tec <= 127 && rec <= 127; }
  // A transmitter that sent an error flag: +8, except an error-passive transmitter whose
  // ACK error met no dominant bit. Returns true when this makes it bus-off.
  bool TxError(bool ack_error);
  void RxError() { if (rec < 255) ++rec; }
  void TxOk() { if (tec > 0) --tec; }
  void RxOk() { if (rec > 127) rec = 127; else if (rec > 0) --rec; }
};

enum class CanError { kAck, kBit, kStuff, kForm, kCrc };

class CanBus;

// A node on the bus. The bus asks it questions at the moments that matter and tells it
// what happened on the wire, with the exact virtual time of each event. The questions
// (NodeName through TxRequest) have no side effects: the bus asks them in any order.
class CanNode {
 public:
  virtual ~CanNode() = default;
  virtual std::string NodeName() const = 0;
  // Nominal bit time (0: none set).
  virtual Time BitTime() const = 0;
  // Relative bit-time difference to a frame that this node still receives.
  virtual double Tolerance() const { return 0.005; }
  // Follows whatever rate the frame on the bus has (a node that adapts to the bus).
  virtual bool FollowsAnyRate() const { return false; }
  // Synchronised to the bus and taking part (operating mode, not bus-off).
  virtual bool OnBus() const = 0;
  // Drives the ACK slot for a frame it received without error.
  virtual bool Acknowledges() const = 0;
  // Sends active error flags (destroys a frame it finds in error).
  virtual bool ErrorActive() const = 0;
  // The frame it wants to send at time t, or null.
  virtual const CanFrame* TxRequest(Time t) = 0;

  virtual void TxStarted(Time) {}
  virtual void TxDone(Time) {}
  virtual void TxFailed(CanError, Time) {}
  virtual void ArbitrationLost(int /*bit*/, Time) {}
  virtual void RxStarted(Time) {}
  virtual void RxDone(const CanFrame&, Time) {}
  virtual void RxFailed(CanError, Time) {}
  // After CanBus::Listen: the node has seen 11 recessive bits and may take part.
  virtual void Integrated(Time) {}
  // The bus is being destroyed: forget it.
  virtual void BusGone() {}
  // Retransmits after an error or a lost arbitration (false: single shot).
  virtual bool Retries() const { return true; }
  // Its error counters, for a bus in another process that must foresee its state.
  virtual const CanErrorCounters* Counters() const { return nullptr; }
};

// What a node is connected to: a bus in the same process (CanBus) or a port to a bus
// that runs elsewhere (a rack's).
class CanMedium {
 public:
  virtual ~CanMedium() = default;
  virtual Machine& M() = 0;
  virtual void Attach(CanNode* n) = 0;
  virtual void Detach(CanNode* n) = 0;
  virtual void Kick(CanNode* n) = 0;
  virtual void Withdraw(CanNode* n) = 0;
  virtual void Listen(CanNode* n) = 0;
};

class CanBus : public CanMedium {
 public:
  enum class Outcome { kOk, kAckError, kBitError, kRateError, kCut, kCollision };
  struct Record {
    Time start = 0, end = 0;  // start of frame; end of EOF, or end of the error frame
    CanFrame frame;
    std::string sender;
    Outcome outcome = Outcome::kOk;
    Time bit_time = 0;
    int bits = 0;  // frame bits on the wire (stuff bits included, intermission excluded)
  };

  // keep_log: every attempt stays in Log(); an owner that never reads it turns it off,
  // since on a busy bus it grows without end. Observers see every attempt either way.
  explicit CanBus(Machine& m, bool keep_log = true);
  ~CanBus() override;
  CanBus(const CanBus&) = delete;
  CanBus& operator=(const CanBus&) = delete;

  Machine& M() override { return m_; }
  void Attach(CanNode* n) override;
  void Detach(CanNode* n) override;

  // A node has a frame to send: it starts at once when the bus is idle; otherwise the
  // bus asks every node again when it becomes idle.
  void Kick(CanNode* n) override;
  // The node stops taking part (reset mode, hardware reset): a frame it is sending is
  // cut, a frame it is receiving is not delivered to it.
  void Withdraw(CanNode* n) override;
  // The node listens from now on; once it has seen 11 recessive bits at its own bit
  // rate (a frame's ACK delimiter, end of frame and intermission are 11), the bus calls
  // its Integrated(), before any frame that starts at that moment.
  void Listen(CanNode* n) override;

  bool Idle() const { return state_ == State::kIdle; }

  // The next `frames` frames (negative: every frame) get a bit flipped in the CRC field.
  void Disturb(int frames) { disturb_ = frames; }

  const std::vector<Record>& Log() const { return log_; }  // empty unless kept
  void ClearLog() { log_.clear(); }
  void AddObserver(std::function<void(const Record&)> fn);

  bool SameRate(const CanNode* n, Time bit_time) const;

 private:
  enum class State { kIdle, kSof, kFrame, kError };
  void Arbitrate(Time t);
  void AckSlot(Time t);
  void EndOfFrame(Time t);
  void ErrorAt(Time t, Outcome why, CanError tx_error, CanError rx_error);
  void GoIdle(Time t);
  void TryStart(Time t);
  void CheckListeners(Time t);
  void Schedule(Time t, void (CanBus::*fn)(Time));
  void CancelFrameEvents();
  void Track(EventQueue::Id id);
  void Finish(Time end, Outcome o);
  bool IsSender(const CanNode* n) const;
  // Someone sees the attempt's record: the log or an observer.
  bool Recorded() const { return keep_log_ || !observers_.empty(); }
  void NameSenders();
  int Contest();
  void TellLosers();
  void ScheduleApart(Time t, void (CanBus::*fn)(Time));
  // A node list as it was, for a loop whose callbacks may change the list; a short list
  // stays on the stack.
  class Snapshot {
   public:
    explicit Snapshot(const std::vector<CanNode*>& v) : n_(v.size()) {
      if (n_ > kInline) heap_ = v;
      else std::copy(v.begin(), v.end(), inline_);
    }
    CanNode* const* begin() const { return n_ > kInline ? heap_.data() : inline_; }
    CanNode* const* end() const { return begin() + n_; }

   private:
    static constexpr size_t kInline = 8;
    size_t n_;
    CanNode* inline_[kInline];
    std::vector<CanNode*> heap_;
  };
  static Snapshot Copy(const std::vector<CanNode*>& v);

  Machine& m_;
  const bool keep_log_;
  std::vector<CanNode*> nodes_;
  struct Listener { CanNode* n; Time from; };
  std::vector<Listener> listeners_;
  State state_ = State::kIdle;
  Time quiet_since_ = 0;
  int disturb_ = 0;

  // the frame in progress
  Time sof_ = 0, bit_ = 0;
  CanNode* leader_ = nullptr;
  CanFrame frame_;
  std::string sender_name_;  // made only when the attempt is recorded
  bool named_ = false;
  std::vector<CanNode*> senders_, receivers_;
  // Arbitration's work lists, kept to be reused frame after frame.
  struct Contender {
    CanNode* n;
    const CanFrame* f;
  };
  std::vector<Contender> contenders_;
  std::vector<std::pair<CanNode*, int>> losers_;  // and the bit at which each lost
  int bits_ = 0;  // stuffed SOF..CRC
  Timer step_;  // the frame's next step: arbitration, ACK slot, end of frame, idle
  void (CanBus::*step_fn_)(Time) = nullptr;
  Time step_at_ = 0;
  std::vector<EventQueue::Id> events_;

  std::vector<Record> log_;
  std::vector<std::function<void(const Record&)>> observers_;
};

// A scriptable node for tests and runners: sends frames from its queue (retransmitting
// after errors like a controller), acknowledges unless told not to, records every frame
// it receives and sends with its time, and keeps error counters. An owner that runs for
// long and needs only how many frames went each way turns the records off
// (KeepRecords(false)): the counts and on_receive go on as before.
class CanTestPeer : public CanNode {
 public:
  struct Rx { Time start, end; CanFrame frame; };
  struct Tx { Time end; CanFrame frame; bool ok; };  // ok: always true, a frame leaves the queue only once sent

  CanTestPeer(CanBus& bus, std::string name = "peer");
  ~CanTestPeer() override;

  void SetBitRate(uint32_t bits_per_second) { bit_time_ = CanBitTimeFromRate(bits_per_second); }
  void SetBtr(uint8_t btr0, uint8_t btr1);
  // Receives at any rate and sends at the rate of `n` (a node that follows the bus).
  void FollowRateOf(const CanNode* n) { follow_ = n; }
  void SetAcknowledge(bool on) { ack_ = on; }

  void Send(const CanFrame& f);
  size_t Pending() const { return queue_.size(); }
  // Records of frames received and sent, in order (empty while records are off).
  const std::vector<Rx>& Received() const { return rx_; }
  const std::vector<Tx>& Sent() const { return tx_; }
  // Frames received and sent since the start or the last Clear, records kept or not.
  uint64_t ReceivedCount() const { return rx_count_; }
  uint64_t SentCount() const { return tx_count_; }
  void ClearReceived() {
    rx_.clear();
    rx_count_ = 0;
  }
  void ClearSent() {
    tx_.clear();
    tx_count_ = 0;
  }
  // On by default; off, frames are only counted from now on (records made stay).
  void KeepRecords(bool on) { keep_records_ = on; }
  const CanErrorCounters& Errors() const { return err_; }
  int ArbitrationLosses() const { return arb_lost_; }
  // Called for every frame received (after it is recorded or counted).
  std::function<void(const CanFrame&, Time)> on_receive;

  // CanNode
  std::string NodeName() const override { return name_; }
  Time BitTime() const override;
  double Tolerance() const override { return tolerance_; }
  bool FollowsAnyRate() const override { return follow_ != nullptr; }
  bool OnBus() const override { return !err_.bus_off; }
  bool Acknowledges() const override { return ack_; }
  bool ErrorActive() const override { return err_.Active(); }
  const CanFrame* TxRequest(Time t) override;
  void TxDone(Time t) override;
  void TxFailed(CanError e, Time t) override;
  void ArbitrationLost(int bit, Time t) override;
  void RxStarted(Time t) override { rx_start_ = t; }
  void RxDone(const CanFrame& f, Time t) override;
  void RxFailed(CanError, Time) override { err_.RxError(); }

 private:
  void Suspend(Time until);
  void BusGone() override { bus_ = nullptr; }
  Machine& m_;
  CanBus* bus_;
  std::string name_;
  Time bit_time_ = 0;
  double tolerance_ = 0.005;
  const CanNode* follow_ = nullptr;
  bool ack_ = true;
  std::vector<CanFrame> queue_;
  bool keep_records_ = true;
  std::vector<Rx> rx_;
  std::vector<Tx> tx_;
  uint64_t rx_count_ = 0, tx_count_ = 0;
  CanErrorCounters err_;
  int arb_lost_ = 0;
  Time rx_start_ = 0, resume_at_ = 0;
  EventQueue::Id wake_ = 0;
};

}  // namespace sim
